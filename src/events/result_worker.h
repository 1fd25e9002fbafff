#pragma once
// The result queue and the single worker thread that performs every action: program
// start, daily log line, delete. Results are handled in arrival order, one per 10 ms pass
// at most; a result whose file is busy, or out of reach for a passing reason, is set aside
// and tested again every 50 ms while the results behind it go on, except later changes of
// the same file, which keep their order behind it. A delete that fails for a passing
// reason is tried again the same way. A result whose delete waits for its program is set aside the same way until
// the program has ended, so a program that takes long (or never ends) holds up only the
// later changes of its own file. Every queued result is in the queue journal until it has
// been handled, its delete included.
//
// The worker sleeps while there is nothing to do: it wakes for a new result, for the next
// test of a busy file, and for the stop.
//
// Program slots (SetProgramSlots, 0 by default): with N of them the worker hands each
// change, from the look at its file to the end of its program, to one of N slot threads,
// so slow starts and slow programs overlap, and at most N programs it started run at any
// time, whatever floods in. A change of an entry that does not delete is finished (its
// journal entry done) once its program has started, but its slot, and the later changes
// of its file, wait for the program's end, at most ProgramTimeoutSeconds. The changes of
// one file still never overlap and keep their order; the changes of different files may
// finish out of their arrival order, and the journal marks each done on its own.
//
// The pace (SetDeliveryPace): at dpSecond one change is taken per 10 ms pass; at
// dpImmediate the next change is taken as soon as it is ready (and, with slots, as many
// as there are free slots).

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "events/journal.h"
#include "events/result_actions.h"
#include "events/watch_result.h"
#include "platform/file_system.h"
#include "framework/thread.h"
#include "platform/local_time.h"

class TVeltraneClass;

class TWatchResultThread : public TThread {
public:
    // The five-minute limit of one wait on behalf of a change.
    static constexpr unsigned DefaultReadyTimeoutSeconds = 300;
    // A file busy for this long in all (the three five-minute waits the worker once made)
    // is given up with a warning.
    static constexpr unsigned DefaultBusyLimitSeconds = 900;
    // How often a busy file is tested again.
    static constexpr unsigned BusyRetestMs = 50;
    // The one-second pace's: one pass of the loop, at most one result handled, per this many ms.
    static constexpr unsigned PassMs = 10;
    // How long a stop goes on handling what is ready. What is left then, and every busy
    // file, stays in the journal for the next start.
    static constexpr unsigned DefaultStopDrainSeconds = 5;
    // The longest a stop can take: the drain, the programs deletes (or slots) wait for
    // (each is waited for up to five minutes from its start, and none starts after the
    // drain, so all of them within five minutes of its end), and room for the watchers'
    // last deliveries.
    static constexpr unsigned LongestStopSeconds = DefaultStopDrainSeconds + DefaultReadyTimeoutSeconds + 25;

    // Starts at once. Without a journal (tests of the loop alone) nothing outlives the process.
    explicit TWatchResultThread(std::unique_ptr<TQueueJournal> Journal = nullptr);
    // Stops (see BeginStop), waits for the thread, then closes the journal.
    ~TWatchResultThread() override;

    // Journals one change and queues it. DefinitionIndex is the definition's position in
    // set.ini, which the journal keeps with its WatcherPath. A new file that a catch-up
    // scan has queued for the same entry, and whose handling has not begun, is not queued
    // twice: that change will find whatever file carries the name when it is handled.
    void AddResult(std::shared_ptr<const TVeltraneClass> Definition, std::uint32_t DefinitionIndex,
                   TFileOperation FileOperation, const std::string& NewFileName, const std::string& OldFileName);
    // Queues, as added and in the order given, each of Files that has no change queued, set
    // aside or in handling for the same entry (its position and folder, whichever
    // definition object holds them: a reload makes new ones), and that was not kept by this
    // run after its handling (its program failed, say) and has not been written since;
    // returns how many were queued. Used by the catch-up and the sweep.
    std::size_t AddCatchUpResults(const std::shared_ptr<const TVeltraneClass>& Definition,
                                  std::uint32_t DefinitionIndex, const std::vector<TFolderFile>& Files);
    // Queues an entry an earlier run left in the journal, for the definition at
    // DefinitionIndex; it is in the journal already.
    void RequeueJournaled(std::shared_ptr<const TVeltraneClass> Definition, std::uint32_t DefinitionIndex,
                          const TJournalEntry& Entry);

