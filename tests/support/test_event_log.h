#pragma once
// The one stand-in for the system's event log: while it lives, every entry the service
// writes, from whichever part, comes here instead of the system's log.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_log.h"

namespace testutil {

class TEventLogRecorder {
public:
    struct TEntry {
        TEventLogKind Kind;
        TEventLogCategory Category;
        std::string Source;
        std::string Message;
    };

    // With Only, just the entries of that category are kept (a test of the watchers does
    // not care what a worker says), the others dropped.
    explicit TEventLogRecorder(std::optional<TEventLogCategory> Only = std::nullopt);
    // Sends the entries to the system's log again.
    ~TEventLogRecorder();
    TEventLogRecorder(const TEventLogRecorder&) = delete;
    TEventLogRecorder& operator=(const TEventLogRecorder&) = delete;

    std::vector<TEntry> All();
    // Each kept entry's kind and text, in the order written.
    std::vector<std::pair<TEventLogKind, std::string>> Entries();
    // How many kept entries of Kind hold each of Words in their text.
    std::size_t Count(TEventLogKind Kind, const std::vector<std::string>& Words);
    // Forgets what has been kept so far.
    void Clear();

private:
    std::optional<TEventLogCategory> FOnly;
    std::mutex FLock;
    std::vector<TEntry> FEntries;
};

}  // namespace testutil
