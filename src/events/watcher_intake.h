#pragma once
// What a watcher has taken in, kept in the intake journal until the watcher has handed it
// on. A watcher hands on one buffer a second, while its change source takes in everything
// the system reports at once: without this, a crash would lose the backlog between the
// two. Each change is appended, with the entry it was taken in for (its position in
// set.ini and its WatcherPath) and its full names, before it counts as taken in, and
// marked done once the server's handler has returned for it; whatever a crash or a stop
// left is handed on at the next start of the watchers, through the entry's rules as if it
// had just arrived.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "events/journal.h"
#include "platform/change_record_queue.h"
#include "watch/change_types.h"

class TWatcherIntake : public TChangeIntake {
public:
    // Whether the entry would act on the change: NewFileName in full, RelativeName below
    // the watched folder. What it would drop anyway is not worth a write; and the
    // service's own journals, which change with every write, must not feed themselves.
    using TAccepts = std::function<bool(TFileOperation FileOperation, const std::string& NewFileName,
                                        const std::string& RelativeName)>;

    // Journal belongs to the server; a watcher's cycle may outlive it by a moment, and
    // keeps nothing once it has gone.
    TWatcherIntake(std::weak_ptr<TQueueJournal> Journal, std::uint32_t DefinitionIndex, std::string WatcherPath,
                   TAccepts Accepts);

    std::uint64_t Keep(std::uint32_t Action, const std::u16string& Name, const std::u16string& NewName) override;
    void HandedOn(std::uint64_t Number) override;

private:
    std::weak_ptr<TQueueJournal> FJournal;
    std::uint32_t FDefinitionIndex;
    std::string FWatcherPath;
    std::string FDirectory;  // WatcherPath with its delimiter, as the watcher's names begin
    TAccepts FAccepts;
};