    // The stop: handles what is ready, at the usual pace, for up to the stop's drain time;
    // a busy file gets one more test and is not waited on. Programs whose end decides a
    // delete, and with slots every program in a slot, are waited for, each up to its
    // limit. What is left stays in the journal, and a warning names each busy file.
    // Returns at once.
    void BeginStop();

    // Both may change while the worker runs (a reload); a slot already in use finishes
    // its change whatever the new number. Slots is at most MaxProgramSlots.
    void SetDeliveryPace(TDeliveryPace Pace);
    void SetProgramSlots(unsigned Slots);
    static constexpr unsigned MaxProgramSlots = 64;
    // For the programs started from now on.
    void SetProgramConsole(TProgramConsole Console) { FConsole = Console; }
    // True once the thread has ended; waits up to Timeout for it.
    bool WaitForEnd(std::chrono::milliseconds Timeout);

    // For tests: a shorter wait for a program whose file is to be deleted.
    void SetProgramTimeoutSeconds(unsigned Seconds) { FActionSettings.ProgramTimeoutSeconds = Seconds; }
    size_t QueuedCount();
    TQueueJournal* Journal() const { return FJournal.get(); }

    // For tests: shorter limits than the service's.
    void SetBusyLimitSeconds(unsigned Seconds) { FBusyLimitSeconds = Seconds; }
    void SetStopDrainSeconds(unsigned Seconds) { FStopDrainSeconds = Seconds; }

protected:
    void Execute() override;

private:
    using TResultList = std::list<TWatchResultClass>;
    struct TPassOutcome {
        // A step was taken, or a change handed to a slot.
        bool Handled = false;
        // When a change set aside is due for its next look; none when no change waits.
        bool RetestDue = false;
        std::chrono::milliseconds RetestIn{0};
    };

    void Enqueue(TWatchResultClass Result);
    // One pass: finds the first change that is due and takes one step for it.
    TPassOutcome RunPass(bool Stopping);
    // Whether the change is due for a step now.
    bool IsDue(const TWatchResultClass& Result, TClock::time_point Now, bool Stopping) const;
    // One step for a due change; true when it counts as the pass's one handled change.
    // When the step took the change out of the queue without handling it (a busy file
    // given up), Removed is set and Result moved on to the next change.
    bool TakeStep(TResultList::iterator& Result, TClock::time_point Now, bool Stopping, bool& Removed);
    bool TryHandle(TResultList::iterator& Result, TClock::time_point Now, bool Stopping, bool& Removed);
    // Ends the change of an awaited program once it has ended, or once its time is up
    // (at once when Wait is 0); true when the program's end was dealt with. Stays is then
    // set when the change is still queued (its delete is tried again).
    bool CheckProgram(TResultList::iterator Result, std::chrono::milliseconds Wait, bool* Stays = nullptr);
    void RetryDelete(TResultList::iterator Result, TClock::time_point Now, bool Stopping);
    // Moves the change into a waiting state, saying so once for the stretch where needed.
    void SetAside(TWatchResultClass& Result, TChangeState State, const std::string& Trouble, TClock::time_point Now);
    // Looks at the change's file and acts on it; a handling that raised is reported, and
    // its change counts as handled.
    TChangeStep Attempt(TWatchResultClass& Result, const TChangeActionSettings& Settings, TProcess& Program);
    // A busy file or a passing trouble: set aside to be tested again, or, busy for longer
    // than the limit (never while stopping), given up with a warning; true then.
    bool SetAsideOrGiveUp(TWatchResultClass& Result, const TChangeStep& Step, TClock::time_point Now, bool Stopping);
    void Drain();
    // Slots: hands a due change to a free slot, false when none is free. Next is set to
    // the change after it, taken before a slot can finish with (and remove) this one.
    bool HandToSlot(TResultList::iterator Result, bool Stopping, TResultList::iterator& Next);
    void SlotMain();
    // The whole of one change in a slot: its look, program, line and delete, and the
    // wait for its program's end.
    void RunInSlot(TResultList::iterator Result, bool Stopping);
    // Waits for a program in a slot, up to ProgramTimeoutSeconds from its start, for a
    // change that is already finished but for that.
    void AwaitSlotProgram(TResultList::iterator Result, TProcess& Program);
    // Waits until every slot is free, then ends the slot threads.
    void EndSlots();
    // The information entry said before the stop waits for a change's program.
    void ReportStopWaitsFor(const TWatchResultClass& Result) const;
    // Takes the result out of the journal and the queue; returns the next one. Kept: its
    // file was kept though its entry deletes.
    TResultList::iterator Finish(TResultList::iterator Result, bool Kept = false);
    TResultList::iterator Next(TResultList::iterator Result);
    // Marks that a catch-up result's handling has begun: a watcher's report of its name
    // counts again.
    void LeaveQueuedState(TWatchResultClass& Result);
    void GiveUp(const TWatchResultClass& Result);

