#include "events/result_worker.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "config/watcher.h"
#include "events/log_line.h"
#include "framework/application.h"
#include "platform/event_log.h"
#include "platform/paths.h"

namespace {

// The entry a change belongs to, whichever definition object stands for it now: its
// position in set.ini and its folder, as the journal names it.
std::string EntryKey(std::uint32_t DefinitionIndex, const std::string& WatcherPath, const std::string& FileName) {
    return std::to_string(DefinitionIndex) + '\n' + WatcherPath + '\n' + FileName;
}

std::string KeyOf(const TWatchResultClass& Result) {
    return EntryKey(Result.FDefinitionIndex, Result.FDefinition->WatcherPath, Result.FNewFileName);
}

// Nothing on the event path may end the worker: a change whose handling raised is given
// up with an error entry, and the queue goes on.
void ReportHandlingFailure(const TWatchResultClass& Result, const char* What) {
    WriteEventLog(TEventLogKind::elError, TEventLogCategory::ecHandling, ServiceNameText,
                  "Handling the change of \"" + EscapeLogName(Result.FNewFileName) + "\" failed: " + What);
}

}  // namespace

TWatchResultThread::TWatchResultThread(std::unique_ptr<TQueueJournal> Journal)
    : TThread(true), FJournal(std::move(Journal)) {
    Resume();
}

TWatchResultThread::~TWatchResultThread() {
    BeginStop();
    WaitFor();
    // The journal goes with the worker: flushed, and emptied when nothing is left.
    FJournal.reset();
}

void TWatchResultThread::AddResult(std::shared_ptr<const TVeltraneClass> Definition, std::uint32_t DefinitionIndex,
                                   TFileOperation FileOperation, const std::string& NewFileName,
                                   const std::string& OldFileName) {
    TWatchResultClass result;
    result.FDefinitionIndex = DefinitionIndex;
    result.FFileOperation = FileOperation;
    result.FNewFileName = NewFileName;
    result.FOldFileName = OldFileName;
    // The producers' own lock keeps the journal's order the queue's order; the worker
    // never waits for a journal write under the queue's lock.
    std::lock_guard<std::mutex> order(FAppendLock);
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        // The watcher and a catch-up scan both saw this file arrive: once is enough, as
        // long as the catch-up's change has not looked at the file yet. Once it has, the
        // file it handles may not be the one this report is about.
        const std::string key = EntryKey(DefinitionIndex, Definition->WatcherPath, NewFileName);
        if (FileOperation == foAdded && !FCatchUpNames.empty() && FCatchUpNames.count(key) != 0) return;
        // Reported again: a kept file that has changed is no longer the one that failed.
        if (!FKeptFiles.empty()) FKeptFiles.erase(key);
        if (FileOperation == foAdded && !FCaughtUp.empty()) {
            auto caught = FCaughtUp.find(key);
            if (caught != FCaughtUp.end() && TClock::now() - caught->second < CaughtUpMemory) {
                // Nothing there any more: the file the catch-up handled was deleted, and the
                // report is late, not new. (A file there now may be a new one: an inode can
                // be given again at once, so its identity would not tell.)
                TFileIdentity now;
                if (!IdentityOfPath(NewFileName, now)) return;
            }
        }
        if (FileOperation == foAdded && FCatchUpInHand.count(key) != 0) result.FGoneMeansHandled = true;
    }
    if (FJournal) {
        // Journaled before it counts as queued.
        TJournalEntry entry{0, DefinitionIndex, Definition->WatcherPath, FileOperation, NewFileName, OldFileName};
        result.FJournalSequence = FJournal->Append(entry);
    }
    result.FDefinition = std::move(Definition);
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        Enqueue(std::move(result));
    }
    FWorkSignal.notify_one();
}

