// The change notification cycle: one armed directory read, one read per second, the
// filled buffer decoded and reported in the main thread.
#include "watch/shell_change_thread.h"

#include <chrono>
#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "framework/application.h"
#include "framework/main_loop.h"
#include "platform/file_access.h"
#include "platform/paths.h"
#include "watch/change_records.h"
#include "watch/file_system_watcher.h"
#include "watch/unrepresentable_names.h"

namespace {

void WriteWatchEventLog(TEventLogKind Kind, const std::string& Message) {
    WriteEventLog(Kind, TEventLogCategory::ecWatching, ServiceNameText, Message);
}

}  // namespace

TShellChangeThread::TShellChangeThread(TFileSystemWatcher* Watcher, const TFileDealMethod& ChangeEvent,
                                       std::shared_ptr<TShellChangeLink> Link)
    : FChangeEvent(ChangeEvent), FWatcher(Watcher), FLink(std::move(Link)) {}

TShellChangeThread::~TShellChangeThread() {
    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    FDirectoryHandle.reset();
    FCompletionPort.reset();
}

void TShellChangeThread::SetOptions(const std::string& Directory, const std::string& FileFilters, bool Active,
                                    bool WatchSubtree, std::uint32_t NotifyMask) {
    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    FSubtreeFlag = WatchSubtree;
    FNotifyMask = NotifyMask;
    // No folder stays no folder: with a delimiter added it would name a root.
    FDirectory = Directory.empty() ? Directory : IncludeTrailingPathDelimiter(Directory);
    FFilterText = FileFilters;
    FActiveFlag = Active;
    if (!Active) {
        // What the closed directory had taken in and not handed on stays with its intake.
        CloseDirectory();
        return;
    }
    OpenDirectory();
}

void TShellChangeThread::SetIntake(std::shared_ptr<TChangeIntake> Intake) {
    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    FIntake = std::move(Intake);
}

void TShellChangeThread::CloseDirectory() {
    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    FDirectoryHandle.reset();
    FCompletionPort.reset();
    ++FGeneration;
}

void TShellChangeThread::WakeUp() {
    {
        std::lock_guard<std::mutex> pace(FLink->PaceLock);
        FLink->WakeAsked = true;
    }
    TChangePump::Instance().Wake();
}

bool TShellChangeThread::OpenDirectory(std::string* Reason) {
    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    // Closing ends the pending read; its completion carries an old generation and is
    // dropped.
    CloseDirectory();

    std::string why;
    TDirectoryOpenStatus status = TDirectoryOpenStatus::dosMissing;
    if (FDirectory.empty()) {
        why = "no folder is set";
    } else {
        status = OpenWatchedDirectory(FDirectory, FDirectoryHandle, &why);
    }
    if (status != TDirectoryOpenStatus::dosOpened) {
        FOpenFailed = true;
        if (Reason) *Reason = why;
        return false;
    }
    // Before the first read starts the watching: nothing is taken in unkept.
    if (FIntake) FDirectoryHandle->SetIntake(FIntake);
    // Any value other than 0 will do as the key: completions are told apart by generation.
    FCompletionPort = CreateChangePort(FDirectoryHandle.get(), reinterpret_cast<std::uintptr_t>(this));
    FCompletionPort->SetOnPosted([] { TChangePump::Instance().Wake(); });
    if (ArmRead()) return true;
    why = FDirectoryHandle->Failure();
    if (!why.empty()) {
        // Not watchable after all (a system limit, or replaced meanwhile): nothing is
        // held, so the next cycle tries again.
        CloseDirectory();
    }
    if (Reason) *Reason = why;
    return false;
}

bool TShellChangeThread::ArmRead() {
    FBytesReturned = 0;
    FChangeBuffer.assign(FReadSize, 0);
    FReadSize = ChangeBufferSize;
    if (!FDirectoryHandle) return false;
    return FDirectoryHandle->ReadChanges(FChangeBuffer.data(), static_cast<std::uint32_t>(FChangeBuffer.size()),
                                         FSubtreeFlag, FNotifyMask, &FBytesReturned, &FOverlapped);
}

