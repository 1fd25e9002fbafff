// The service side by side with its peer, in one run, every contender starting the same
// program (bench_recorder) once per file:
//   - a bare loop that starts the program and waits for it, file after file, watching
//     nothing: the floor, what the starts alone cost;
//   - inotifywait -m (Debian's inotify-tools) piped into a shell loop that starts the
//     program per file;
//   - the built service, run in the foreground from a folder of its own as systemd runs
//     it, with its default pace, with DeliveryPace Immediate, and Immediate with 8 slots.
// Three measures:
//   1. burst: FILES small files dropped at once into one folder: from the first file to
//      the last program start, and the files never handled;
//   2. single files dropped one at a time into a quiet folder (each once the one before
//      it was handled, after a pause of 0.1 to 0.4 s): from the file's close to its
//      program's start, median and worst;
//   3. SLOW files with a program that takes 50 ms, the service with Immediate and 1 slot,
//      then 8: from the first file to the last program's end.
// Each contender starts afresh for each measure and is warmed up first (one file handled),
// so nothing but the measure is timed. With ROUNDS above 1 the bursts are run that often,
// each round in the same order, and the ratios come from the medians.
// Usage: bench_side_by_side [FILES=2000] [SINGLES=50] [SLOW=400] [ROUNDS=1]; 0 leaves a
// measure out. The service and the recorder are taken from beside this program's folder
// (build/linux/veltraneservice, build/linux/bench/bench_recorder).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../program_records.h"
#include "framework/application.h"
#include "platform/process_start.h"

extern char** environ;

namespace fs = std::filesystem;
using bench::Clock;

