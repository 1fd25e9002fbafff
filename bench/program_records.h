#pragma once
// The side-by-side benchmarks' common ground: files dropped into an inbox, and what
// bench_recorder (the program every contender starts per file) left behind about each
// start. The times come from the recorder's own clock readings, never from the harness
// looking at the records, so how often the harness looks changes no figure.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline std::int64_t Nanoseconds(Clock::time_point Time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Time.time_since_epoch()).count();
}

// One start of the recorder: the file it was started for, when it started and when it ended.
struct TProgramRecord {
    std::string Name;
    std::int64_t StartNs = 0;
    std::int64_t EndNs = 0;
};

// Every record in Folder ("<start ns>_<end ns>_<name>"); anything else there is passed over.
inline std::vector<TProgramRecord> ReadProgramRecords(const std::string& Folder) {
    std::vector<TProgramRecord> records;
    std::error_code error;
    for (std::filesystem::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const size_t first = name.find('_'), second = first == std::string::npos ? first : name.find('_', first + 1);
        if (second == std::string::npos) continue;
        TProgramRecord record;
        record.StartNs = std::strtoll(name.substr(0, first).c_str(), nullptr, 10);
        record.EndNs = std::strtoll(name.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
        record.Name = name.substr(second + 1);
        records.push_back(record);
    }
    return records;
}

// The name of the Index-th file of a drop.
inline std::string DroppedName(const std::string& Prefix, int Index) {
    return Prefix + std::to_string(Index) + ".dat";
}

// Writes one small file of a drop into Inbox and closes it.
inline void DropFile(const std::string& Inbox, const std::string& Prefix, int Index) {
    std::ofstream(std::filesystem::path(Inbox) / DroppedName(Prefix, Index), std::ios::binary) << Index;
}

// The first start of the recorder for each file of a drop, by file name.
inline std::map<std::string, TProgramRecord> FirstStarts(const std::vector<TProgramRecord>& Records,
                                                         const std::string& Prefix) {
    std::map<std::string, TProgramRecord> first;
    for (const auto& record : Records) {
        if (record.Name.compare(0, Prefix.size(), Prefix) != 0) continue;
        auto [it, added] = first.emplace(record.Name, record);
        if (!added && record.StartNs < it->second.StartNs) it->second = record;
    }
    return first;
}

// What a drop of Files files came to, counted from the moment Begin the first was written.
struct TDropFigures {
    int Files = 0;
    int Handled = 0;   // files the program was started for, at least once
    int Lost = 0;      // files it was never started for
    int Repeated = 0;  // starts beyond the first for a file
    double LastStartSeconds = 0;
    double LastEndSeconds = 0;
};

inline TDropFigures DropFigures(const std::vector<TProgramRecord>& Records, const std::string& Prefix, int Files,
                                Clock::time_point Begin) {
    TDropFigures figures;
    figures.Files = Files;
    std::int64_t lastStart = Nanoseconds(Begin), lastEnd = lastStart;
    int starts = 0;
    for (const auto& record : Records) {
        if (record.Name.compare(0, Prefix.size(), Prefix) != 0) continue;
        ++starts;
        lastStart = std::max(lastStart, record.StartNs);
        lastEnd = std::max(lastEnd, record.EndNs);
    }
    figures.Handled = static_cast<int>(FirstStarts(Records, Prefix).size());
    figures.Lost = Files - figures.Handled;
    figures.Repeated = starts - figures.Handled;
    figures.LastStartSeconds = static_cast<double>(lastStart - Nanoseconds(Begin)) / 1e9;
    figures.LastEndSeconds = static_cast<double>(lastEnd - Nanoseconds(Begin)) / 1e9;
    return figures;
}

// Waits until the program has run for Files distinct files of the drop Prefix (a record
// is made as the program ends), until no new one came for Quiet (the rest is not coming),
// or until Limit has passed.
inline void WaitForDrop(const std::string& Records, const std::string& Prefix, int Files,
                        std::chrono::seconds Quiet, std::chrono::seconds Limit) {
    const auto deadline = Clock::now() + Limit;
    size_t seen = 0;
    auto lastGrowth = Clock::now();
    while (Clock::now() < deadline) {
        const size_t now = FirstStarts(ReadProgramRecords(Records), Prefix).size();
        if (now >= static_cast<size_t>(Files)) return;
        if (now != seen) lastGrowth = Clock::now();
        seen = now;
        if (Clock::now() - lastGrowth > Quiet) return;
        // Seldom enough that listing the records (slow under Wine) takes little from the
        // contender; the figures come from the records' own times, not from this look.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// Brings a freshly started contender to where a drop measures it and nothing else: its
// watch is set up, the program has run once (so its image is in the cache) and nothing
// of the warm-up is left to do. Drops "warmup<k>.dat" every quarter second until one is
// recorded; the first recorded shows the watch was up when it was dropped, so every later
// one must come too, and is waited for (those before it may have come before the watch).
// False when none was recorded within Limit, or a later one stayed out.
inline bool WarmUp(const std::string& Inbox, const std::string& Records, std::chrono::seconds Limit) {
    const auto deadline = Clock::now() + Limit;
    int dropped = 0, firstSeen = -1;  // warmup0 .. warmup<dropped - 1> are in the inbox
    auto nextDrop = Clock::now();
    while (Clock::now() < deadline) {
        if (firstSeen < 0 && Clock::now() >= nextDrop) {
            DropFile(Inbox, "warmup", dropped++);
            nextDrop += std::chrono::milliseconds(250);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto seen = FirstStarts(ReadProgramRecords(Records), "warmup");
        if (seen.empty()) continue;
        for (int k = 0; firstSeen < 0 && k < dropped; ++k) {
            if (seen.count(DroppedName("warmup", k))) firstSeen = k;
        }
        bool all = true;
        for (int k = firstSeen; k < dropped && all; ++k) all = seen.count(DroppedName("warmup", k)) > 0;
        if (all) return true;
    }
    return false;
}

// The parameters that start the recorder for a file: the template of a service entry
// (the Windows rules cut it into arguments on Linux too, so a quoted folder stays one).
inline std::string RecorderTemplate(const std::string& Records, int LingerMs) {
    return "\"" + Records + "\" " + std::to_string(LingerMs) + " %fullfile%";
}

// set.ini text: one entry per folder, each starting Program with Parameters for every
// added file, and ServerElements (the pace and the slots, say) in <Server>.
inline std::string ServiceSettingsText(const std::vector<std::string>& Folders, const std::string& Program,
                                       const std::string& Parameters, const std::string& ServerElements) {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Server><GUILanguage>English</GUILanguage>" +
                    ServerElements + "<WatcherList>";
    for (const auto& folder : Folders) {
        x += "<Watcher><WatcherPath>" + folder + "</WatcherPath><ExcuteApplicationPath>" + Program +
             "</ExcuteApplicationPath><ExcuteApplicationParameters>" + Parameters +
             "</ExcuteApplicationParameters></Watcher>";
    }
    return x + "</WatcherList></Server>";
}

// The <Server> elements for a pace and a number of program slots; an empty Pace writes
// neither, so the service runs on its defaults.
inline std::string PaceElements(const std::string& Pace, int Slots, const std::string& Console = std::string()) {
    if (Pace.empty()) return std::string();
    return "<DeliveryPace>" + Pace + "</DeliveryPace><ProgramSlots>" + std::to_string(Slots) + "</ProgramSlots>" +
           (Console.empty() ? std::string() : "<ProgramConsole>" + Console + "</ProgramConsole>");
}

}  // namespace bench