void TShellChangeThread::Finish() {
    {
        std::lock_guard<std::recursive_mutex> lock(FLink->Lock);
        FLink->ThreadGone = true;
    }
    {
        std::lock_guard<std::mutex> pace(FLink->PaceLock);
        FLink->Ended = true;
    }
    FLink->PaceSignal.notify_all();
}

TClock::time_point TShellChangeThread::Step() {
    std::string failure;
    try {
        return Advance();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // A handler that raises ends watching; the administrator must hear of it.
    std::string directory;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        directory = FDirectory;
    }
    WriteWatchEventLog(TEventLogKind::elError,
                       "Watching of \"" + directory + "\" stopped: the change handler failed: " + failure);
    Terminate();
    return TClock::now();
}

TClock::time_point TShellChangeThread::Advance() {
    std::uint64_t delivery = 0;
    bool woken;
    {
        std::lock_guard<std::mutex> pace(FLink->PaceLock);
        if (FLink->DeliveriesAsked > FLink->DeliveriesDone) delivery = FLink->DeliveriesAsked;
        woken = FLink->WakeAsked;
        FLink->WakeAsked = false;
    }
    if (Terminated()) return TClock::now();
    if (delivery == 0 && FLink->Pace.load() == TDeliveryPace::dpImmediate) return AdvanceImmediately(woken);
    if (FPhase == TPhase::phRead && TClock::now() >= FPhaseEnds && !woken) {
        // The read ended without a change; the pause that follows it began then.
        FPhase = TPhase::phPace;
        FPhaseEnds += std::chrono::seconds(1);
    }
    if (delivery != 0) {
        CheckDirectory();
        DeliverAllNow();
        {
            std::lock_guard<std::mutex> pace(FLink->PaceLock);
            if (FLink->DeliveriesDone < delivery) FLink->DeliveriesDone = delivery;
        }
        FLink->PaceSignal.notify_all();
        FPhase = TPhase::phPace;
        FPhaseEnds = TClock::now() + std::chrono::seconds(1);
        return FPhaseEnds;
    }
    if (FPhase == TPhase::phPace) {
        if (TClock::now() < FPhaseEnds && !woken) return FPhaseEnds;
        // The read phase is timed, so that the folder is checked again even when nothing
        // happens in it.
        CheckDirectory();
        FPhase = TPhase::phRead;
        FPhaseEnds = TClock::now() + std::chrono::seconds(1);
    } else if (woken) {
        CheckDirectory();
        FPhaseEnds = TClock::now() + std::chrono::seconds(1);
    }
    TReadOutcome outcome;
    do {
        if (Terminated()) return TClock::now();
        outcome = ReadOnce();
    } while (outcome == TReadOutcome::roWakeUp);
    if (outcome == TReadOutcome::roDelivered) {
        FPhase = TPhase::phPace;
        FPhaseEnds = TClock::now() + std::chrono::seconds(1);
        return FPhaseEnds;
    }
    // A change wakes the pump; without one, nothing is due before the pause after this
    // read has ended, so an idle watcher costs one step every two seconds.
    return FPhaseEnds + std::chrono::seconds(1);
}

TClock::time_point TShellChangeThread::AdvanceImmediately(bool Woken) {
    // The two seconds of a pause and a read at the one-second pace: an idle watcher costs
    // what it does there, one step every two seconds, and a folder that comes or goes is
    // noticed as soon.
    if (Woken || TClock::now() >= FPhaseEnds) {
        CheckDirectory();
        FPhaseEnds = TClock::now() + std::chrono::seconds(2);
    }
    // A change wakes the pump, which steps this cycle again at once. A flood into one
    // folder gives way to the other watchers' steps every few buffers.
    constexpr std::size_t BuffersPerStep = 16;
    if (DeliverTakenIn(BuffersPerStep)) return TClock::now();
    return FPhaseEnds;
}

void TShellChangeThread::ReportFailure(const std::string& Directory, const std::string& Reason) {
    // One warning for one stretch of not watching, whatever its reasons turn out to be on
    // the way (removed, then missing).
    if (!FReportedFailure.empty() || Reason.empty()) return;
    FReportedFailure = Reason;
    FLink->NotWatching = true;
    WriteWatchEventLog(TEventLogKind::elWarning, "Watching of \"" + Directory + "\" is not possible: " + Reason +
                                                     ". It is tried again every second.");
}