std::size_t TWatchResultThread::AddCatchUpResults(const std::shared_ptr<const TVeltraneClass>& Definition,
                                                  std::uint32_t DefinitionIndex,
                                                  const std::vector<TFolderFile>& Files) {
    std::size_t queued = 0;
    {
        // Under the producers' lock, so a watcher's report cannot slip in between the
        // test and the append; the queue's own lock only around each look and append. Every
        // change of the entry counts, whatever its state and whichever definition object it
        // was accepted under.
        std::lock_guard<std::mutex> order(FAppendLock);
        std::unordered_set<std::string> present;
        {
            std::lock_guard<std::mutex> lock(FResultLock);
            for (const TWatchResultClass& r : FResultList) present.insert(KeyOf(r));
        }
        for (const TFolderFile& file : Files) {
            const std::string& name = file.FullName;
            std::string key = EntryKey(DefinitionIndex, Definition->WatcherPath, name);
            if (!present.insert(key).second) continue;
            {
                std::lock_guard<std::mutex> lock(FResultLock);
                if (auto kept = FKeptFiles.find(key); kept != FKeptFiles.end()) {
                    if (kept->second == NotSeen) kept->second = file.LastWrite;
                    if (kept->second == file.LastWrite) continue;
                    FKeptFiles.erase(kept);
                }
            }
            TWatchResultClass result;
            result.FDefinition = Definition;
            result.FDefinitionIndex = DefinitionIndex;
            result.FFileOperation = foAdded;
            result.FNewFileName = name;
            result.FOldFileName = IncludeTrailingPathDelimiter(Definition->WatcherPath);
            result.FFromCatchUp = true;
            result.FGoneMeansHandled = true;
            if (FJournal) {
                TJournalEntry entry{0, DefinitionIndex, Definition->WatcherPath, foAdded, name, result.FOldFileName};
                result.FJournalSequence = FJournal->Append(entry);
            }
            std::lock_guard<std::mutex> lock(FResultLock);
            FCatchUpNames.insert(std::move(key));
            Enqueue(std::move(result));
            ++queued;
        }
    }
    if (queued) FWorkSignal.notify_one();
    return queued;
}

void TWatchResultThread::RequeueJournaled(std::shared_ptr<const TVeltraneClass> Definition,
                                          std::uint32_t DefinitionIndex, const TJournalEntry& Entry) {
    TWatchResultClass result;
    result.FDefinition = std::move(Definition);
    result.FDefinitionIndex = DefinitionIndex;
    result.FFileOperation = Entry.FileOperation;
    result.FNewFileName = Entry.NewFileName;
    result.FOldFileName = Entry.OldFileName;
    result.FJournalSequence = Entry.Sequence;
    {
        std::lock_guard<std::mutex> order(FAppendLock);
        std::lock_guard<std::mutex> lock(FResultLock);
        Enqueue(std::move(result));
    }
    FWorkSignal.notify_one();
}

void TWatchResultThread::Enqueue(TWatchResultClass Result) {
    FResultList.push_back(std::move(Result));
    ++FGeneration;
}

void TWatchResultThread::BeginStop() {
    Terminate();
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        FStopping = true;
    }
    FWorkSignal.notify_all();
}

bool TWatchResultThread::WaitForEnd(std::chrono::milliseconds Timeout) {
    std::unique_lock<std::mutex> lock(FResultLock);
    return WaitUntil(FEndSignal, lock, TClock::now() + Timeout, [this] { return FEnded; });
}

size_t TWatchResultThread::QueuedCount() {
    std::lock_guard<std::mutex> lock(FResultLock);
    return FResultList.size();
}

TWatchResultThread::TResultList::iterator TWatchResultThread::Next(TResultList::iterator Result) {
    // Only this thread removes results not in a slot; the lock orders the step against an
    // append at the tail, and against a slot removing its own change.
    std::lock_guard<std::mutex> lock(FResultLock);
    return std::next(Result);
}

