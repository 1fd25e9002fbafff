#pragma once
// The change notification thread behind a file system watcher: it keeps one directory
// read armed, waits for it, has the filled buffer decoded and reported in the main thread,
// and arms the next read, at most once a second.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/component.h"
#include "framework/thread.h"
#include "platform/directory_change_source.h"
#include "platform/event_log.h"
#include "watch/change_types.h"

class TFileSystemWatcher;

// What a watcher and its thread share beyond the thread's life. Lock is taken around every
// handler call and around every call the watcher makes into its thread; the thread marks
// ThreadGone under it on its way out, so the watcher never reaches a thread that has ended,
// and deactivation waits for a handler call in progress. Re-entrant, so that a handler may
// itself change or stop its own watcher.
// Stopping is raised before a stop waits for Lock, so that a delivery does not start its
// next call in the gap between two calls.
struct TShellChangeLink {
    std::recursive_mutex Lock;
    bool ThreadGone = false;
    std::atomic<bool> Stopping{false};
};

class TShellChangeThread : public TThread {
public:
    TShellChangeThread(TFileSystemWatcher* Watcher, const TFileDealMethod& ChangeEvent,
                       std::shared_ptr<TShellChangeLink> Link);
    ~TShellChangeThread() override;

    // Stores the options and reopens the directory with them.
    void SetOptions(const std::string& Directory, const std::string& FileFilters, bool Active, bool WatchSubtree,
                    std::uint32_t NotifyMask);
    // Ends the current wait, so a thread marked terminated leaves without waiting for a change.
    void WakeUp();

protected:
    void Execute() override;

private:
    using TChangeBuffer = std::array<unsigned char, ChangeBufferSize>;

    bool OpenDirectory();
    bool ArmRead();
    // Runs in the main thread on the copy taken when the read completed, with the
    // directory and filter that were in force then.
    void DeliverChanges(const TChangeBuffer& Copy, const std::string& Directory, const std::string& FilterText);
    void Cycle();

    bool FActiveFlag = false;
    std::unique_ptr<TChangeDirectory> FDirectoryHandle;
    // A directory that could not be opened for a reason other than its absence counts as
    // held: it is not retried until the options are set again.
    bool FDirectoryFailed = false;
    std::recursive_mutex FStateLock;
    TFileDealMethod FChangeEvent;
    std::string FDirectory;
    std::string FFilterText;
    bool FSubtreeFlag = false;
    std::shared_ptr<TChangePort> FCompletionPort;
    TChangeReadRecord FOverlapped;
    std::uint32_t FNotifyMask = 0;
    std::uint32_t FBytesReturned = 0;
    alignas(4) TChangeBuffer FChangeBuffer{};
    TFileSystemWatcher* FWatcher;
    // Counts the openings: a completion that arrives for an earlier one belongs to a
    // handle that has been replaced, whatever value the new handle happens to have.
    std::uint64_t FGeneration = 0;
    std::shared_ptr<TShellChangeLink> FLink;
};

// Where the watchers write their event log entries; WriteEventLog unless a test looks on.
using TWatchEventLogWriter = std::function<void(TEventLogKind, const std::string&, const std::string&)>;
void SetWatchEventLogWriterForTesting(TWatchEventLogWriter Writer);