namespace {

const char* const InotifywaitLoop =
    "inotifywait -m -q -e close_write,moved_to --format '%w%f' \"$1\" |"
    " while IFS= read -r f; do \"$2\" \"$3\" \"$4\" \"$f\"; done";

enum class TKind { Bare, Inotifywait, Service };

struct TContender {
    std::string Label;
    TKind Kind;
    std::string Pace;  // the service's DeliveryPace; empty: its defaults
    int Slots = 0;
};

struct TPaths {
    std::string Service, Recorder, Root;
};

// A child in a process group of its own, with its output in a file: stopped by Stop, or
// killed with its whole group when left running.
class TChild {
public:
    TChild(const std::vector<std::string>& Args, const std::string& OutputFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, OutputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> argv, envp;
        for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // A NOTIFY_SOCKET this program may have been given is not the service's to use.
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) envp.push_back(*e);
        }
        envp.push_back(nullptr);
        if (posix_spawn(&FPid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~TChild() {
        if (FPid > 0) {
            kill(-FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Started() const { return FPid > 0; }
    // Sends Signal (to the whole group with Group), waits up to Limit for the end, then kills.
    void Stop(int Signal, bool Group, std::chrono::seconds Limit) {
        if (FPid <= 0) return;
        kill(Group ? -FPid : FPid, Signal);
        const auto deadline = Clock::now() + Limit;
        while (Clock::now() < deadline) {
            if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                kill(-FPid, SIGKILL);  // whatever of its group is left
                FPid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "  (did not stop within %lld s: killed)\n", static_cast<long long>(Limit.count()));
    }

private:
    pid_t FPid = -1;
};

// One measure of one contender: its own inbox and record folder, and, for all but the
// bare loop, the watcher running on them, warmed up.
class TRun {
public:
    TRun(const TPaths& Paths, const TContender& Contender, const std::string& Slug, int LingerMs)
        : FContender(Contender), FPaths(Paths), FLingerMs(LingerMs) {
        FFolder = Paths.Root + "/" + Slug;
        Inbox = FFolder + "/inbox";
        Records = FFolder + "/records";
        fs::create_directories(Inbox);
        fs::create_directories(Records);
        const std::string output = FFolder + "/output.txt";
        if (Contender.Kind == TKind::Inotifywait) {
            FChild = std::make_unique<TChild>(std::vector<std::string>{"/bin/sh", "-c", InotifywaitLoop, "sh", Inbox,
                                                                       Paths.Recorder, Records,
                                                                       std::to_string(LingerMs)},
                                              output);
        } else if (Contender.Kind == TKind::Service) {
            const std::string app = FFolder + "/app";
            fs::create_directories(app);
            fs::copy_file(Paths.Service, app + "/veltraneservice");
            std::ofstream(app + "/set.ini", std::ios::binary)
                << bench::ServiceSettingsText({Inbox}, Paths.Recorder, bench::RecorderTemplate(Records, LingerMs),
                                              bench::PaceElements(Contender.Pace, Contender.Slots));
            FChild = std::make_unique<TChild>(std::vector<std::string>{app + "/veltraneservice"}, output);
        }
        if (FChild && !(FChild->Started() && bench::WarmUp(Inbox, Records, std::chrono::seconds(30)))) {
            std::fprintf(stderr, "  %s did not start handling files; its output:\n", Contender.Label.c_str());
            std::ifstream out(output);
            for (std::string line; std::getline(out, line);) std::fprintf(stderr, "    %s\n", line.c_str());
            Failed = true;
        }
    }
    ~TRun() {
        Stop();
        std::error_code error;
        fs::remove_all(FFolder, error);
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // Drops Files files at once (for the bare loop: then starts the program for each, one
    // after the other) and waits for their programs.
    bench::TDropFigures Drop(const std::string& Prefix, int Files) {
        const auto begin = Clock::now();
        for (int i = 0; i < Files; ++i) bench::DropFile(Inbox, Prefix, i);
        if (FContender.Kind == TKind::Bare) {
            for (int i = 0; i < Files; ++i) {
                TProcessStart start;
                start.ProgramPath = FPaths.Recorder;
                start.Arguments = {Records, std::to_string(FLingerMs), Inbox + "/" + bench::DroppedName(Prefix, i)};
                std::string error;
                TProcess program = StartProcess(start, error);
                if (program) program.WaitForEnd(std::chrono::minutes(1));
            }
        } else {
            bench::WaitForDrop(Records, Prefix, Files, std::chrono::seconds(20), std::chrono::minutes(15));
        }
        return bench::DropFigures(bench::ReadProgramRecords(Records), Prefix, Files, begin);
    }

    // Drops Count files one at a time, each once the one before was handled (or given
    // up after 10 s), after a pause; returns each file's delay from its close to its
    // program's start in milliseconds, a negative one for a file never handled.
    std::vector<double> Singles(int Count) {
        std::mt19937 random(22);
        std::uniform_int_distribution<int> pauseMs(100, 400);
        std::vector<double> delays;
        for (int i = 0; i < Count; ++i) {
            bench::DropFile(Inbox, "single", i);
            const auto closed = Clock::now();
            const std::string name = bench::DroppedName("single", i);
            double delay = -1;
            while (Clock::now() - closed < std::chrono::seconds(10) && delay < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                auto first = bench::FirstStarts(bench::ReadProgramRecords(Records), "single");
                if (auto it = first.find(name); it != first.end()) {
                    delay = static_cast<double>(it->second.StartNs - bench::Nanoseconds(closed)) / 1e6;
                }
            }
            delays.push_back(delay);
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
        }
        return delays;
    }

    void Stop() {
        if (!FChild) return;
        // The service stops on SIGTERM by itself (within its limits); the loop's shell
        // and inotifywait go with their group.
        if (FContender.Kind == TKind::Service) {
            FChild->Stop(SIGTERM, false, std::chrono::seconds(60));
        } else {
            FChild->Stop(SIGTERM, true, std::chrono::seconds(10));
        }
        FChild.reset();
    }

    std::string Inbox, Records;
    bool Failed = false;

private:
    TContender FContender;
    TPaths FPaths;
    int FLingerMs;
    std::string FFolder;
    std::unique_ptr<TChild> FChild;
};

double Median(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const size_t n = Values.size();
    return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

bool OnPath(const std::string& Program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + Program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string Slug(const std::string& Label) {
    std::string slug;
    for (char c : Label) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return slug;
}

// Prints A / B as a ratio against a target; "n/a" when either was not measured.
void Ratio(const char* What, double A, double B, const char* Target, bool Met) {
    if (A <= 0 || B <= 0) {
        std::printf("  %-58s n/a\n", What);
        return;
    }
    std::printf("  %-58s %6.2f   (target %s: %s)\n", What, A / B, Target, Met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    InitApplication();
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int singles = argc > 2 ? std::atoi(argv[2]) : 50;
    const int slow = argc > 3 ? std::atoi(argv[3]) : 400;
    const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 1);

    TPaths paths;
    paths.Service = fs::weakly_canonical(ApplicationDirectory() + "../veltraneservice").string();
    paths.Recorder = ApplicationDirectory() + "bench_recorder" BENCH_EXE_SUFFIX;
    paths.Root = (fs::temp_directory_path() / ("veltrane-side-by-side-" + std::to_string(getpid()))).string();
    for (const auto& program : {paths.Service, paths.Recorder}) {
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_side_by_side: %s is missing: build the linux preset first\n", program.c_str());
            return 2;
        }
    }
    const bool peer = OnPath("inotifywait");
    if (!peer) std::fprintf(stderr, "bench_side_by_side: inotifywait is missing (Debian package inotify-tools): its rows are left out\n");

    const TContender bare{"bare loop (start, wait; no watching)", TKind::Bare, "", 0};
    const TContender loop{"inotifywait -m | sh loop", TKind::Inotifywait, "", 0};
    const TContender second{"service, default (Second, slots 0)", TKind::Service, "", 0};
    const TContender immediate{"service, Immediate, slots 0", TKind::Service, "Immediate", 0};
    const TContender immediate8{"service, Immediate, 8 slots", TKind::Service, "Immediate", 8};
    const TContender immediate1{"service, Immediate, 1 slot", TKind::Service, "Immediate", 1};

    int runNumber = 0;
    auto slugOf = [&](const TContender& c) { return std::to_string(++runNumber) + "-" + Slug(c.Label); };

    // 1. The burst.
    std::map<std::string, std::vector<double>> burstSeconds;
    if (files > 0) {
        std::printf("burst: %d files dropped at once; from the first file to the last program start\n", files);
        for (int round = 1; round <= rounds; ++round) {
            for (const TContender* c : {&bare, &loop, &second, &immediate, &immediate8}) {
                if (c->Kind == TKind::Inotifywait && !peer) continue;
                TRun run(paths, *c, slugOf(*c), 0);
                if (run.Failed) continue;
                const bench::TDropFigures f = run.Drop("burst", files);
                run.Stop();
                std::printf("  round %d  %-38s %8.2f s  %4d of %d handled, %d lost, %d started again\n", round,
                            c->Label.c_str(), f.LastStartSeconds, f.Handled, f.Files, f.Lost, f.Repeated);
                std::fflush(stdout);
                if (f.Lost == 0) burstSeconds[c->Label].push_back(f.LastStartSeconds);
            }
        }
    }

    // 2. Single files into a quiet folder.
    std::map<std::string, double> singleMedian;
    if (singles > 0) {
        std::printf("single files: %d dropped one at a time; from the file's close to its program's start\n", singles);
        for (const TContender* c : {&loop, &immediate, &second}) {
            if (c->Kind == TKind::Inotifywait && !peer) continue;
            TRun run(paths, *c, slugOf(*c), 0);
            if (run.Failed) continue;
            std::vector<double> delays = run.Singles(singles);
            run.Stop();
            std::vector<double> handled;
            for (double d : delays) {
                if (d >= 0) handled.push_back(d);
            }
            const double worst = handled.empty() ? 0 : *std::max_element(handled.begin(), handled.end());
            std::printf("  %-46s median %7.2f ms, worst %7.2f ms, %zu of %d handled\n", c->Label.c_str(),
                        Median(handled), worst, handled.size(), singles);
            std::fflush(stdout);
            if (handled.size() == delays.size()) singleMedian[c->Label] = Median(handled);
        }
    }

    // 3. A slow program, one slot against eight.
    std::map<std::string, double> slowSeconds;
    if (slow > 0) {
        std::printf("slow program: %d files, a program that takes 50 ms; from the first file to the last program's end\n",
                    slow);
        for (const TContender* c : {&immediate1, &immediate8}) {
            TRun run(paths, *c, slugOf(*c), 50);
            if (run.Failed) continue;
            const bench::TDropFigures f = run.Drop("slow", slow);
            run.Stop();
            std::printf("  %-46s %8.2f s  %4d of %d handled, %d lost, %d started again\n", c->Label.c_str(),
                        f.LastEndSeconds, f.Handled, f.Files, f.Lost, f.Repeated);
            std::fflush(stdout);
            if (f.Lost == 0) slowSeconds[c->Label] = f.LastEndSeconds;
        }
    }

    std::error_code error;
    fs::remove_all(paths.Root, error);

    // The ratios the pace and the slots are held to (a contender that lost files has none).
    auto burst = [&](const TContender& c) { return Median(burstSeconds[c.Label]); };
    auto single = [&](const TContender& c) { return singleMedian.count(c.Label) ? singleMedian[c.Label] : -1.0; };
    auto slowest = [&](const TContender& c) { return slowSeconds.count(c.Label) ? slowSeconds[c.Label] : 0.0; };
    std::printf("ratios%s\n", rounds > 1 ? " (burst: medians of the rounds)" : "");
    for (const TContender* c : {&immediate, &immediate8}) {
        const std::string a = "burst, " + c->Label + " / inotifywait loop";
        const std::string b = "burst, " + c->Label + " / bare loop";
        Ratio(a.c_str(), burst(*c), burst(loop), "<= 0.5", burst(*c) <= 0.5 * burst(loop));
        Ratio(b.c_str(), burst(*c), burst(bare), "<= 1.5", burst(*c) <= 1.5 * burst(bare));
    }
    Ratio("burst, service default / inotifywait loop", burst(second), burst(loop), "none", true);
    if (single(immediate) >= 0 && single(loop) >= 0) {
        const double difference = single(immediate) - single(loop);
        std::printf("  %-58s %+6.2f ms (target <= +5 ms: %s)\n", "single file, median: Immediate - inotifywait loop",
                    difference, difference <= 5 ? "met" : "NOT met");
    } else {
        std::printf("  %-58s n/a\n", "single file, median: Immediate - inotifywait loop");
    }
    Ratio("50 ms program: 1 slot / 8 slots", slowest(immediate1), slowest(immediate8), ">= 5",
          slowest(immediate1) >= 5 * slowest(immediate8));
    return 0;
}
