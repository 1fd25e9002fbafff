// The file system watcher component: holds the options, starts and stops its one
// notification cycle, and hands it every option change.
#include "watch/file_system_watcher.h"

#include "framework/main_loop.h"
#include "platform/ascii_text.h"
#include "platform/clock.h"
#include "watch/change_records.h"

TFileSystemWatcher::TFileSystemWatcher(TComponent* AOwner)
    : TComponent(AOwner) {}

TFileSystemWatcher::~TFileSystemWatcher() { StopThread(); }

// Turning off, ApplyOptions first sends the inactive options to the running cycle and marks it
// stopping. Turning on, there is no cycle yet, so StartThread hands over the options instead.
void TFileSystemWatcher::SetActived(bool Value) {
    if (Value == FActiveFlag) return;
    FActiveFlag = Value;
    ApplyOptions();
    if (FActiveFlag) {
        StartThread();
    } else {
        StopThread();
    }
}

void TFileSystemWatcher::SetWatchedDir(const std::string& Value) {
    // A change only in ASCII letter case is ignored, and the old spelling is kept.
    if (SameTextAscii(Value, FDirectoryText)) return;
    FDirectoryText = Value;
    ApplyOptions();
}

void TFileSystemWatcher::SetFileFilters(const std::string& Value) {
    if (SameTextAscii(Value, FFilterText)) return;
    FFilterText = Value;
    ApplyOptions();
}

void TFileSystemWatcher::SetWatchSubTree(bool Value) {
    if (Value == FSubtreeFlag) return;
    FSubtreeFlag = Value;
    ApplyOptions();
}

void TFileSystemWatcher::SetNotifyFilters(TNotifyFilters Value) {
    if (Value == FNotifySet) return;
    FNotifySet = Value;
    ApplyOptions();
}

// With a handler and the active flag set, StartThread replaces any running cycle with one bound to
// the new handler. Otherwise the cycle is stopped.
void TFileSystemWatcher::SetOnChange(const TFileDealMethod& Value) {
    FChangeHandler = Value;
    if (FChangeHandler.Assigned() && FActiveFlag) {
        StartThread();
    } else {
        StopThread();
    }
    ApplyOptions();
}

void TFileSystemWatcher::SetDeliveryPace(TDeliveryPace Value) {
    if (Value == FPace) return;
    FPace = Value;
    // Without a cycle the pace is only stored, and StartThread copies it into the new link.
    if (FThread == nullptr) return;
    // The local copy keeps the link, and the mutex locked below, alive even if ThreadRuns resets
    // FLink while the lock is held.
    std::shared_ptr<TShellChangeLink> link = FLink;
    std::lock_guard<std::recursive_mutex> lock(link->Lock);
    if (!ThreadRuns()) return;
    link->Pace = FPace;
    // A cycle in its pause takes the new pace now, not after it.
    FThread->WakeUp();
}

void TFileSystemWatcher::SetOnChangesLost(const TChangesLostMethod& Value) {
    FChangesLost = Value;
    if (FThread == nullptr) return;
    std::shared_ptr<TShellChangeLink> link = FLink;
    std::lock_guard<std::recursive_mutex> lock(link->Lock);
    link->ChangesLost = FChangesLost;
}

void TFileSystemWatcher::SetOnFolderArrived(const TFolderArrivedMethod& Value) {
    FFolderArrived = Value;
    if (FThread == nullptr) return;
    std::shared_ptr<TShellChangeLink> link = FLink;
    std::lock_guard<std::recursive_mutex> lock(link->Lock);
    link->FolderArrived = FFolderArrived;
}

void TFileSystemWatcher::SetIntake(std::shared_ptr<TChangeIntake> Value) {
    FIntake = std::move(Value);
    if (FThread == nullptr) return;
    std::shared_ptr<TShellChangeLink> link = FLink;
    std::lock_guard<std::recursive_mutex> lock(link->Lock);
    if (ThreadRuns()) FThread->SetIntake(FIntake);
}