void TWatchResultThread::LeaveQueuedState(TWatchResultClass& Result) {
    if (Result.FState != TChangeState::csQueued || !Result.FFromCatchUp) return;
    std::lock_guard<std::mutex> lock(FResultLock);
    std::string key = KeyOf(Result);
    auto it = FCatchUpNames.find(key);
    if (it == FCatchUpNames.end()) return;
    FCatchUpNames.erase(it);
    FCatchUpInHand.insert(std::move(key));
}

TWatchResultThread::TResultList::iterator TWatchResultThread::Finish(TResultList::iterator Result, bool Kept) {
    LeaveQueuedState(*Result);
    if (FJournal && Result->FJournalSequence != 0) FJournal->MarkDone(Result->FJournalSequence);
    const TLocalTime now = LocalNow();
    std::lock_guard<std::mutex> lock(FResultLock);
    if (Kept) FKeptFiles[KeyOf(*Result)] = NotSeen;
    if (Result->FFromCatchUp) {
        if (auto inHand = FCatchUpInHand.find(KeyOf(*Result)); inHand != FCatchUpInHand.end()) {
            FCatchUpInHand.erase(inHand);
        }
        const TClock::time_point at = TClock::now();
        if (FCaughtUp.size() > 1024) {
            std::erase_if(FCaughtUp, [&](const auto& Entry) { return at - Entry.second >= CaughtUpMemory; });
        }
        FCaughtUp[KeyOf(*Result)] = at;
    }
    CountState(Result->FState, -1);
    FAnyFinished = true;
    FLastFinished = now;
    return FResultList.erase(Result);
}

void TWatchResultThread::Execute() {
    struct TEndMark {
        TWatchResultThread* Worker;
        ~TEndMark() {
            std::lock_guard<std::mutex> lock(Worker->FResultLock);
            Worker->FEnded = true;
            Worker->FEndSignal.notify_all();
        }
    } endMark{this};

    std::uint64_t seen = 0;
    std::uint64_t freed = 0;
    TPassOutcome last;
    for (;;) {
        bool stopping;
        {
            std::unique_lock<std::mutex> lock(FResultLock);
            // Asleep until a result comes, a change set aside is due, a slot is given
            // back, or the stop.
            auto woken = [this, &seen, &freed] { return FStopping || FGeneration != seen || FSlotsFreed != freed; };
            if (!last.Handled) {
                if (last.RetestDue) {
                    WaitUntil(FWorkSignal, lock, TClock::now() + last.RetestIn, woken);
                } else {
                    FWorkSignal.wait(lock, woken);
                }
            }
            seen = FGeneration;
            freed = FSlotsFreed;
            stopping = FStopping;
        }
        if (stopping) {
            Drain();
            return;
        }
        // At the one-second pace every pass opens with its pause, also right after a
        // result was handled.
        if (FPace.load() == TDeliveryPace::dpSecond) SleepUntil(TClock::now() + std::chrono::milliseconds(PassMs));
        last = RunPass(false);
    }
}

TChangeActionSettings TWatchResultThread::ActionSettingsNow() const {
    TChangeActionSettings settings = FActionSettings;
    settings.ProgramConsole = FConsole.load();
    return settings;
}

void TWatchResultThread::SetDeliveryPace(TDeliveryPace Pace) {
    FPace = Pace;
    FWorkSignal.notify_all();
}

void TWatchResultThread::SetProgramSlots(unsigned Slots) {
    FProgramSlots = std::min(Slots, MaxProgramSlots);
    {
        // Counted as a slot given back: more slots may let a waiting change go.
        std::lock_guard<std::mutex> lock(FResultLock);
        ++FSlotsFreed;
    }
    FWorkSignal.notify_all();
}

bool TWatchResultThread::IsDue(const TWatchResultClass& Result, TClock::time_point Now, bool Stopping) const {
    if (Result.FState == TChangeState::csQueued) return true;
    // A program is looked at once more at the stop, which then waits for it anyway.
    if (Stopping) return Result.FState == TChangeState::csAwaitingProgram || !Result.FTestedAtStop;
    return Now - Result.FLastTest >= std::chrono::milliseconds(BusyRetestMs);
}

