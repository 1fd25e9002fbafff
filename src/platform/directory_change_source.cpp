// The part of the directory change facility both backends share: the port the reads
// complete on, and a directory's own queue with the one read the notification thread
// keeps armed on it. The backends only feed the queue.
#include "platform/directory_change_source.h"

namespace {

// Both live in function statics, so each exists from its first use, on whichever thread opens
// first.
std::mutex& SourceLock() {
    static std::mutex lock;
    return lock;
}

TChangeSource& Source() {
    static TChangeSource source;
    return source;
}

}  // namespace

void SetChangeSource(TChangeSource Source_) {
    std::lock_guard<std::mutex> lock(SourceLock());
    Source() = std::move(Source_);
}

TDirectoryOpenStatus OpenWatchedDirectory(const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory,
                                          std::string* Reason) {
    // The source is copied under the lock and called after the lock is released, so a slow source
    // holds no other opener up, and a source that itself calls SetChangeSource cannot deadlock.
    TChangeSource source;
    {
        std::lock_guard<std::mutex> lock(SourceLock());
        source = Source();
    }
    if (source) return source(Path, Directory, Reason);
    return OpenChangeDirectory(Path, Directory, Reason);
}

// Binding replaces the directory's previous port and key; completions from then on go only to the
// new port.
std::shared_ptr<TChangePort> CreateChangePort(TChangeDirectory* Directory, std::uintptr_t Key) {
    if (Directory == nullptr) return std::make_shared<TChangePort>();
    return Directory->BindNewPort(Key);
}

TChangePacket TChangePort::Wait(std::chrono::milliseconds Timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    auto posted = [this] { return !FPackets.empty(); };
    // Packets come out oldest first; a timed wait that sees none returns a default packet, whose
    // Dequeued is false.
    if (Timeout.count() < 0) {
        FPosted.wait(lock, posted);
    } else if (!FPosted.wait_for(lock, Timeout, posted)) {
        return TChangePacket{};
    }
    TChangePacket packet = FPackets.front();
    FPackets.pop_front();
    return packet;
}

void TChangePort::Post(const TChangePacket& Packet) {
    // The hook is copied under the lock and run after the lock is released, so a hook that posts
    // again or replaces itself does not deadlock on FLock.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPackets.push_back(Packet);
        FPosted.notify_all();
        hook = FOnPosted;
    }
    if (hook) hook();
}

void TChangePort::SetOnPosted(std::function<void()> Hook) {
    std::lock_guard<std::mutex> lock(FLock);
    FOnPosted = std::move(Hook);
}

bool TChangeDirectory::ReadChanges(void* Buffer, std::uint32_t Length, bool WatchSubtree, std::uint32_t NotifyMask,
                                   std::uint32_t* BytesReturned, TChangeReadRecord* /*Record*/) {
    if (Buffer == nullptr || Length == 0 || NotifyMask == 0) return false;
    bool start;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FPort || FReadPending || FGone) return false;
        // FStarted is set only after StartWatching succeeds, so when a start fails, the next read
        // tries to start again.
        start = !FStarted;
    }
    // The first read fixes what is watched, as the first ReadDirectoryChangesW does. Reads
    // are armed by one thread at a time (the notification thread's lock), so no second
    // start can slip in here.
    if (start) {
        if (!StartWatching(WatchSubtree, NotifyMask)) return false;
        std::lock_guard<std::mutex> lock(FLock);
        FStarted = true;
    }
    std::lock_guard<std::mutex> lock(FLock);
    // The lock was let go around StartWatching, so MarkGone or EndPendingRead may have run in the
    // meantime; checked again here.
    if (FGone) return false;
    FBuffer = static_cast<unsigned char*>(Buffer);
    FLength = Length;
    FBytesReturned = BytesReturned;
    FReadPending = true;
    // Records that are already queued complete the read at once, without waiting for a new change.
    TryCompleteLocked();
    return true;
}

std::string TChangeDirectory::Failure() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFailure;
}

bool TChangeDirectory::Gone() {
    std::lock_guard<std::mutex> lock(FLock);
    return FGone;
}

std::vector<std::string> TChangeDirectory::TakeWarnings() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::string> warnings;
    warnings.swap(FWarnings);
    return warnings;
}

void TChangeDirectory::SetIntake(std::shared_ptr<TChangeIntake> Intake) {
    std::lock_guard<std::mutex> lock(FLock);
    // The shared pointer keeps the intake alive while the queue calls it through a raw pointer;
    // both change under FLock, the lock Keep runs under.
    FIntake = std::move(Intake);
    FQueue.SetIntake(FIntake.get());
}

std::shared_ptr<TChangePort> TChangeDirectory::BindNewPort(std::uintptr_t Key) {
    auto port = std::make_shared<TChangePort>();
    std::lock_guard<std::mutex> lock(FLock);
    FPort = port;
    FKey = Key;
    return port;
}

void TChangeDirectory::EndPendingRead() {
    std::lock_guard<std::mutex> lock(FLock);
    // Set first so that the feeders drop anything that comes later; the pending read fails with
    // Succeeded false, and the buffer pointers are cleared so that no later completion writes into
    // the caller's buffer.
    FGone = true;
    if (FReadPending && FPort) {
        FReadPending = false;
        FPort->Post(TChangePacket{true, false, FKey, 0, TChangeLoss::clNone, 0, {}});
    }
    FBuffer = nullptr;
    FBytesReturned = nullptr;
    FQueue.Clear();
}

void TChangeDirectory::QueueRecord(std::uint32_t Action, std::u16string Name) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FGone) return;
    FQueue.Push(Action, std::move(Name));
    TryCompleteLocked();
}

void TChangeDirectory::QueueRename(std::u16string OldName, std::u16string NewName) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FGone) return;
    FQueue.PushRename(std::move(OldName), std::move(NewName));
    TryCompleteLocked();
}

void TChangeDirectory::QueueLoss(TChangeLoss Loss) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FGone) return;
    FQueue.PushLoss(Loss);
    TryCompleteLocked();
}

void TChangeDirectory::QueueWarning(const std::string& Warning) {
    std::lock_guard<std::mutex> lock(FLock);
    FWarnings.push_back(Warning);
}

void TChangeDirectory::MarkGone(const std::string& Reason) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FGone) return;
    // What was queued before the folder went still belongs to it: the pending read takes
    // it first; the next read, finding the folder gone, fails.
    TryCompleteLocked();
    FGone = true;
    if (FFailure.empty()) FFailure = Reason;
    // When the completion above took the pending read, FReadPending is now false and no failure
    // packet follows; FFailure keeps the first reason given.
    if (FReadPending && FPort) {
        FReadPending = false;
        FPort->Post(TChangePacket{true, false, FKey, 0, TChangeLoss::clNone, 0, {}});
    }
    FQueue.Clear();
}

void TChangeDirectory::SetFailure(const std::string& Reason) {
    std::lock_guard<std::mutex> lock(FLock);
    // Unlike MarkGone, this overwrites any earlier reason.
    FFailure = Reason;
}

void TChangeDirectory::TryCompleteLocked() {
    if (!FReadPending || FQueue.Empty() || !FPort) return;
    TChangeWrite written = FQueue.Write(FBuffer, FLength);
    // The read is over even with zero bytes (a loss mark, or Needed when the head record is larger
    // than FLength: a 2494-character name needs 12 + 4988 = 5000 bytes), so the reader must arm
    // again.
    FReadPending = false;
    if (FBytesReturned) *FBytesReturned = written.Bytes;
    FPort->Post(
        TChangePacket{true, true, FKey, written.Bytes, written.Loss, written.Needed, std::move(written.Kept)});
}
