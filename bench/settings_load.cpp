// Benchmark of the settings load: a set.ini of ENTRIES watcher entries, every element
// filled, every PASSWORDS-th of them with a protected password (0: none), loaded ROUNDS
// times by a fresh holder as the service does at start. Prints the time per load and the
// resident memory after.
// Usage: bench_settings_load [ENTRIES=10000] [ROUNDS=5] [PASSWORDS=2]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/setting.h"
#include "framework/application.h"
#include "platform/data_protection.h"
#include "platform/paths.h"
#include "platform/process_stats.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    InitApplication();
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int passwordEvery = argc > 3 ? std::max(0, std::atoi(argv[3])) : 2;

    const fs::path folder = fs::temp_directory_path() / ("bench-settings-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    const std::string directory = IncludeTrailingPathDelimiter(folder.string());
    SetApplicationDirectoryForTesting(directory);
    SetHostKeyFileForTesting(directory + "keys" + PathDelimiter() + "host.key");

    // Written by the holder itself, so the file has the layout the service writes.
    {
        TVeltraneSettingClass writer(nullptr);
        for (int i = 0; i < entries; ++i) {
            auto w = std::make_unique<TVeltraneClass>(nullptr);
            w->WatcherPath = directory + "watched" + std::to_string(i);
            w->PathUserName = "user" + std::to_string(i);
            if (passwordEvery > 0 && i % passwordEvery == 0) w->PathPassword = "password " + std::to_string(i);
            w->FileFilters = "*.txt;*.csv";
            w->FileNamesInclude = "report;invoice";
            w->FileNamesExclude = ".tmp;~";
            w->FileOperationsFilters = 15;
            w->ExcuteApplicationPath = "/usr/bin/true";
            w->ExcuteApplicationParameters = "\"%fullfile%\" %event% & <done>";
            writer.WatcherList.push_back(std::move(w));
        }
        std::string error;
        writer.SaveSetting("", error);
        if (!error.empty()) {
            std::fprintf(stderr, "cannot write the settings: %s\n", error.c_str());
            return 1;
        }
    }
    const auto bytes = fs::file_size(directory + "set.ini");

    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        TVeltraneSettingClass holder(nullptr);
        auto end = Clock::now();
        if (!holder.StartupErrorText().empty() || static_cast<int>(holder.WatcherList.size()) != entries) {
            std::fprintf(stderr, "load failed: %s\n", holder.StartupErrorText().c_str());
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("settings load: %d entries, %d with a password, %.1f MB file, %d rounds: median %.1f ms, best %.1f ms, "
                "worst %.1f ms\n",
                entries, passwordEvery > 0 ? (entries + passwordEvery - 1) / passwordEvery : 0,
                static_cast<double>(bytes) / 1e6, rounds, times[times.size() / 2], times.front(), times.back());
    std::printf("resident memory after the rounds: %.1f MB\n", static_cast<double>(ResidentMemoryBytes()) / 1e6);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
