#pragma once
// A journal file: every change it is given is appended before it counts (as queued, or as
// taken in), and marked done once it is no longer needed; at the next start the entries
// without a done mark come back, in their order. The queue journal holds the changes
// queued for the worker until they have been handled; the intake journal holds what the
// watchers have taken in until they have handed it on. The promise is at least once: a
// change whose handling had begun before a crash comes back.
//
// Appends and done marks come from several threads; one lock orders them, and is held only
// for the write of a record. A thread of the journal's own brings the file onto the disk
// within SyncDelay of a write, through a handle of its own and without that lock, so that
// no writer waits for the disk; it also rewrites the file when it has grown with done
// entries, and, after a write failed, writes it anew from what is pending once writing
// works again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/journal_format.h"
#include "platform/event_log.h"
#include "platform/file_access.h"

class TQueueJournal {
public:
    // How long a write may wait for its flush to the disk: what a power cut can cost.
    static constexpr std::chrono::milliseconds SyncDelay{200};
    // How often a journal that could not be written is tried again.
    static constexpr std::chrono::milliseconds RetryDelay{1000};
    // A journal larger than this, of which less than a quarter is still pending, is
    // rewritten with only the pending entries.
    static constexpr std::uint64_t RewriteBytes = 1u << 20;

    // FileName: the journal; its folder must exist. Title names it in the event log ("queue
    // journal"). Nothing is read before Open.
    explicit TQueueJournal(std::string FileName, std::string Title = "queue journal");
    // Flushes and closes; a journal with nothing pending is left empty.
    ~TQueueJournal();
    TQueueJournal(const TQueueJournal&) = delete;
    TQueueJournal& operator=(const TQueueJournal&) = delete;

    // Reads what an earlier run left and returns its unfinished entries, in order. A torn
    // last record is skipped; an unreadable file is moved aside (the entries read before
    // the damage are still returned). The file is then written anew with just those
    // entries. What the administrator must learn comes back in Warnings. When the file
    // cannot be written the journal goes on in memory, says so once, and tries again.
    std::vector<TJournalEntry> Open(std::vector<std::string>& Warnings);

    // Appends Entry under the next sequence number, which it returns (and sets in Entry).
    std::uint64_t Append(TJournalEntry& Entry);
    // Marks the entry done. With nothing pending any more the file is emptied.
    void MarkDone(std::uint64_t Sequence);

    std::size_t PendingCount();
    // The entries not marked done, in their order.
    std::vector<TJournalEntry> PendingEntries();
    // False from a failed write until a retry has written the journal anew.
    bool Writing();
    const std::string& FileName() const { return FFileName; }
    // Where an unreadable journal was moved by Open; empty when it was not.
    const std::string& MovedAsideTo() const { return FMovedAsideTo; }

private:
    bool WriteLocked(const std::string& Bytes);
    // Writes the pending entries into a fresh file and puts it in the journal's place.
    // Called with Lock held, which it lets go of while it writes and flushes. False, with
    // Reason, when the journal could not be replaced; the old file then still takes
    // appends if it did before.
    bool Rewrite(std::unique_lock<std::mutex>& Lock, std::string& Reason);
    // A write failed: one warning, and the journal thread tries again.
    void Failed(const std::string& What, const std::string& Reason);
    // The warning of a journal that cannot be written: What failed, and the system's Reason.
    std::string UnwritableText(const std::string& What, const std::string& Reason) const;
    void Report(TEventLogKind Kind, const std::string& Message);
    void SyncLoop();

    const std::string FFileName;
    const std::string FTitle;
    std::string FMovedAsideTo;
    std::mutex FLock;  // everything below but FFlushFile
    TSharedAppendFile FFile;
    // The journal thread's own handle on the file, for the flush alone (see above). Opened
    // and closed with FFile, under the lock, by the journal thread or before it runs.
    TSharedAppendFile FFlushFile;
    bool FWorking = false;
    bool FFailureReported = false;
    bool FRewriteWanted = false;
    std::uint64_t FNextSequence = 1;
    std::map<std::uint64_t, std::string> FPending;  // sequence -> its record, for a rewrite
    std::uint64_t FPendingBytes = 0;
    std::uint64_t FFileBytes = 0;
    bool FDirty = false;
    bool FStopSync = false;
    std::condition_variable FSignal;
    std::thread FSyncThread;
};
