#pragma once
// The change notification cycle behind a file system watcher: it keeps one directory read
// armed, takes what it brings, has the filled buffer decoded and reported in the main
// thread, and arms the next read, at most once a second (at dpImmediate: as soon as the
// read completes, buffer after buffer). Each cycle it also checks that
// the watched path still names the folder it holds, and reopens it when not: watching that
// fails is said once in the event log, retried every cycle, and said again when it resumes.
// The cycles of all watchers run on the one thread of the change pump (change_pump.h).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/component.h"
#include "watch/change_pump.h"
#include "platform/directory_change_source.h"
#include "platform/event_log.h"
#include "watch/change_types.h"

class TFileSystemWatcher;

// What a watcher and its cycle share beyond the cycle's life. Lock is taken around every
// handler call and around every call the watcher makes into its cycle; the pump marks
// ThreadGone under it before it destroys the cycle, so the watcher never reaches one that has ended,
// and deactivation waits for a handler call in progress. Re-entrant, so that a handler may
// itself change or stop its own watcher.
// Stopping is raised before a stop waits for Lock, so that a delivery does not start its
// next call in the gap between two calls.
//
// Pace carries what cuts the cycle's one-second pause short: a request to deliver
// everything at once (a stop must not lose what the system has reported) and a wake-up;
// PaceSignal tells whoever waits for such a delivery that it is done or that the cycle ended.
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

    // The watcher's OnChangesLost and OnFolderArrived; guarded by Lock.
    std::function<void(TFileSystemWatcher* Sender)> ChangesLost;
    std::function<void(TFileSystemWatcher* Sender, const std::string& Folder)> FolderArrived;

    // Set by the watcher: at dpImmediate the cycle hands on what it has taken in as soon
    // as it has it, with no one-second pause.
    std::atomic<TDeliveryPace> Pace{TDeliveryPace::dpSecond};

    // Set by the cycle while its folder cannot be watched: from the warning that says so
    // until watching resumes. Read by whoever reports the service's state.
    std::atomic<bool> NotWatching{false};
};

class TShellChangeThread : public TChangeCycle {
public:
    TShellChangeThread(TFileSystemWatcher* Watcher, const TFileDealMethod& ChangeEvent,
                       std::shared_ptr<TShellChangeLink> Link);
    ~TShellChangeThread() override;

    // Stores the options and reopens the directory with them. With Active false the
    // directory is only closed: nothing would be reported from a new one, and opening it
    // would rebuild the watches of its whole tree only to drop them again.
    void SetOptions(const std::string& Directory, const std::string& FileFilters, bool Active, bool WatchSubtree,
                    std::uint32_t NotifyMask);
    // Where the directories this cycle opens keep what they take in; each change is
    // handed on to it (HandedOn) once the handler has returned for it. From the next
    // opening on.
    void SetIntake(std::shared_ptr<TChangeIntake> Intake);
    // Marks the cycle over; the pump lets go of it (and of its folder) at its next pass.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Ends the current pause or read, so a cycle marked terminated ends at once, and one
    // asked to deliver everything does so at once.
    void WakeUp();

    TClock::time_point Step() override;
    bool Finished() const override { return Terminated(); }
    // Tells the watcher that its cycle has gone.
    void Finish() override;

private:
    using TChangeBuffer = std::vector<unsigned char>;

    enum class TReadOutcome { roNothing, roWakeUp, roDelivered };
    // The pause between two reads, then the read itself, which lasts until a change
    // comes or a second has passed.
    enum class TPhase { phPace, phRead };

    // Opens FDirectory and arms the first read. False when no read is armed; Reason then
    // says why, empty when nothing is wrong (a notify mask of 0).
    bool OpenDirectory(std::string* Reason = nullptr);
    bool ArmRead();
    // Runs in the main thread on the copy taken when the read completed, with the
    // directory and filter that were in force then. Kept holds the intake's number for
    // each record of the copy: a change is handed on to Intake once its handler call has
    // returned, and with the last one every record the rules dropped.
    void DeliverChanges(const TChangeBuffer& Copy, const std::string& Directory, const std::string& FilterText,
                        const std::vector<std::uint64_t>& Kept, TChangeIntake* Intake);
    // Closes the directory and its port; a completion still to come is of an old generation.
    void CloseDirectory();
    // One step of the cycle; Step adds the handling of a handler that raises.
    TClock::time_point Advance();
    // Makes sure the watched path still names the folder held open, or opens it.
    void CheckDirectory();
    void ReportFailure(const std::string& Directory, const std::string& Reason);
    // Takes one packet from the port, without waiting, and delivers what it brought.
    TReadOutcome ReadOnce();
    // Delivers everything the source holds, buffer after buffer, without the pace.
    void DeliverAllNow();
    // Delivers, buffer after buffer, what the source has taken in so far, at most
    // MaxBuffers of them; true when it stopped there with more to come.
    bool DeliverTakenIn(std::size_t MaxBuffers = SIZE_MAX);
    // One step at dpImmediate: the folder checked on the same round as at the one-second
    // pace, and whatever has come in delivered at once.
    TClock::time_point AdvanceImmediately(bool Woken);
    void WriteLossWarning(const std::string& Directory);
    // Main thread: tells the watcher's owner that changes may have gone unreported.
    void CallChangesLost();

    std::atomic<bool> FTerminated{false};
    TPhase FPhase = TPhase::phPace;
    TClock::time_point FPhaseEnds = TClock::now() + std::chrono::seconds(1);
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
    // ChangeBufferSize bytes, but for the one read after a record asked for more (Needed).
    TChangeBuffer FChangeBuffer = TChangeBuffer(ChangeBufferSize);
    std::uint32_t FReadSize = ChangeBufferSize;  // the size of the next read
    std::shared_ptr<TChangeIntake> FIntake;
    TFileSystemWatcher* FWatcher;
    // Counts the openings: a completion that arrives for an earlier one belongs to a
    // handle that has been replaced, whatever value the new handle happens to have.
    std::uint64_t FGeneration = 0;
    std::shared_ptr<TShellChangeLink> FLink;
    // Used by the pump's thread only: the reason written to the event log when the
    // folder could no longer be watched (empty while watching works), and whether the
    // folder has been watched at all.
    std::string FReportedFailure;
    bool FEverWatched = false;
    // An open of the folder failed since it was last watched (missing at the start, say);
    // guarded by FStateLock.
    bool FOpenFailed = false;
};
