// Benchmark of the settings load on a hostile set.ini: a file of about SIZE kilobytes whose
// DTD declares nine levels of nested entities (each naming the one below ten times), used
// in every entry, so that expanding them would take gigabytes. The load must refuse the
// file at its declaration. Prints the time per load, the reason given, and the resident
// memory before and at its peak.
// Usage: bench_settings_entities [SIZE=200] [ROUNDS=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/setting.h"
#include "framework/application.h"
#include "platform/paths.h"
#include "platform/process_stats.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    InitApplication();
    const int kilobytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    const fs::path folder =
        fs::temp_directory_path() / ("bench-entities-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    const std::string directory = IncludeTrailingPathDelimiter(folder.string());
    SetApplicationDirectoryForTesting(directory);

    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE Server [\n  <!ENTITY l0 \"" +
                       std::string(100, 'x') + "\">\n";
    for (int level = 1; level <= 9; ++level) {
        text += "  <!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) text += "&l" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    text += "]>\n<Server><GUILanguage>&l9;</GUILanguage><WatcherList>\n";
    const std::string entry = "  <Watcher><WatcherPath>&l9;</WatcherPath><FileNamesInclude>&l9;</FileNamesInclude></Watcher>\n";
    while (text.size() + entry.size() < static_cast<std::size_t>(kilobytes) * 1024) text += entry;
    text += "</WatcherList></Server>\n";
    std::ofstream(directory + "set.ini", std::ios::binary) << text;

    const double before = static_cast<double>(ResidentMemoryBytes()) / 1e6;
    std::vector<double> times;
    std::string reason;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        TVeltraneSettingClass holder(nullptr);
        auto end = Clock::now();
        if (holder.StartupErrorText().empty() || !holder.WatcherList.empty()) {
            std::fprintf(stderr, "the file was not refused\n");
            return 1;
        }
        reason = holder.StartupErrorText();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("settings with nested entities: %.0f KB file, %d rounds: median %.2f ms, worst %.2f ms\n",
                static_cast<double>(text.size()) / 1024, rounds, times[times.size() / 2], times.back());
    std::printf("refused: %s\n", reason.c_str());
    std::printf("resident memory before: %.1f MB, peak: %.1f MB\n", before,
                static_cast<double>(PeakResidentMemoryBytes()) / 1e6);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
