#pragma once
// The queue journal: a file in the service's folder that holds every queued change until
// it has been handled, so that neither a stop, a crash nor a power cut loses one. A change
// is appended before it counts as queued and marked done once handled; at the next start
// the entries without a done mark are queued again, in their order. The promise is at
// least once: a change whose actions had begun before a crash is handled again.
//
// Appends come from the main thread (the change handler), done marks from the worker; one
// lock orders them. A thread of the journal's own brings the file onto the disk within
// SyncDelay of a write, so a burst costs one flush per SyncDelay rather than one per change.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/journal_format.h"
#include "platform/file_access.h"

class TQueueJournal {
public:
    // How long a write may wait for its flush to the disk: what a power cut can cost.
    static constexpr std::chrono::milliseconds SyncDelay{200};
    // A journal larger than this, of which less than a quarter is still pending, is
    // rewritten with only the pending entries.
    static constexpr std::uint64_t RewriteBytes = 1u << 20;

    // FileName: the journal; its folder must exist. Nothing is read before Open.
    explicit TQueueJournal(std::string FileName);
    // Flushes and closes; a journal with nothing pending is left empty.
    ~TQueueJournal();
    TQueueJournal(const TQueueJournal&) = delete;
    TQueueJournal& operator=(const TQueueJournal&) = delete;

    // Reads what an earlier run left and returns its unfinished entries, in order. A torn
    // last record is skipped; an unreadable file is moved aside (the entries read before
    // the damage are still returned). The file is then written anew with just those
    // entries. What the administrator must learn comes back in Warnings. When the file
    // cannot be written the journal goes on without it, and says so once.
    std::vector<TJournalEntry> Open(std::vector<std::string>& Warnings);

    // Appends Entry under the next sequence number, which it returns (and sets in Entry).
    std::uint64_t Append(TJournalEntry& Entry);
    // Marks the entry handled. With nothing pending any more the file is emptied.
    void MarkDone(std::uint64_t Sequence);

    // Brings every write made so far onto the disk now.
    void Sync();

    std::size_t PendingCount();
    const std::string& FileName() const { return FFileName; }
    // Where an unreadable journal was moved by Open; empty when it was not.
    const std::string& MovedAsideTo() const { return FMovedAsideTo; }

private:
    bool WriteLocked(const std::string& Bytes);
    bool RewriteLocked();
    void Failed(const std::string& What);
    void SyncLoop();

    const std::string FFileName;
    std::string FMovedAsideTo;
    std::mutex FLock;  // everything below
    TSharedAppendFile FFile;
    bool FWorking = false;
    bool FFailureReported = false;
    std::uint64_t FNextSequence = 1;
    std::map<std::uint64_t, std::string> FPending;  // sequence -> its record, for a rewrite
    std::uint64_t FPendingBytes = 0;
    std::uint64_t FFileBytes = 0;
    bool FDirty = false;
    bool FStopSync = false;
    std::condition_variable FDirtySignal;
    std::thread FSyncThread;
};