TWatchResultThread::TPassOutcome TWatchResultThread::RunPass(bool Stopping) {
    TPassOutcome outcome;
    const bool slots = FProgramSlots.load() > 0;
    const bool immediate = FPace.load() == TDeliveryPace::dpImmediate;
    // Names of the files of earlier changes still waiting or in a slot: a later change of
    // one of them waits behind it, so no change overtakes an earlier change of the same
    // file, nor runs beside it.
    std::unordered_set<std::string> waiting;
    auto waitsBehind = [&waiting](const TWatchResultClass& r) {
        return !waiting.empty() && (waiting.count(r.FNewFileName) != 0 ||
                                    (r.FFileOperation == foRenamed && waiting.count(r.FOldFileName) != 0));
    };
    auto holdBack = [&waiting](const TWatchResultClass& r) {
        waiting.insert(r.FNewFileName);
        if (r.FFileOperation == foRenamed) waiting.insert(r.FOldFileName);
    };
    TResultList::iterator it;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        it = FResultList.begin();
    }
    for (;;) {
        {
            // A change in a slot may leave the queue at any moment: only its names (which
            // never change) are read, and it is stepped over under the lock.
            std::lock_guard<std::mutex> lock(FResultLock);
            for (; it != FResultList.end() && it->FInSlot; ++it) holdBack(*it);
            if (it == FResultList.end()) return outcome;
        }
        TWatchResultClass& result = *it;
        bool removed = false;
        if (!waitsBehind(result)) {
            const TClock::time_point now = TClock::now();
            const bool due = IsDue(result, now, Stopping);
            // In a slot goes what may start a program: a change not handled yet. The look
            // at an awaited program and a delete tried again are short, and taken here.
            const bool forSlot = slots && (result.FState == TChangeState::csQueued ||
                                           result.FState == TChangeState::csSetAside);
            if (due && forSlot) {
                // Before the hand-over: from then on the slot may finish with the change.
                holdBack(result);
                TResultList::iterator next;
                // Every slot taken: a slot given back wakes the worker. What lies further
                // on waits until then, as it waits behind the first due change without
                // slots.
                if (!HandToSlot(it, Stopping, next)) return outcome;
                outcome.Handled = true;
                // At the one-second pace one change per pass; otherwise every free slot.
                if (!immediate) return outcome;
                it = next;
                std::lock_guard<std::mutex> lock(FResultLock);
                if (it == FResultList.end()) return outcome;
                continue;
            }
            if (due && TakeStep(it, now, Stopping, removed)) {
                outcome.Handled = true;
                return outcome;
            }
            if (!removed && !Stopping) {
                // Still waiting: when its next look is due.
                const auto since = TClock::now() - result.FLastTest;
                const auto in = since >= std::chrono::milliseconds(BusyRetestMs)
                                    ? std::chrono::milliseconds(0)
                                    : std::chrono::milliseconds(BusyRetestMs) -
                                          std::chrono::duration_cast<std::chrono::milliseconds>(since);
                if (!outcome.RetestDue || in < outcome.RetestIn) outcome.RetestIn = in;
                outcome.RetestDue = true;
            }
        }
        if (!removed) {
            holdBack(result);
            it = Next(it);
        }
        std::lock_guard<std::mutex> lock(FResultLock);
        if (it == FResultList.end()) return outcome;
    }
}

bool TWatchResultThread::HandToSlot(TResultList::iterator Result, bool Stopping, TResultList::iterator& Next) {
    std::lock_guard<std::mutex> lock(FResultLock);
    if (FSlotsBusy >= FProgramSlots.load()) return false;
    ++FSlotsBusy;
    Result->FInSlot = true;
    Next = std::next(Result);
    FSlotJobs.push_back(TSlotJob{Result, Stopping});
    // A thread per slot in use at most, started when first needed: an idle service with
    // slots costs no thread beyond the worker.
    if (FSlotThreads.size() < FSlotsBusy) FSlotThreads.emplace_back([this] { SlotMain(); });
    FSlotSignal.notify_one();
    return true;
}