void TShellChangeThread::CheckDirectory() {
    std::string directory;
    bool active;
    bool held;
    TFolderIdentity heldIdentity;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        directory = FDirectory;
        active = FActiveFlag;
        held = FDirectoryHandle != nullptr;
        if (held) heldIdentity = FDirectoryHandle->Identity();
    }
    if (!active) return;

    std::string reason;
    if (held) {
        TFolderIdentity now;
        bool named = FolderIdentityOf(directory, now, reason);
        std::vector<std::string> warnings;
        std::string gone;
        {
            std::lock_guard<std::recursive_mutex> lock(FStateLock);
            if (FDirectoryHandle) {
                warnings = FDirectoryHandle->TakeWarnings();
                if (FDirectoryHandle->Gone()) gone = FDirectoryHandle->Failure();
                // Held open, a removed folder would stay pending its deletion for good.
                if (gone.empty() && FDirectoryHandle->DeletePending()) gone = "it was removed";
            }
        }
        for (const std::string& warning : warnings) WriteWatchEventLog(TEventLogKind::elWarning, warning);
        if (named && now == heldIdentity && gone.empty()) {
            FEverWatched = true;
            return;
        }
        // The path no longer names the folder held open: nothing more is reported from
        // that one, it is said once, and the path is opened afresh below.
        if (!gone.empty()) {
            reason = gone;
        } else if (named) {
            reason = "it was replaced by another folder";
        }
        CloseDirectory();
        ReportFailure(directory, reason);
    }

    std::string why;
    bool armed = OpenDirectory(&why);
    bool holding;
    bool failedBefore;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        holding = FDirectoryHandle != nullptr;
        failedBefore = FOpenFailed;
        if (holding) FOpenFailed = false;
    }
    if (!armed && !holding) {
        ReportFailure(directory, why.empty() ? "it cannot be opened" : why);
        return;
    }
    // A folder that could not be watched at first (missing at the start, say) may have
    // arrived with files in it: no change reports those either.
    bool gap = FEverWatched || failedBefore;
    if (!FReportedFailure.empty()) {
        WriteWatchEventLog(TEventLogKind::elInformation,
                           "Watching of \"" + directory + "\" " + (FEverWatched ? "resumed" : "began") + ".");
    }
    FReportedFailure.clear();
    FLink->NotWatching = false;
    FEverWatched = true;
    // Whatever happened in the folder while it was not watched was not reported.
    if (gap) SynchronizeCall([this] { CallChangesLost(); });
}

TShellChangeThread::TReadOutcome TShellChangeThread::ReadOnce() {
    std::shared_ptr<TChangePort> port;
    std::uint64_t generation;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        if (!FDirectoryHandle) return TReadOutcome::roNothing;
        port = FCompletionPort;
        generation = FGeneration;
    }
    if (!port) return TReadOutcome::roNothing;

    TChangePacket packet = port->Wait(std::chrono::milliseconds(0));
    if (!packet.Dequeued) return TReadOutcome::roNothing;
    if (packet.Key == 0) return TReadOutcome::roWakeUp;

    TChangeBuffer copy;
    std::string directory;
    std::string filterText;
    bool active;
    std::shared_ptr<TChangeIntake> intake;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        // The ended read of a handle that has since been replaced: the new one already
        // has its read, so nothing is delivered and nothing armed.
        if (generation != FGeneration) return TReadOutcome::roWakeUp;
        if (packet.Succeeded && packet.Needed != 0) {
            // A record larger than the buffer: it is read again, alone, into a buffer of
            // its own size, and delivered in the next step of this same read.
            FReadSize = packet.Needed;
            ArmRead();
            return TReadOutcome::roWakeUp;
        }
        copy = FChangeBuffer;
        std::fill(FChangeBuffer.begin(), FChangeBuffer.end(), 0);
        directory = FDirectory;
        filterText = FFilterText;
        active = FActiveFlag;
        intake = FIntake;
    }
    bool lost = packet.Succeeded && packet.Bytes == 0 && active;
    if (lost) WriteLossWarning(directory);

    SynchronizeCall([&] {
        DeliverChanges(copy, directory, filterText, packet.Kept, intake.get());
        if (lost) CallChangesLost();
    });

    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    // Options set during the delivery have reopened the directory and armed its read.
    if (generation == FGeneration) ArmRead();
    return TReadOutcome::roDelivered;
}

