// Benchmark of the whole pipeline, hosted as the service hosts it (server on a service
// thread, deliveries through the main thread's loop):
//   1. FILES files dropped into one watched folder with a program configured: the time
//      until the last log line, and how many changes were lost;
//   2. the CPU used while 10 watchers idle for IDLE seconds;
//   3. the resident memory with 100 watchers;
//   4. the queue journal alone, as a burst uses it: how long one append or done mark
//      keeps its caller, the longest of them being a writer's wait for the disk.
// Usage: bench_pipeline PROGRAM [FILES=2000] [IDLE=60] [JOURNAL=4000] [PACE SLOTS]. A FILES,
// IDLE or JOURNAL of 0 leaves that part out: "PROGRAM 0 0 0" gives the memory of 100
// watchers in a fresh process, without what the other parts left in the heap. PACE and
// SLOTS go into set.ini as DeliveryPace and ProgramSlots ("Immediate 8"); without them
// the service runs on its defaults.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "events/journal.h"
#include "events/log_files.h"
#include "events/server.h"
#include "framework/application.h"
#include "framework/main_loop.h"
#include "platform/paths.h"
#include "platform/process_stats.h"
#include "program_records.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string WriteSettings(const std::string& app, const std::vector<std::string>& folders, const std::string& program,
                          const std::string& serverElements) {
    std::ofstream(app + "set.ini", std::ios::binary | std::ios::trunc)
        << bench::ServiceSettingsText(folders, program, "%event% %fullfile%", serverElements);
    return app + "set.ini";
}

size_t CountLines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

std::set<std::string> LoggedNames(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::set<std::string> names;
    while (std::getline(in, line)) {
        size_t q = line.find('"');
        if (q != std::string::npos) names.insert(line.substr(q));
    }
    return names;
}

std::vector<std::string> MakeFolders(const std::string& root, int count) {
    std::vector<std::string> folders;
    for (int i = 0; i < count; ++i) {
        std::string f = IncludeTrailingPathDelimiter(root) + "watched" + std::to_string(i);
        fs::create_directories(f);
        folders.push_back(f);
    }
    return folders;
}

}  // namespace

int main(int argc, char** argv) {
    InitApplication();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pipeline PROGRAM [FILES=2000] [IDLE_SECONDS=60] [JOURNAL=4000] [PACE SLOTS]\n");
        return 2;
    }
    std::string program = argv[1];
    int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 60;
    int journalChanges = argc > 4 ? std::atoi(argv[4]) : 4000;
    const std::string serverElements = argc > 6 ? bench::PaceElements(argv[5], std::atoi(argv[6])) : std::string();
    if (!serverElements.empty()) std::printf("settings: DeliveryPace %s, ProgramSlots %s\n", argv[5], argv[6]);
    fs::path root = fs::temp_directory_path() / ("veltrane-bench-" + std::to_string(Clock::now().time_since_epoch().count()));

    // 1. Throughput.
    if (files > 0) {
        std::string app = IncludeTrailingPathDelimiter((root / "burst").string());
        fs::create_directories(app);
        SetApplicationDirectoryForTesting(app);
        auto folders = MakeFolders(app, 1);
        WriteSettings(app, folders, program, serverElements);
        std::string log = DailyLogFileName();
        double seconds = 0;
        size_t lines = 0;
        RunMessageLoopWhile([&] {
            TVeltraneServerClass* server = new TVeltraneServerClass(nullptr);
            server->StartWatchers();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // first read armed and paced
            auto start = Clock::now();
            for (int i = 0; i < files; ++i) {
                std::ofstream(IncludeTrailingPathDelimiter(folders[0]) + "file" + std::to_string(i) + ".dat") << i;
            }
            auto deadline = start + std::chrono::minutes(15);
            auto lastGrowth = Clock::now();
            while (Clock::now() < deadline) {
                size_t now = CountLines(log);
                if (now != lines) lastGrowth = Clock::now();
                lines = now;
                if (lines >= static_cast<size_t>(files)) break;
                if (Clock::now() - lastGrowth > std::chrono::seconds(20)) break;  // nothing more is coming
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            delete server;
        });
        size_t distinct = LoggedNames(log).size();
        std::printf("burst: %d files, %zu logged (%zu distinct), %zu lost, last line after %.2f s\n", files, lines,
                    distinct, static_cast<size_t>(files) > distinct ? files - distinct : 0, seconds);
    }

    // 2. Idle CPU with 10 watchers; 3. resident memory with 100.
    for (int watchers : {10, 100}) {
        if (watchers == 10 && idleSeconds == 0) continue;
        std::string app = IncludeTrailingPathDelimiter((root / ("idle" + std::to_string(watchers))).string());
        fs::create_directories(app);
        SetApplicationDirectoryForTesting(app);
        WriteSettings(app, MakeFolders(app, watchers), program, serverElements);
        RunMessageLoopWhile([&] {
            double rssBefore = static_cast<double>(ResidentMemoryBytes());
            TVeltraneServerClass* server = new TVeltraneServerClass(nullptr);
            server->StartWatchers();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (watchers == 10) {
                double cpu0 = ProcessCpuSeconds();
                std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
                double cpu = ProcessCpuSeconds() - cpu0;
                std::printf("idle: %d watchers, %.3f s CPU over %d s (%.3f%% of one core)\n", watchers, cpu, idleSeconds,
                            100.0 * cpu / idleSeconds);
            } else {
                double rss = static_cast<double>(ResidentMemoryBytes());
                std::printf("memory: %d watchers, resident %.1f MiB (%.1f MiB before the server)\n", watchers,
                            rss / 1048576.0, rssBefore / 1048576.0);
            }
            delete server;
        });
    }
    // 4. The journal: appends and done marks at about the worker's pace, while its thread
    //    flushes what they wrote.
    if (journalChanges > 0) {
        std::string app = IncludeTrailingPathDelimiter((root / "journal").string());
        fs::create_directories(app);
        std::vector<double> waits;
        waits.reserve(static_cast<size_t>(journalChanges) * 2);
        auto start = Clock::now();
        {
            TQueueJournal journal(app + JournalFileName);
            std::vector<std::string> warnings;
            journal.Open(warnings);
            std::vector<std::uint64_t> queued;
            auto timed = [&](const std::function<void()>& Call) {
                auto t0 = Clock::now();
                Call();
                waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            };
            for (int i = 0; i < journalChanges; ++i) {
                TJournalEntry entry{0, 0, app + "inbox", foAdded, app + "inbox/file" + std::to_string(i) + ".dat",
                                    app + "inbox/"};
                timed([&] { queued.push_back(journal.Append(entry)); });
                // Handled a little behind, so the journal never empties.
                if (queued.size() > 20) {
                    std::uint64_t done = queued.front();
                    queued.erase(queued.begin());
                    timed([&] { journal.MarkDone(done); });
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(waits.begin(), waits.end());
        auto at = [&](double Share) { return waits[static_cast<size_t>(Share * static_cast<double>(waits.size() - 1))]; };
        std::printf("journal: %d appends and %zu done marks in %.2f s; a call kept its caller %.3f ms at the median, "
                    "%.3f ms at the 99.9th percentile, %.3f ms at most\n",
                    journalChanges, waits.size() - static_cast<size_t>(journalChanges), seconds, at(0.5), at(0.999),
                    waits.back());
    }

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