void TWatchResultThread::SlotMain() {
    for (;;) {
        TSlotJob job;
        {
            std::unique_lock<std::mutex> lock(FResultLock);
            FSlotSignal.wait(lock, [this] { return FSlotsEnd || !FSlotJobs.empty(); });
            if (FSlotJobs.empty()) return;
            job = FSlotJobs.front();
            FSlotJobs.pop_front();
        }
        RunInSlot(job.Result, job.Stopping);
        {
            std::lock_guard<std::mutex> lock(FResultLock);
            --FSlotsBusy;
            ++FSlotsFreed;
        }
        FWorkSignal.notify_all();
    }
}

namespace {
// How long a slot waits for its program's end before it looks at the clock again.
constexpr std::chrono::milliseconds SlotProgramLook{1000};
}  // namespace

void TWatchResultThread::RunInSlot(TResultList::iterator Result, bool Stopping) {
    // Given back under the lock, after the last note written; a change that left the
    // queue is not touched again.
    const auto giveBack = [this](TResultList::iterator R) {
        std::lock_guard<std::mutex> lock(FResultLock);
        R->FInSlot = false;
    };
    const TClock::time_point now = TClock::now();
    TChangeActionSettings settings = ActionSettingsNow();
    settings.AwaitEveryProgram = true;
    TProcess program;
    const TChangeStep step = Attempt(*Result, settings, program);
    switch (step.Outcome) {
        case TChangeOutcome::coBusy:
        case TChangeOutcome::coTrouble:
            if (SetAsideOrGiveUp(*Result, step, now, Stopping)) {
                Finish(Result);
                return;
            }
            giveBack(Result);
            return;
        case TChangeOutcome::coAwaitingProgram:
            // The delete waits for the program, and the slot with it.
            LeaveQueuedState(*Result);
            Result->FProgram = std::move(program);
            SetState(*Result, TChangeState::csAwaitingProgram);
            Result->FSince = Result->FLastTest = now;
            {
                bool stays = false;
                // A second at a time, so that a clock moved on ends the wait as it ends the others.
                while (!CheckProgram(Result, SlotProgramLook, &stays)) {
                }
                if (stays) giveBack(Result);
            }
            return;
        case TChangeOutcome::coProgramRunning:
            AwaitSlotProgram(Result, program);
            return;
        case TChangeOutcome::coDeletePending:
            SetAside(*Result, TChangeState::csDeletePending, step.Reason, now);
            giveBack(Result);
            return;
        default:
            Finish(Result, step.Kept);
            return;
    }
}