void TFileSystemWatcher::BeginDeliverPending() {
    // Zero means nothing was asked, so EndDeliverPending returns true at once.
    FDeliveryAsked = 0;
    if (FThread == nullptr) return;
    std::shared_ptr<TShellChangeLink> link = FLink;
    std::lock_guard<std::recursive_mutex> lock(link->Lock);
    if (!ThreadRuns()) return;
    {
        std::lock_guard<std::mutex> pace(link->PaceLock);
        // A ticket: the request counts as done once DeliveriesDone reaches it. For example, after
        // two requests the ticket is 2, and a single delivery is not enough.
        FDeliveryAsked = ++link->DeliveriesAsked;
    }
    FThread->WakeUp();
}

bool TFileSystemWatcher::EndDeliverPending(std::chrono::milliseconds Timeout) {
    if (FDeliveryAsked == 0 || !FLink) return true;
    std::shared_ptr<TShellChangeLink> link = FLink;
    auto done = [&] { return link->DeliveriesDone >= FDeliveryAsked || link->Ended; };
    const TClock::time_point deadline = TClock::now() + Timeout;
    // Waiting on the signal here would block the deliveries queued for the main thread. So this
    // loop polls, and between checks CheckSynchronize(10) lets those deliveries run.
    if (IsMainThread()) {
        // The deliveries themselves need the main thread.
        for (;;) {
            {
                std::lock_guard<std::mutex> pace(link->PaceLock);
                if (done()) return true;
            }
            if (TClock::now() >= deadline) return false;
            CheckSynchronize(10);
        }
    }
    std::unique_lock<std::mutex> pace(link->PaceLock);
    // Off the main thread, a plain wait until the ticket is met, the link ends or the deadline
    // passes.
    return WaitUntil(link->PaceSignal, pace, deadline, done);
}

std::uint32_t TFileSystemWatcher::GetNotifyMask() const { return NotifyMaskOf(FNotifySet); }

bool TFileSystemWatcher::ThreadRuns() {
    if (FThread == nullptr) return false;
    if (FLink->ThreadGone) {
        // It ended on its own (its handler raised) and the pump has let go of it.
        FThread = nullptr;
        FLink.reset();
        return false;
    }
    return true;
}

void TFileSystemWatcher::ApplyOptions() {
    if (FThread == nullptr) return;
    std::shared_ptr<TShellChangeLink> link = FLink;
    // Set before the lock is taken, since a step of the cycle may be holding that lock.
    if (!FActiveFlag) link->Stopping = true;
    std::lock_guard<std::recursive_mutex> lock(link->Lock);
    if (!ThreadRuns()) return;
    FThread->SetOptions(FDirectoryText, FFilterText, FActiveFlag, FSubtreeFlag, GetNotifyMask());
}

void TFileSystemWatcher::StartThread() {
    // Without a handler no cycle runs, even when the watcher is active.
    if (!FChangeHandler.Assigned()) return;
    if (FThread != nullptr) StopThread();
    // A fresh link per cycle, so flags and counters of a stopped cycle never reach its successor.
    FLink = std::make_shared<TShellChangeLink>();
    FLink->ChangesLost = FChangesLost;
    FLink->FolderArrived = FFolderArrived;
    FLink->Pace = FPace;
    auto cycle = std::make_unique<TShellChangeThread>(this, FChangeHandler, FLink);
    cycle->SetIntake(FIntake);
    cycle->SetOptions(FDirectoryText, FFilterText, FActiveFlag, FSubtreeFlag, GetNotifyMask());
    // The pump owns the cycle from here; the link tells when it has let go of it.
    FThread = cycle.get();
    TChangePump::Instance().Add(std::move(cycle));
}

void TFileSystemWatcher::StopThread() {
    if (FThread == nullptr) return;
    std::shared_ptr<TShellChangeLink> link = FLink;
    link->Stopping = true;
    std::lock_guard<std::recursive_mutex> lock(link->Lock);
    if (ThreadRuns()) {
        // A still-active cycle is first told to stop watching, then terminated.
        if (FActiveFlag) FThread->SetOptions(FDirectoryText, FFilterText, false, FSubtreeFlag, GetNotifyMask());
        FThread->Terminate();
        // Without this a cycle in its pause would keep the directory open until its
        // next step.
        FThread->WakeUp();
    }
    // The watcher forgets the cycle even if it had already ended, and the pump destroys it once it
    // is finished.
    FThread = nullptr;
    FLink.reset();
}
