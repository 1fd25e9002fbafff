// The burst of the side-by-side benchmark for the service alone, hosted in this process
// as the service hosts it (server on a service thread, deliveries through the main
// thread's loop), on both targets: where no peer runs (Windows, Wine) this is the figure
// that compares the service's settings with each other. FILES small files are dropped at
// once into one watched folder, bench_recorder is started once per file: from the first
// file to the last program start, and the files never handled, for each setting in turn.
// Usage: bench_burst_in_process [FILES=2000] [SETTING...]; a SETTING is "default" (no
// DeliveryPace nor ProgramSlots in set.ini) or "PACE:SLOTS[:CONSOLE]" ("Immediate:8",
// "Immediate:8:None" for programs without a console); by default "default Immediate:8". The recorder is taken from beside this program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "events/server.h"
#include "framework/application.h"
#include "framework/main_loop.h"
#include "platform/paths.h"
#include "program_records.h"

namespace fs = std::filesystem;
using bench::Clock;

int main(int argc, char** argv) {
    InitApplication();
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::vector<std::string> settings(argv + std::min(argc, 2), argv + argc);
    if (settings.empty()) settings = {"default", "Immediate:8"};
    const std::string recorder = ApplicationDirectory() + "bench_recorder" + BENCH_EXE_SUFFIX;
    if (!fs::exists(recorder)) {
        std::fprintf(stderr, "bench_burst_in_process: %s is missing: build the bench targets first\n", recorder.c_str());
        return 2;
    }
    const fs::path root =
        fs::temp_directory_path() / ("veltrane-burst-" + std::to_string(bench::Nanoseconds(Clock::now())));

    std::printf("burst in process: %d files dropped at once; from the first file to the last program start\n", files);
    double first = 0;
    for (size_t n = 0; n < settings.size(); ++n) {
        const std::string& setting = settings[n];
        const size_t colon = setting.find(':');
        const std::string pace = setting == "default" || colon == std::string::npos ? "" : setting.substr(0, colon);
        const int slots = pace.empty() ? 0 : std::atoi(setting.substr(colon + 1).c_str());
        const size_t second = pace.empty() ? std::string::npos : setting.find(':', colon + 1);
        const std::string console = second == std::string::npos ? std::string() : setting.substr(second + 1);
        if (setting != "default" && pace.empty()) {
            std::fprintf(stderr, "bench_burst_in_process: \"%s\" is neither default nor PACE:SLOTS[:CONSOLE]\n", setting.c_str());
            return 2;
        }
        const std::string app = IncludeTrailingPathDelimiter((root / std::to_string(n)).string());
        const std::string inbox = app + "inbox", records = app + "records";
        fs::create_directories(inbox);
        fs::create_directories(records);
        SetApplicationDirectoryForTesting(app);
        std::ofstream(app + "set.ini", std::ios::binary)
            << bench::ServiceSettingsText({inbox}, recorder, bench::RecorderTemplate(records, 0),
                                          bench::PaceElements(pace, slots, console));
        bool warm = false;
        Clock::time_point begin;
        RunMessageLoopWhile([&] {
            auto server = std::make_unique<TVeltraneServerClass>(nullptr);
            server->StartWatchers();
            warm = bench::WarmUp(inbox, records, std::chrono::seconds(60));
            if (!warm) return;
            begin = Clock::now();
            for (int i = 0; i < files; ++i) bench::DropFile(inbox, "burst", i);
            bench::WaitForDrop(records, "burst", files, std::chrono::seconds(30), std::chrono::minutes(20));
        });
        if (!warm) {
            std::printf("  %-18s the service did not start the program for a first file within 60 s\n", setting.c_str());
            continue;
        }
        const bench::TDropFigures f = bench::DropFigures(bench::ReadProgramRecords(records), "burst", files, begin);
        std::printf("  %-18s %8.2f s  %4d of %d handled, %d lost, %d started again", setting.c_str(),
                    f.LastStartSeconds, f.Handled, f.Files, f.Lost, f.Repeated);
        if (f.Lost > 0) {
            // Which side lost it: a file with a line in the daily log was handled, and its
            // program did not start (or did not leave its record).
            std::string logs;
            for (const auto& entry : fs::directory_iterator(app)) {
                const std::string name = entry.path().filename().string();
                if (name.size() == 6 && name.substr(2) == ".log") {
                    std::ifstream log(entry.path(), std::ios::binary);
                    logs.append(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
                }
            }
            const auto started = bench::FirstStarts(bench::ReadProgramRecords(records), "burst");
            for (int i = 0; i < files; ++i) {
                const std::string name = bench::DroppedName("burst", i);
                if (started.count(name) != 0) continue;
                const bool logged = logs.find("\\" + name + "\"") != std::string::npos ||
                                    logs.find("/" + name + "\"") != std::string::npos;
                std::printf(" [%s %s]", name.c_str(), logged ? "logged, no program record" : "never logged");
            }
        }
        if (n == 0) first = f.LastStartSeconds;
        if (n > 0 && f.LastStartSeconds > 0) std::printf("; %s / %s: %.2f", settings[0].c_str(), setting.c_str(),
                                                         first / f.LastStartSeconds);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::error_code error;
    fs::remove_all(root, error);
    return 0;
}