void TWatchResultThread::AwaitSlotProgram(TResultList::iterator Result, TProcess& Program) {
    // Handled: a crash from here on does not start the program again.
    LeaveQueuedState(*Result);
    if (FJournal && Result->FJournalSequence != 0) FJournal->MarkDone(Result->FJournalSequence);
    Result->FJournalSequence = 0;
    SetState(*Result, TChangeState::csAwaitingProgram);
    Result->FSince = TClock::now();
    const unsigned limit = FActionSettings.ProgramTimeoutSeconds;
    const TClock::time_point deadline = Result->FSince + std::chrono::seconds(limit);
    TProcessEnd end;
    for (TClock::time_point now = TClock::now(); end.State == TProcessEnd::psRunning && now < deadline;
         now = TClock::now()) {
        end = Program.WaitForEnd(std::min(SlotProgramLook, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
    if (end.State == TProcessEnd::psRunning) {
        // A program that never ends must not take a slot for good: it runs on uncounted.
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecHandling, ServiceNameText,
                      "The program \"" + EscapeLogName(Result->FDefinition->ExcuteApplicationPath) +
                          "\" started for \"" + EscapeLogName(Result->FNewFileName) + "\" was still running after " +
                          std::to_string(limit) + " seconds; it runs on, no longer counted among the program slots.");
    }
    Finish(Result);
}

void TWatchResultThread::ReportStopWaitsFor(const TWatchResultClass& Result) const {
    // Said before the wait, which may be long: the administrator learns what the stop
    // waits for (a program that hangs on what it was given can be ended by hand).
    WriteEventLog(TEventLogKind::elInformation, TEventLogCategory::ecStop, ServiceNameText,
                  "The stop waits for the program \"" + EscapeLogName(Result.FDefinition->ExcuteApplicationPath) +
                      "\" started for \"" + EscapeLogName(Result.FNewFileName) + "\", at most " +
                      std::to_string(FActionSettings.ProgramTimeoutSeconds) + " seconds from its start" +
                      (Result.FDefinition->IsDeleteSourceFile ? ", before its file is deleted or kept." : "."));
}

void TWatchResultThread::EndSlots() {
    // The slots' changes whose programs run, copied under the lock and said outside it.
    std::vector<TWatchResultClass> running;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        for (const TWatchResultClass& r : FResultList) {
            if (!r.FInSlot || r.FState != TChangeState::csAwaitingProgram) continue;
            TWatchResultClass copy;
            copy.FDefinition = r.FDefinition;
            copy.FNewFileName = r.FNewFileName;
            running.push_back(std::move(copy));
        }
    }
    for (const TWatchResultClass& r : running) ReportStopWaitsFor(r);
    {
        std::unique_lock<std::mutex> lock(FResultLock);
        // Each slot's change is one look at a file, or a program waited for within its limit.
        FWorkSignal.wait(lock, [this] { return FSlotsBusy == 0; });
        FSlotsEnd = true;
    }
    FSlotSignal.notify_all();
    for (std::thread& thread : FSlotThreads) thread.join();
    FSlotThreads.clear();
}

bool TWatchResultThread::TakeStep(TResultList::iterator& Result, TClock::time_point Now, bool Stopping,
                                  bool& Removed) {
    switch (Result->FState) {
        case TChangeState::csAwaitingProgram:
            Result->FLastTest = Now;
            Result->FTestedAtStop = Stopping;
            return CheckProgram(Result, std::chrono::milliseconds(0));
        case TChangeState::csDeletePending:
            RetryDelete(Result, Now, Stopping);
            return true;
        default:
            return TryHandle(Result, Now, Stopping, Removed);
    }
}

bool TWatchResultThread::TryHandle(TResultList::iterator& Result, TClock::time_point Now, bool Stopping,
                                   bool& Removed) {
    TProcess program;
    const TChangeStep step = Attempt(*Result, ActionSettingsNow(), program);
    switch (step.Outcome) {
        case TChangeOutcome::coBusy:
        case TChangeOutcome::coTrouble:
            if (SetAsideOrGiveUp(*Result, step, Now, Stopping)) {
                Result = Finish(Result);
                Removed = true;
            }
            return false;
        case TChangeOutcome::coAwaitingProgram:
            LeaveQueuedState(*Result);
            Result->FProgram = std::move(program);
            SetState(*Result, TChangeState::csAwaitingProgram);
            Result->FSince = Result->FLastTest = Now;
            return true;
        case TChangeOutcome::coDeletePending:
            SetAside(*Result, TChangeState::csDeletePending, step.Reason, Now);
            return true;
        default:
            Finish(Result, step.Kept);
            return true;
    }
}

TChangeStep TWatchResultThread::Attempt(TWatchResultClass& Result, const TChangeActionSettings& Settings,
                                        TProcess& Program) {
    try {
        return HandleChange(Result, Settings, &Program);
    } catch (const std::exception& e) {
        ReportHandlingFailure(Result, e.what());
    }
    return {};
}

bool TWatchResultThread::SetAsideOrGiveUp(TWatchResultClass& Result, const TChangeStep& Step, TClock::time_point Now,
                                          bool Stopping) {
    SetAside(Result, TChangeState::csSetAside, Step.Reason, Now);
    if (Stopping) Result.FTestedAtStop = true;
    if (Stopping || Now - Result.FSince < std::chrono::seconds(FBusyLimitSeconds)) return false;
    // Never ready: no program is started and nothing is deleted.
    GiveUp(Result);
    return true;
}

void TWatchResultThread::SetAside(TWatchResultClass& Result, TChangeState State, const std::string& Trouble,
                                  TClock::time_point Now) {
    LeaveQueuedState(Result);
    if (Result.FState != State) {
        SetState(Result, State);
        Result.FSince = Now;
        Result.FTrouble.clear();
    }
    Result.FLastTest = Now;
    // A passing failure is said once for its stretch, with its reason; a busy file is the
    // usual case and is said only if it never ends.
    if (!Trouble.empty() && Result.FTrouble.empty()) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecHandling, ServiceNameText,
                      "\"" + EscapeLogName(Result.FNewFileName) + "\" could not be " +
                          (State == TChangeState::csDeletePending ? "deleted" : "reached") + " for the moment (" +
                          Trouble + "); it is tried again.");
    }
    Result.FTrouble = Trouble;
}

