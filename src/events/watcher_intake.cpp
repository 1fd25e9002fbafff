/*
 * Turns one raw change record from a watcher's change source into a journal entry with full names.
 * It drops the changes the entry's filter would not act on and appends the rest to the intake
 * journal. HandedOn later marks that record done, by the number Append returned for it. Both
 * methods reach the journal through a weak pointer, so once the server's journal is gone nothing
 * is kept and Keep returns 0, the number that means no record.
 */
#include "events/watcher_intake.h"

#include "platform/directory_change_source.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

TWatcherIntake::TWatcherIntake(std::weak_ptr<TQueueJournal> Journal, std::uint32_t DefinitionIndex,
                               std::string WatcherPath, TAccepts Accepts)
    : FJournal(std::move(Journal)),
      FDefinitionIndex(DefinitionIndex),
      FWatcherPath(std::move(WatcherPath)),
      FDirectory(IncludeTrailingPathDelimiter(FWatcherPath)),
      FAccepts(std::move(Accepts)) {}

std::uint64_t TWatcherIntake::Keep(std::uint32_t Action, const std::u16string& Name, const std::u16string& NewName) {
    // The names as the watcher's decoding will give them.
    TJournalEntry entry;
    entry.DefinitionIndex = FDefinitionIndex;
    entry.WatcherPath = FWatcherPath;
    std::string relative;
    switch (Action) {
        case ChangeActionAdded:
        case ChangeActionRemoved:
        case ChangeActionModified:
            // Relies on each of these three actions being exactly one above its matching
            // TFileOperation value.
            entry.FileOperation = static_cast<TFileOperation>(Action - 1);
            relative = WideToSystem(Name);
            // A change that is no rename records the watched folder, with its delimiter, as its
            // old name.
            entry.OldFileName = FDirectory;
            break;
        case ChangeActionRenamedOldName:
            // An old name alone reports nothing.
            if (NewName.empty()) return 0;
            entry.FileOperation = foRenamed;
            relative = WideToSystem(NewName);
            entry.OldFileName = FDirectory + WideToSystem(Name);
            break;
        // Any other action is not kept.
        default:
            return 0;
    }
    entry.NewFileName = FDirectory + relative;
    // Without a filter every change is kept; a refused change returns 0 and writes nothing.
    if (FAccepts && !FAccepts(entry.FileOperation, entry.NewFileName, relative)) return 0;
    std::shared_ptr<TQueueJournal> journal = FJournal.lock();
    return journal ? journal->Append(entry) : 0;
}

void TWatcherIntake::HandedOn(std::uint64_t Number) {
    if (std::shared_ptr<TQueueJournal> journal = FJournal.lock()) journal->MarkDone(Number);
}
