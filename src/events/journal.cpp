#include "events/journal.h"

#include <cstdio>

#include "framework/application.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/local_time.h"

namespace {

// "20261215-213744": when an unreadable journal was set aside, in its new name.
std::string StampText(const TLocalTime& Time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", Time.Year, Time.Month, Time.Day, Time.Hour,
                  Time.Minute, Time.Second);
    return text;
}

// The journal is opened twice, once to write and once to flush (journal.h), so each of
// its handles lets the other write.
constexpr TAppendSharing JournalSharing = TAppendSharing::asReadersAndWriters;

}  // namespace

TQueueJournal::TQueueJournal(std::string FileName, std::string Title)
    : FFileName(std::move(FileName)), FTitle(std::move(Title)) {}

TQueueJournal::~TQueueJournal() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopSync = true;
        FSignal.notify_all();
    }
    if (FSyncThread.joinable()) FSyncThread.join();
    std::unique_lock<std::mutex> lock(FLock);
    // A journal that could not be written gets one last try, so that a stop after the
    // disk has room again leaves what is pending, and only that.
    std::string reason;
    if (!FWorking && FFailureReported) Rewrite(lock, reason);
    if (FWorking && FDirty) FFlushFile.Sync();
    FFile.Close();
    FFlushFile.Close();
}

std::vector<TJournalEntry> TQueueJournal::Open(std::vector<std::string>& Warnings) {
    std::unique_lock<std::mutex> lock(FLock);
    std::string bytes;
    bool readable = true;
    if (FileExists(FFileName)) {
        std::uint64_t size = 0;
        readable = FFile.Open(FFileName, JournalSharing) && FFile.Size(size) &&
                   FFile.ReadAt(0, static_cast<std::size_t>(size), bytes);
        FFile.Close();
    }
    TJournalContents contents;
    if (readable) contents = DecodeJournal(bytes);
    if (!readable || contents.Condition == TJournalCondition::jcUnreadable) {
        std::string reason = readable ? contents.Fault : "it cannot be opened";
        std::string aside = FFileName + ".unreadable-" + StampText(LocalNow());
        if (MoveFileReplacing(FFileName, aside)) {
            FMovedAsideTo = aside;
            Warnings.push_back("The " + FTitle + " \"" + FFileName + "\" cannot be read (" + reason +
                               "); it was moved to \"" + aside + "\". " + std::to_string(contents.Pending.size()) +
                               " unfinished changes read before the damage are queued again.");
        } else {
            Warnings.push_back("The " + FTitle + " \"" + FFileName + "\" cannot be read (" + reason +
                               ") and cannot be moved aside; it is written anew. " +
                               std::to_string(contents.Pending.size()) +
                               " unfinished changes read before the damage are queued again.");
        }
    } else if (contents.Condition == TJournalCondition::jcTornTail) {
        Warnings.push_back("The last record of the " + FTitle + " \"" + FFileName +
                           "\" is incomplete (the service ended while writing it) and was skipped.");
    }

    FNextSequence = contents.NextSequence;
    FPending.clear();
    FPendingBytes = 0;
    for (const TJournalEntry& entry : contents.Pending) {
        std::string record = EncodeJournalEntry(entry);
        FPendingBytes += record.size();
        FPending.emplace(entry.Sequence, std::move(record));
    }
    // Written anew: the done entries, the torn tail and anything unreadable go; what is
    // left is exactly what is still pending.
    std::string reason;
    if (!Rewrite(lock, reason)) {
        Warnings.push_back(UnwritableText("written", reason));
        FFailureReported = true;
    }
    if (!FSyncThread.joinable()) FSyncThread = std::thread([this] { SyncLoop(); });
    return contents.Pending;
}

std::uint64_t TQueueJournal::Append(TJournalEntry& Entry) {
    std::lock_guard<std::mutex> lock(FLock);
    Entry.Sequence = FNextSequence++;
    std::string record = EncodeJournalEntry(Entry);
    if (FWorking && !WriteLocked(record)) Failed("written", FFile.LastError());
    FPendingBytes += record.size();
    FPending.emplace(Entry.Sequence, std::move(record));
    return Entry.Sequence;
}

void TQueueJournal::MarkDone(std::uint64_t Sequence) {
    std::lock_guard<std::mutex> lock(FLock);
    auto found = FPending.find(Sequence);
    if (found == FPending.end()) return;
    FPendingBytes -= found->second.size();
    FPending.erase(found);
    // While the journal cannot be written, the rewrite that ends that stretch leaves the
    // entry out.
    if (!FWorking) return;
    if (FPending.empty()) {
        // Everything written so far is done: the header alone says the same.
        if (FFile.Truncate(JournalHeader.size())) {
            FFileBytes = JournalHeader.size();
            FDirty = true;
            FSignal.notify_all();
        } else {
            Failed("emptied", FFile.LastError());
        }
        return;
    }
    if (!WriteLocked(EncodeJournalDone(Sequence))) {
        Failed("written", FFile.LastError());
        return;
    }
    // A file busy for a long while never empties; keep it from growing without end. The
    // journal thread rewrites it, so that nobody waits for that.
    if (FFileBytes > RewriteBytes && FPendingBytes * 4 < FFileBytes && !FRewriteWanted) {
        FRewriteWanted = true;
        FSignal.notify_all();
    }
}

std::size_t TQueueJournal::PendingCount() {
    std::lock_guard<std::mutex> lock(FLock);
    return FPending.size();
}