bool TWatchResultThread::CheckProgram(TResultList::iterator Result, std::chrono::milliseconds Wait, bool* Stays) {
    const auto limit = std::chrono::seconds(FActionSettings.ProgramTimeoutSeconds);
    const auto spent = TClock::now() - Result->FSince;
    const auto left = spent >= limit ? std::chrono::milliseconds(0)
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(limit - spent);
    TProcessEnd end = Result->FProgram.WaitForEnd(std::min(Wait, left));
    if (end.State == TProcessEnd::psRunning && TClock::now() - Result->FSince < limit) return false;
    TChangeStep step;
    try {
        step = CompleteAfterProgram(*Result, FActionSettings, end);
    } catch (const std::exception& e) {
        ReportHandlingFailure(*Result, e.what());
    }
    Result->FProgram = TProcess();
    if (step.Outcome == TChangeOutcome::coDeletePending) {
        SetAside(*Result, TChangeState::csDeletePending, step.Reason, TClock::now());
        if (Stays) *Stays = true;
    } else {
        Finish(Result, step.Kept);
    }
    return true;
}

void TWatchResultThread::RetryDelete(TResultList::iterator Result, TClock::time_point Now, bool Stopping) {
    TChangeStep step;
    try {
        step = DeleteHandledFile(*Result);
    } catch (const std::exception& e) {
        ReportHandlingFailure(*Result, e.what());
    }
    if (step.Outcome != TChangeOutcome::coDeletePending) {
        Finish(Result, step.Kept);
        return;
    }
    SetAside(*Result, TChangeState::csDeletePending, step.Reason, Now);
    if (Stopping) Result->FTestedAtStop = true;
    if (!Stopping && Now - Result->FSince >= std::chrono::seconds(FBusyLimitSeconds)) {
        GiveUp(*Result);
        Finish(Result, true);
    }
}

