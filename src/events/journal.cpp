#include "events/journal.h"

#include <cstdio>

#include "framework/application.h"
#include "platform/event_log.h"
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

}  // namespace

TQueueJournal::TQueueJournal(std::string FileName) : FFileName(std::move(FileName)) {}

TQueueJournal::~TQueueJournal() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopSync = true;
        FDirtySignal.notify_all();
    }
    if (FSyncThread.joinable()) FSyncThread.join();
    std::lock_guard<std::mutex> lock(FLock);
    if (FWorking && FDirty) FFile.Sync();
    FFile.Close();
}

std::vector<TJournalEntry> TQueueJournal::Open(std::vector<std::string>& Warnings) {
    std::lock_guard<std::mutex> lock(FLock);
    std::string bytes;
    bool readable = true;
    if (FileExists(FFileName)) {
        std::uint64_t size = 0;
        readable = FFile.Open(FFileName) && FFile.Size(size) && FFile.ReadAt(0, static_cast<std::size_t>(size), bytes);
        FFile.Close();
    }
    TJournalContents contents;
    if (readable) contents = DecodeJournal(bytes);
    if (!readable || contents.Condition == TJournalCondition::jcUnreadable) {
        std::string reason = readable ? contents.Fault : "it cannot be opened";
        std::string aside = FFileName + ".unreadable-" + StampText(LocalNow());
        if (MoveFileReplacing(FFileName, aside)) {
            FMovedAsideTo = aside;
            Warnings.push_back("The queue journal \"" + FFileName + "\" cannot be read (" + reason + "); it was moved to \"" +
                               aside + "\". " + std::to_string(contents.Pending.size()) +
                               " unfinished changes read before the damage are queued again.");
        } else {
            Warnings.push_back("The queue journal \"" + FFileName + "\" cannot be read (" + reason +
                               ") and cannot be moved aside; it is written anew. " +
                               std::to_string(contents.Pending.size()) +
                               " unfinished changes read before the damage are queued again.");
        }
    } else if (contents.Condition == TJournalCondition::jcTornTail) {
        Warnings.push_back("The last record of the queue journal \"" + FFileName +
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
    // left is exactly what the queue will hold.
    if (!RewriteLocked()) {
        FWorking = false;
        FFile.Close();
        Warnings.push_back("The queue journal \"" + FFileName +
                           "\" cannot be written: changes queued now are lost if the service ends before it has "
                           "handled them.");
        FFailureReported = true;
    }
    if (!FSyncThread.joinable()) FSyncThread = std::thread([this] { SyncLoop(); });
    return contents.Pending;
}

std::uint64_t TQueueJournal::Append(TJournalEntry& Entry) {
    std::lock_guard<std::mutex> lock(FLock);
    Entry.Sequence = FNextSequence++;
    std::string record = EncodeJournalEntry(Entry);
    if (FWorking && !WriteLocked(record)) Failed("written");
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
    if (!FWorking) return;
    if (FPending.empty()) {
        // Everything written so far is done: the header alone says the same.
        if (FFile.Truncate(JournalHeader.size())) {
            FFileBytes = JournalHeader.size();
            FDirty = true;
            FDirtySignal.notify_all();
        } else {
            Failed("emptied");
        }
        return;
    }
    if (!WriteLocked(EncodeJournalDone(Sequence))) {
        Failed("written");
        return;
    }
    // A file busy for a long while never empties; keep it from growing without end.
    if (FFileBytes > RewriteBytes && FPendingBytes * 4 < FFileBytes && !RewriteLocked() && !FWorking) {
        Failed("rewritten");
    }
}

void TQueueJournal::Sync() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FWorking && FDirty && FFile.Sync()) FDirty = false;
}

std::size_t TQueueJournal::PendingCount() {
    std::lock_guard<std::mutex> lock(FLock);
    return FPending.size();
}

bool TQueueJournal::WriteLocked(const std::string& Bytes) {
    if (!FFile.Append(Bytes)) return false;
    FFileBytes += Bytes.size();
    if (!FDirty) {
        FDirty = true;
        FDirtySignal.notify_all();
    }
    return true;
}

bool TQueueJournal::RewriteLocked() {
    // The new content goes to a file of its own first and replaces the journal only once
    // it is on the disk, so a crash in between leaves one whole journal or the other.
    const std::string fresh = FFileName + ".new";
    std::string content(JournalHeader);
    for (const auto& [sequence, record] : FPending) content += record;
    bool written;
    {
        TSharedAppendFile file;
        written = file.Open(fresh) && file.Truncate(0) && file.Append(content) && file.Sync();
        written = file.Close() && written;
    }
    FFile.Close();
    const bool replaced = written && MoveFileReplacing(fresh, FFileName);
    if (!replaced) RemoveFile(fresh);
    // Reopened either way: after a failed rewrite the old file still takes appends.
    std::uint64_t size = 0;
    FWorking = FFile.Open(FFileName) && FFile.Size(size);
    if (FWorking) FFileBytes = size;
    if (replaced) FDirty = false;
    return replaced && FWorking;
}

void TQueueJournal::Failed(const std::string& What) {
    FWorking = false;
    FFile.Close();
    if (FFailureReported) return;
    FFailureReported = true;
    WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecHandling, ServiceNameText,
                  "The queue journal \"" + FFileName + "\" cannot be " + What +
                      ": changes queued from now on are lost if the service ends before it has handled them.");
}

void TQueueJournal::SyncLoop() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FDirtySignal.wait(lock, [this] { return FDirty || FStopSync; });
        if (FStopSync) return;
        // Gather what else comes within the delay into the same flush.
        FDirtySignal.wait_for(lock, SyncDelay, [this] { return FStopSync; });
        if (FStopSync) return;
        if (FWorking && FDirty && FFile.Sync()) FDirty = false;
        if (!FWorking) FDirty = false;
    }
}