std::vector<TJournalEntry> TQueueJournal::PendingEntries() {
    std::string bytes(JournalHeader);
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (const auto& [sequence, record] : FPending) bytes += record;
    }
    return DecodeJournal(bytes).Pending;
}

bool TQueueJournal::Writing() {
    std::lock_guard<std::mutex> lock(FLock);
    return FWorking;
}

bool TQueueJournal::WriteLocked(const std::string& Bytes) {
    if (!FFile.Append(Bytes)) return false;
    FFileBytes += Bytes.size();
    if (!FDirty) {
        FDirty = true;
        FSignal.notify_all();
    }
    return true;
}

bool TQueueJournal::Rewrite(std::unique_lock<std::mutex>& Lock, std::string& Reason) {
    // The new content goes to a file of its own first and replaces the journal only once
    // it is on the disk, so a crash in between leaves one whole journal or the other.
    // Appends and done marks go on meanwhile (into the old file, or nowhere while it
    // cannot be written) and are added to the new one before it takes the old one's place.
    const std::string fresh = FFileName + ".new";
    const std::map<std::uint64_t, std::string> snapshot = FPending;
    const std::uint64_t snapshotNext = FNextSequence;
    const bool wasWorking = FWorking;
    Lock.unlock();
    std::string content(JournalHeader);
    for (const auto& [sequence, record] : snapshot) content += record;
    TSharedAppendFile file;
    bool written = file.Open(fresh, JournalSharing) && file.Truncate(0) && file.Append(content) && file.Sync();
    Lock.lock();
    bool tail = false;
    if (written) {
        std::string since;
        for (auto it = FPending.lower_bound(snapshotNext); it != FPending.end(); ++it) since += it->second;
        for (const auto& [sequence, record] : snapshot) {
            if (FPending.count(sequence) == 0) since += EncodeJournalDone(sequence);
        }
        tail = !since.empty();
        if (tail) written = file.Append(since);
    }
    if (!written) Reason = file.LastError();
    if (!file.Close() && written) {
        written = false;
        Reason = file.LastError();
    }
    FFile.Close();
    FFlushFile.Close();
    const bool replaced = written && MoveFileReplacing(fresh, FFileName);
    if (written && !replaced) Reason = "it cannot take the place of the old file";
    if (!replaced) RemoveFile(fresh);
    // Reopened either way: after a failed rewrite the old file still takes appends, when
    // it did before.
    std::uint64_t size = 0;
    const bool open = FFile.Open(FFileName, JournalSharing) && FFile.Size(size);
    const bool flushable = open && FFlushFile.Open(FFileName, JournalSharing);
    if (!open) Reason = FFile.LastError();
    if (open && !flushable) Reason = FFlushFile.LastError();
    FWorking = flushable && (replaced || wasWorking);
    if (FWorking) FFileBytes = size;
    if (replaced) FDirty = tail;
    return replaced && FWorking;
}

void TQueueJournal::Failed(const std::string& What, const std::string& Reason) {
    FWorking = false;
    FDirty = false;
    FSignal.notify_all();
    if (FFailureReported) return;
    FFailureReported = true;
    Report(TEventLogKind::elWarning, UnwritableText(What, Reason));
}

std::string TQueueJournal::UnwritableText(const std::string& What, const std::string& Reason) const {
    return "The " + FTitle + " \"" + FFileName + "\" cannot be " + What +
           (Reason.empty() ? std::string() : " (" + Reason + ")") +
           "; it is tried again every second. Until then the changes it should hold are kept in memory only: "
           "they are lost if the service ends.";
}

void TQueueJournal::Report(TEventLogKind Kind, const std::string& Message) {
    WriteEventLog(Kind, TEventLogCategory::ecHandling, ServiceNameText, Message);
}

void TQueueJournal::SyncLoop() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FSignal.wait(lock, [this] { return FStopSync || FDirty || FRewriteWanted || !FWorking; });
        if (FStopSync) return;
        if (!FWorking || FRewriteWanted) {
            // After a failure the journal is written anew from what is pending now: what
            // was queued meanwhile goes in, and what was handled meanwhile stays out.
            const bool recovering = !FWorking;
            if (recovering) {
                WaitUntil(FSignal, lock, TClock::now() + RetryDelay, [this] { return FStopSync; });
                if (FStopSync) return;
            }
            FRewriteWanted = false;
            std::string reason;
            if (Rewrite(lock, reason)) {
                if (recovering && FFailureReported) {
                    Report(TEventLogKind::elInformation,
                           "The " + FTitle + " \"" + FFileName + "\" can be written again; it holds the " +
                               std::to_string(FPending.size()) + " changes still pending.");
                }
                FFailureReported = false;
            } else if (!recovering && !FWorking) {
                Failed("rewritten", reason);
            }
            continue;
        }
        // Gather what else comes within the delay into the same flush.
        WaitUntil(FSignal, lock, TClock::now() + SyncDelay, [this] { return FStopSync; });
        if (FStopSync) return;
        if (!FWorking || !FDirty) continue;
        FDirty = false;
        // The flush goes through the journal thread's own handle, without the lock:
        // appends and done marks go on while the disk works.
        lock.unlock();
        const bool synced = FFlushFile.Sync();
        const std::string reason = synced ? std::string() : FFlushFile.LastError();
        lock.lock();
        if (!synced && FWorking) Failed("flushed", reason);
    }
}