void TWatchResultThread::Drain() {
    const TClock::time_point start = TClock::now();
    const TClock::time_point end = start + std::chrono::seconds(FStopDrainSeconds);
    bool outOfTime = false;
    for (;;) {
        if (TClock::now() >= end) {
            outOfTime = true;
            break;
        }
        if (FPace.load() == TDeliveryPace::dpSecond) SleepUntil(TClock::now() + std::chrono::milliseconds(PassMs));
        std::uint64_t freed;
        {
            std::lock_guard<std::mutex> lock(FResultLock);
            freed = FSlotsFreed;
        }
        if (RunPass(true).Handled) continue;
        // Nothing could be taken now. With every slot free, everything left is set aside
        // or waits behind such a change; otherwise a slot given back may let one go.
        std::unique_lock<std::mutex> lock(FResultLock);
        if (FSlotsFreed == freed && FSlotsBusy == 0) break;
        WaitUntil(FWorkSignal, lock, end, [this, freed] { return FSlotsFreed != freed; });
    }
    // Nothing more is handed to a slot: what the slots hold is finished first, their
    // programs waited for as below.
    EndSlots();
    // A program whose end decides a delete is waited for as it would be without the stop,
    // up to its limit: left in the journal, it would run again after the next start.
    std::vector<TResultList::iterator> awaited;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        for (auto it = FResultList.begin(); it != FResultList.end(); ++it) {
            if (it->FState == TChangeState::csAwaitingProgram) awaited.push_back(it);
        }
    }
    for (TResultList::iterator it : awaited) {
        ReportStopWaitsFor(*it);
        CheckProgram(it, std::chrono::seconds(FActionSettings.ProgramTimeoutSeconds));
    }
    std::size_t left = 0;
    std::vector<std::string> busyFiles;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        for (const TWatchResultClass& r : FResultList) {
            if (r.FState == TChangeState::csSetAside || r.FState == TChangeState::csDeletePending) {
                busyFiles.push_back(r.FNewFileName);
            } else {
                ++left;
            }
        }
    }
    const std::string after = FJournal ? "it stays in the queue journal and is handled after the next start."
                                       : "it was not handled.";
    for (const std::string& name : busyFiles) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecStop, ServiceNameText,
                      "\"" + EscapeLogName(name) + "\" was still in use when the service stopped; its change " +
                          "was not waited for: " + after);
    }
    if (left > 0) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecStop, ServiceNameText,
                      std::to_string(left) + (left == 1 ? " change was" : " changes were") + " not handled " +
                          (outOfTime ? "within the stop's " + std::to_string(FStopDrainSeconds) + " seconds"
                                     : "because an earlier change of the same file was still in use") +
                          (FJournal ? "; they stay in the queue journal and are handled after the next start."
                                    : "; they were not handled."));
    }
}

void TWatchResultThread::GiveUp(const TWatchResultClass& Result) {
    const std::string seconds = std::to_string(FBusyLimitSeconds);
    if (Result.FState == TChangeState::csDeletePending) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecHandling, ServiceNameText,
                      "\"" + EscapeLogName(Result.FNewFileName) + "\" could not be deleted within " + seconds +
                          " seconds (" + Result.FTrouble + "); it was kept.");
    } else if (!Result.FTrouble.empty()) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecHandling, ServiceNameText,
                      "\"" + EscapeLogName(Result.FNewFileName) + "\" could not be reached within " + seconds +
                          " seconds (" + Result.FTrouble + "); its change was not handled.");
    } else {
        // No program is started and nothing is deleted for a file that never became ready.
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecHandling, ServiceNameText,
                      "\"" + EscapeLogName(Result.FNewFileName) + "\" was still in use after " + seconds +
                          " seconds; its change was not handled.");
    }
}

void TWatchResultThread::CountState(TChangeState State, int Step) {
    if (State == TChangeState::csAwaitingProgram) {
        FAwaitingCount += static_cast<std::size_t>(Step);
    } else if (State != TChangeState::csQueued) {
        FSetAsideCount += static_cast<std::size_t>(Step);
    }
}

void TWatchResultThread::SetState(TWatchResultClass& Result, TChangeState State) {
    std::lock_guard<std::mutex> lock(FResultLock);
    CountState(Result.FState, -1);
    CountState(State, 1);
    Result.FState = State;
}

TWatchResultThread::TCounts TWatchResultThread::Counts() {
    std::lock_guard<std::mutex> lock(FResultLock);
    TCounts counts;
    counts.SetAside = FSetAsideCount;
    counts.AwaitingPrograms = FAwaitingCount;
    counts.Queued = FResultList.size() - FSetAsideCount - FAwaitingCount;
    counts.AnyFinished = FAnyFinished;
    counts.LastFinished = FLastFinished;
    return counts;
}
