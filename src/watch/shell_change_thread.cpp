// The change notification thread: one armed directory read, one wait per second, the
// filled buffer decoded and reported in the main thread.
#include "watch/shell_change_thread.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "framework/application.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "watch/change_records.h"
#include "watch/file_system_watcher.h"

namespace {

std::mutex& WriterLock() {
    static std::mutex lock;
    return lock;
}

TWatchEventLogWriter& Writer() {
    static TWatchEventLogWriter writer;
    return writer;
}

void WriteWatchEventLog(TEventLogKind Kind, const std::string& Message) {
    TWatchEventLogWriter writer;
    {
        std::lock_guard<std::mutex> lock(WriterLock());
        writer = Writer();
    }
    if (writer) {
        writer(Kind, ServiceNameText, Message);
    } else {
        WriteEventLog(Kind, ServiceNameText, Message);
    }
}

}  // namespace

void SetWatchEventLogWriterForTesting(TWatchEventLogWriter Writer_) {
    std::lock_guard<std::mutex> lock(WriterLock());
    Writer() = std::move(Writer_);
}

TShellChangeThread::TShellChangeThread(TFileSystemWatcher* Watcher, const TFileDealMethod& ChangeEvent,
                                       std::shared_ptr<TShellChangeLink> Link)
    : TThread(true), FChangeEvent(ChangeEvent), FWatcher(Watcher), FLink(std::move(Link)) {
    SetFreeOnTerminate(true);
}

TShellChangeThread::~TShellChangeThread() {
    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    FDirectoryHandle.reset();
    FCompletionPort.reset();
}

void TShellChangeThread::SetOptions(const std::string& Directory, const std::string& FileFilters, bool Active,
                                    bool WatchSubtree, std::uint32_t NotifyMask) {
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        FSubtreeFlag = WatchSubtree;
        FNotifyMask = NotifyMask;
        FDirectory = IncludeTrailingPathDelimiter(Directory);
        FFilterText = FileFilters;
        FActiveFlag = Active;
    }
    OpenDirectory();
}

void TShellChangeThread::WakeUp() {
    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    if (FCompletionPort) FCompletionPort->PostWakeUp();
}

bool TShellChangeThread::OpenDirectory() {
    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    // Closing ends the pending read; its completion carries an old generation and is
    // dropped. The wake-up sends a waiting thread round its loop to the new handles; the
    // old port itself goes once that thread has let go of it.
    FDirectoryHandle.reset();
    FDirectoryFailed = false;
    if (FCompletionPort) FCompletionPort->PostWakeUp();
    FCompletionPort.reset();
    ++FGeneration;

    TDirectoryOpenStatus status = OpenChangeDirectory(FDirectory, FDirectoryHandle);
    if (status == TDirectoryOpenStatus::dosMissing) return false;
    FDirectoryFailed = status == TDirectoryOpenStatus::dosFailed;
    FCompletionPort = CreateChangePort(FDirectoryHandle.get(), Handle());
    return ArmRead();
}

bool TShellChangeThread::ArmRead() {
    FBytesReturned = 0;
    FChangeBuffer.fill(0);
    if (!FDirectoryHandle) return false;
    return FDirectoryHandle->ReadChanges(FChangeBuffer.data(), static_cast<std::uint32_t>(FChangeBuffer.size()),
                                         FSubtreeFlag, FNotifyMask, &FBytesReturned, &FOverlapped);
}

void TShellChangeThread::Execute() {
    // However the thread ends, the watcher must learn that it is gone before the object is.
    struct TGoneMark {
        TShellChangeLink& Link;
        ~TGoneMark() {
            std::lock_guard<std::recursive_mutex> lock(Link.Lock);
            Link.ThreadGone = true;
        }
    } gone{*FLink};

    try {
        while (!Terminated()) Cycle();
    } catch (const std::exception& e) {
        // A handler that raises ends watching; the administrator must hear of it.
        std::string directory;
        {
            std::lock_guard<std::recursive_mutex> lock(FStateLock);
            directory = FDirectory;
        }
        WriteWatchEventLog(TEventLogKind::elError,
                           "Watching of \"" + directory + "\" stopped: the change handler failed: " + e.what());
    } catch (...) {
        std::string directory;
        {
            std::lock_guard<std::recursive_mutex> lock(FStateLock);
            directory = FDirectory;
        }
        WriteWatchEventLog(TEventLogKind::elError,
                           "Watching of \"" + directory + "\" stopped: the change handler failed: unknown error");
    }
}

void TShellChangeThread::Cycle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (Terminated()) return;

    std::string directory;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        directory = FDirectory;
    }
    if (!DirectoryExists(directory)) return;

    std::shared_ptr<TChangePort> port;
    std::uint64_t generation;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        if (!FDirectoryHandle && !FDirectoryFailed) OpenDirectory();
        if (!FDirectoryHandle && !FDirectoryFailed) return;
        port = FCompletionPort;
        generation = FGeneration;
    }
    if (!port) return;

    TChangePacket packet = port->Wait();
    if (!packet.Dequeued || packet.Key == 0) return;

    TChangeBuffer copy;
    std::string filterText;
    bool active;
    {
        std::lock_guard<std::recursive_mutex> lock(FStateLock);
        // The ended read of a handle that has since been replaced: the new one already
        // has its read, so nothing is delivered and nothing armed.
        if (generation != FGeneration) return;
        copy = FChangeBuffer;
        FChangeBuffer.fill(0);
        directory = FDirectory;
        filterText = FFilterText;
        active = FActiveFlag;
    }
    if (packet.Succeeded && packet.Bytes == 0 && active) {
        WriteWatchEventLog(TEventLogKind::elWarning,
                           "Changes in \"" + directory + "\" were lost: more happened at once than the system could hold");
    }

    Synchronize([&] { DeliverChanges(copy, directory, filterText); });

    std::lock_guard<std::recursive_mutex> lock(FStateLock);
    // Options set during the delivery have reopened the directory and armed its read.
    if (generation == FGeneration) ArmRead();
}

void TShellChangeThread::DeliverChanges(const TChangeBuffer& Copy, const std::string& Directory,
                                        const std::string& FilterText) {
    for (const TReportedChange& change : SelectChanges(Copy.data(), Copy.size(), Directory, FilterText)) {
        if (FLink->Stopping) return;
        // Held around the call: deactivation hands over active = false under the same
        // lock, so once it returns no call is running and none starts.
        std::lock_guard<std::recursive_mutex> delivery(FLink->Lock);
        bool active;
        {
            std::lock_guard<std::recursive_mutex> lock(FStateLock);
            active = FActiveFlag;
        }
        if (!active || FLink->Stopping || !FChangeEvent.Assigned()) return;
        FChangeEvent(FWatcher, change.FileOperation, change.NewFileName,
                     change.OldFileName);
    }
}
