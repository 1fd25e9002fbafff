/*
 * Collects the service's event-log entries in memory by installing a sink for the recorder's
 * lifetime and removing it on destruction. Writers on any thread append under FLock. Readers copy
 * the list under that lock and filter the copy unlocked, so a test can query while the service
 * keeps writing.
 */
#include "test_event_log.h"

#include <algorithm>

namespace testutil {

TEventLogRecorder::TEventLogRecorder(std::optional<TEventLogCategory> Only) : FOnly(Only) {
    SetEventLogSink([this](TEventLogKind Kind, TEventLogCategory Category, const std::string& Source,
                           const std::string& Message) {
        // The category filter runs before the lock is taken, so a dropped entry never touches the
        // shared list.
        if (FOnly && *FOnly != Category) return;
        std::lock_guard<std::mutex> lock(FLock);
        FEntries.push_back({Kind, Category, Source, Message});
    });
}

TEventLogRecorder::~TEventLogRecorder() { SetEventLogSink(nullptr); }

std::vector<TEventLogRecorder::TEntry> TEventLogRecorder::All() {
    std::lock_guard<std::mutex> lock(FLock);
    return FEntries;
}

std::vector<std::pair<TEventLogKind, std::string>> TEventLogRecorder::Entries() {
    std::vector<std::pair<TEventLogKind, std::string>> entries;
    for (const TEntry& entry : All()) entries.emplace_back(entry.Kind, entry.Message);
    return entries;
}

std::size_t TEventLogRecorder::Count(TEventLogKind Kind, const std::vector<std::string>& Words) {
    std::size_t count = 0;
    for (const TEntry& entry : All()) {
        if (entry.Kind != Kind) continue;
        // An empty Words matches every entry of Kind, because all_of over nothing is true.
        const bool all = std::all_of(Words.begin(), Words.end(),
                                     [&](const std::string& Word) { return entry.Message.find(Word) != std::string::npos; });
        if (all) ++count;
    }
    return count;
}

void TEventLogRecorder::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FEntries.clear();
}

}  // namespace testutil
