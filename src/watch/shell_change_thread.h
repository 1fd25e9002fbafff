#pragma once
// The change notification thread behind a file system watcher: it keeps one directory
// read armed, waits for it, has the filled buffer decoded and reported in the main thread,
// and arms the next read, at most once a second. Each cycle it also checks that the
// watched path still names the folder it holds, and reopens it when not: watching that
// fails is said once in the event log, retried every cycle, and said again when it resumes.

#include <array>
#include <atomic>
#include <condition_variable>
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
//
// Pace carries what cuts the thread's one-second pause short: a request to deliver
// everything at once (a stop must not lose what the system has reported) and a wake-up.
struct TShellChangeLink {
    std::recursive_mutex Lock;
    bool ThreadGone = false;
    std::atomic<bool> Stopping{false};

    std::mutex PaceLock;
    std::condition_variable PaceSignal;
    std::uint64_t DeliveriesAsked = 0;  // guarded by PaceLock, as are the three below
    std::uint64_t DeliveriesDone = 0;
    bool WakeAsked = false;
    bool Ended = false;

    // The watcher's OnChangesLost; guarded by Lock.
    std::function<void(TFileSystemWatcher* Sender)> ChangesLost;
};

class TShellChangeThread : public TThread {
public:
    TShellChangeThread(TFileSystemWatcher* Watcher, const TFileDealMethod& ChangeEvent,
                       std::shared_ptr<TShellChangeLink> Link);
    ~TShellChangeThread() override;

    // Stores the options and reopens the directory with them.
    void SetOptions(const std::string& Directory, const std::string& FileFilters, bool Active, bool WatchSubtree,
                    std::uint32_t NotifyMask);
    // Ends the current pause or wait, so a thread marked terminated leaves without waiting
    // for a change, and one asked to deliver everything does so at once.
    void WakeUp();

protected:
    void Execute() override;

private:
    using TChangeBuffer = std::array<unsigned char, ChangeBufferSize>;

    enum class TReadOutcome { roNothing, roWakeUp, roDelivered };

    // Opens FDirectory and arms the first read. False when no read is armed; Reason then
    // says why, empty when nothing is wrong (a notify mask of 0).
    bool OpenDirectory(std::string* Reason = nullptr);
    bool ArmRead();
    // Runs in the main thread on the copy taken when the read completed, with the
    // directory and filter that were in force then.
    void DeliverChanges(const TChangeBuffer& Copy, const std::string& Directory, const std::string& FilterText);
    void Cycle();
    // The pause before a read: a second, or less when a delivery of everything is asked
    // (its number is returned; 0 for none) or the thread is woken.
    std::uint64_t WaitForPace();
    // Makes sure the watched path still names the folder held open, or opens it.
    void CheckDirectory();
    void ReportFailure(const std::string& Directory, const std::string& Reason);
    // One wait on the port, at most Timeout, and the delivery of what it brought.
    TReadOutcome ReadOnce(std::chrono::milliseconds Timeout);
    // Delivers everything the source holds, buffer after buffer, without the pace.
    void DeliverAllNow();
    void WriteLossWarning(TChangeLoss Loss, const std::string& Directory);
    // Main thread: tells the watcher's owner that changes may have gone unreported.
    void CallChangesLost();

    bool FActiveFlag = false;
    std::unique_ptr<TChangeDirectory> FDirectoryHandle;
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
    // Used by the notification thread only: the reason written to the event log when the
    // folder could no longer be watched (empty while watching works), and whether the
    // folder has been watched at all.
    std::string FReportedFailure;
    bool FEverWatched = false;
};

// Where the watchers write their event log entries; WriteEventLog unless a test looks on.
using TWatchEventLogWriter = std::function<void(TEventLogKind, const std::string&, const std::string&)>;
void SetWatchEventLogWriterForTesting(TWatchEventLogWriter Writer);