void TShellChangeThread::DeliverAllNow() {
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        if (FDirectoryHandle) FDirectoryHandle->TakeInNow();
    }
    DeliverTakenIn();
}

bool TShellChangeThread::DeliverTakenIn(std::size_t MaxBuffers) {
    // Each read that finds records completes as it is armed, so the port is never empty
    // while the source holds anything.
    std::size_t delivered = 0;
    while (!Terminated()) {
        const TReadOutcome outcome = ReadOnce();
        if (outcome == TReadOutcome::roNothing) return false;
        if (outcome == TReadOutcome::roDelivered && ++delivered >= MaxBuffers) return true;
    }
    return false;
}

void TShellChangeThread::WriteLossWarning(const std::string& Directory) {
    WriteWatchEventLog(TEventLogKind::elWarning,
                       "Changes in \"" + Directory + "\" were lost: more happened at once than the system could hold");
}

void TShellChangeThread::CallChangesLost() {
    if (FLink->Stopping) return;
    std::lock_guard<std::recursive_mutex> delivery(FLink->Lock);
    if (!FLink->ChangesLost) return;
    bool active;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        active = FActiveFlag;
    }
    if (!active || FLink->Stopping) return;
    FLink->ChangesLost(FWatcher);
}

void TShellChangeThread::DeliverChanges(const TChangeBuffer& Copy, const std::string& Directory,
                                        const std::string& FilterText, const std::vector<std::uint64_t>& Kept,
                                        TChangeIntake* Intake) {
    bool subtree;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        subtree = FSubtreeFlag;
    }
    {
        std::lock_guard<std::recursive_mutex> delivery(FLink->Lock);
        subtree = subtree && FLink->FolderArrived != nullptr;
    }
    // The records before this one are handed on: delivered, or dropped as repeats or by
    // the extension filter. What a stop or a failing handler leaves undelivered stays kept.
    std::size_t handed = 0;
    auto handOnThrough = [&](std::size_t End) {
        for (; handed < End && handed < Kept.size(); ++handed) {
            if (Intake && Kept[handed] != 0) Intake->HandedOn(Kept[handed]);
        }
    };
    std::vector<std::string> unrepresentable;
    // Every change, for the folders among them; the extension filter is applied here.
    const std::vector<TReportedChange> changes =
        SelectChanges(Copy.data(), Copy.size(), Directory, std::string(), &unrepresentable);
    for (const std::string& name : unrepresentable) {
        std::string warning = UnrepresentableNameWarning(Directory, name);
        if (!warning.empty()) WriteWatchEventLog(TEventLogKind::elWarning, warning);
    }
    for (const TReportedChange& change : changes) {
        if (FLink->Stopping) return;
        const std::string relative = change.NewFileName.substr(Directory.size());
        const bool passes = ExtensionPasses(relative, FilterText);
        const bool folder = subtree && change.FileOperation == foAdded && IsFolderBeneath(Directory, change.NewFileName);
        if (!passes && !folder) continue;
        // Held around the call: deactivation hands over active = false under the same
        // lock, so once it returns no call is running and none starts, and every change
        // delivered has been handed on.
        std::lock_guard<std::recursive_mutex> delivery(FLink->Lock);
        bool active;
        {
            std::lock_guard<std::recursive_mutex> lock(FStateLock);
            active = FActiveFlag;
        }
        if (!active || FLink->Stopping || !FChangeEvent.Assigned()) return;
        if (passes) FChangeEvent(FWatcher, change.FileOperation, change.NewFileName, change.OldFileName);
        if (folder && FLink->FolderArrived && !FLink->Stopping) FLink->FolderArrived(FWatcher, change.NewFileName);
        handOnThrough(change.Record + 1);
    }
    std::lock_guard<std::recursive_mutex> delivery(FLink->Lock);
    if (!FLink->Stopping) handOnThrough(Kept.size());
}