    std::unique_ptr<TQueueJournal> FJournal;
    // Taken by whoever queues, around the journal's append and the queue's, so that both
    // keep one order; the worker never takes it, so it never waits for a journal write.
    std::mutex FAppendLock;
    TResultList FResultList;
    std::mutex FResultLock;  // FResultList, FCatchUpNames, FCatchUpInHand, FKeptFiles, FGeneration, FStopping, FEnded
    std::condition_variable FWorkSignal;
    std::condition_variable FEndSignal;
    // Catch-up results whose handling has not begun, by entry and name: a watcher's
    // report of the same new file is not queued twice.
    std::multiset<std::string> FCatchUpNames;
    // Catch-up results that have looked at their files and are not finished yet: a
    // watcher's report of the same file that comes meanwhile is most likely the late report
    // of that very file, so it is not acted on if the file is gone by its turn.
    std::multiset<std::string> FCatchUpInHand;
    // Files a deleting entry handled and kept, by entry and name, with their last write
    // when a listing saw them (NotSeen until then): a catch-up or sweep does not hand the
    // same failure to the program again until the file changes.
    static constexpr std::int64_t NotSeen = INT64_MIN;
    std::unordered_map<std::string, std::int64_t> FKeptFiles;
    // Files a catch-up, sweep or folder listing queued and that have been handled, by entry
    // and name, with when. A watcher hands a change on up to a few seconds after the system
    // reported it, so its report of the same file can come after the file's handling (and
    // its delete); that report is no new file.
    static constexpr std::chrono::seconds CaughtUpMemory{30};
    std::unordered_map<std::string, TClock::time_point> FCaughtUp;
    std::uint64_t FGeneration = 0;  // counts the results ever queued
    bool FStopping = false;
    bool FEnded = false;
    std::atomic<TDeliveryPace> FPace{TDeliveryPace::dpSecond};
    std::atomic<unsigned> FProgramSlots{0};
    std::atomic<TProgramConsole> FConsole{TProgramConsole::pcNew};
    // The action settings with the values a reload may change, for one change.
    TChangeActionSettings ActionSettingsNow() const;
    // The slots. A change handed to a slot (FInSlot) is the slot thread's alone until it
    // gives it back, under FResultLock: nobody else reads or writes its notes meanwhile,
    // and only that thread may take it out of the queue.
    struct TSlotJob {
        TResultList::iterator Result;
        bool Stopping = false;
    };
    std::deque<TSlotJob> FSlotJobs;  // FResultLock
    unsigned FSlotsBusy = 0;         // FResultLock: handed out and not given back
    std::uint64_t FSlotsFreed = 0;   // FResultLock: counts the slots given back
    bool FSlotsEnd = false;          // FResultLock
    std::condition_variable FSlotSignal;
    // Started as slots are first needed; only the worker's thread touches the list.
    std::vector<std::thread> FSlotThreads;
    unsigned FBusyLimitSeconds = DefaultBusyLimitSeconds;
    unsigned FStopDrainSeconds = DefaultStopDrainSeconds;
    TChangeActionSettings FActionSettings;

public:
    // For the service's status: what the queue holds, and when the worker last finished
    // with a change (handled it, or gave it up with a warning). Takes the queue lock once.
    struct TCounts {
        std::size_t Queued = 0;            // waiting for their turn
        std::size_t SetAside = 0;          // busy files, tested again while the rest goes on
        std::size_t AwaitingPrograms = 0;  // their delete (or slot) waits for the program to end
        bool AnyFinished = false;
        TLocalTime LastFinished;
    };
    TCounts Counts();

private:
    // Moves a result into State, and between the counts below, under the queue lock.
    void SetState(TWatchResultClass& Result, TChangeState State);
    // Adds Step to the count State belongs to; the caller holds the queue lock.
    void CountState(TChangeState State, int Step);
    // Guarded by FResultLock; kept by the worker as it sets results aside and finishes them.
    std::size_t FSetAsideCount = 0;
    std::size_t FAwaitingCount = 0;
    bool FAnyFinished = false;
    TLocalTime FLastFinished;
};
