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
    // Only this thread removes results; the lock orders the step against an append at the tail.
    std::lock_guard<std::mutex> lock(FResultLock);
    return std::next(Result);
}

void TWatchResultThread::LeaveQueuedState(TWatchResultClass& Result) {
    if (Result.FState != TChangeState::csQueued || !Result.FFromCatchUp) return;
    std::lock_guard<std::mutex> lock(FResultLock);
    auto it = FCatchUpNames.find(KeyOf(Result));
    if (it != FCatchUpNames.end()) FCatchUpNames.erase(it);
}

TWatchResultThread::TResultList::iterator TWatchResultThread::Finish(TResultList::iterator Result, bool Kept) {
    LeaveQueuedState(*Result);
    if (FJournal && Result->FJournalSequence != 0) FJournal->MarkDone(Result->FJournalSequence);
    const TLocalTime now = LocalNow();
    std::lock_guard<std::mutex> lock(FResultLock);
    if (Kept) FKeptFiles[KeyOf(*Result)] = NotSeen;
    if (Result->FFromCatchUp) {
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
    TPassOutcome last;
    for (;;) {
        bool stopping;
        {
            std::unique_lock<std::mutex> lock(FResultLock);
            // Asleep until a result comes, a change set aside is due, or the stop.
            auto woken = [this, &seen] { return FStopping || FGeneration != seen; };
            if (!last.Handled) {
                if (last.RetestDue) {
                    WaitUntil(FWorkSignal, lock, TClock::now() + last.RetestIn, woken);
                } else {
                    FWorkSignal.wait(lock, woken);
                }
            }
            seen = FGeneration;
            stopping = FStopping;
        }
        if (stopping) {
            Drain();
            return;
        }
        // Every pass opens with the pace's pause, also right after a result was handled.
        SleepUntil(TClock::now() + std::chrono::milliseconds(PassMs));
        last = RunPass(false);
    }
}

bool TWatchResultThread::IsDue(const TWatchResultClass& Result, TClock::time_point Now, bool Stopping) const {
    if (Result.FState == TChangeState::csQueued) return true;
    // A program is looked at once more at the stop, which then waits for it anyway.
    if (Stopping) return Result.FState == TChangeState::csAwaitingProgram || !Result.FTestedAtStop;
    return Now - Result.FLastTest >= std::chrono::milliseconds(BusyRetestMs);
}

TWatchResultThread::TPassOutcome TWatchResultThread::RunPass(bool Stopping) {
    TPassOutcome outcome;
    // Names of the files of earlier changes still waiting: a later change of one of them
    // waits behind it, so no change overtakes an earlier change of the same file.
    std::unordered_set<std::string> waiting;
    auto waitsBehind = [&waiting](const TWatchResultClass& r) {
        return !waiting.empty() && (waiting.count(r.FNewFileName) != 0 ||
                                    (r.FFileOperation == foRenamed && waiting.count(r.FOldFileName) != 0));
    };
    TResultList::iterator it;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        it = FResultList.begin();
        if (it == FResultList.end()) return outcome;
    }
    for (;;) {
        TWatchResultClass& result = *it;
        bool removed = false;
        if (!waitsBehind(result)) {
            const TClock::time_point now = TClock::now();
            if (IsDue(result, now, Stopping) && TakeStep(it, now, Stopping, removed)) {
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
            waiting.insert(result.FNewFileName);
            if (result.FFileOperation == foRenamed) waiting.insert(result.FOldFileName);
            it = Next(it);
        }
        std::lock_guard<std::mutex> lock(FResultLock);
        if (it == FResultList.end()) return outcome;
    }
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
    TChangeStep step;
    TProcess program;
    try {
        step = HandleChange(*Result, FActionSettings, &program);
    } catch (const std::exception& e) {
        ReportHandlingFailure(*Result, e.what());
    }
    switch (step.Outcome) {
        case TChangeOutcome::coBusy:
        case TChangeOutcome::coTrouble:
            SetAside(*Result, TChangeState::csSetAside, step.Reason, Now);
            if (Stopping) Result->FTestedAtStop = true;
            if (!Stopping && Now - Result->FSince >= std::chrono::seconds(FBusyLimitSeconds)) {
                // Never ready: no program is started and nothing is deleted.
                GiveUp(*Result);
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

bool TWatchResultThread::CheckProgram(TResultList::iterator Result, std::chrono::milliseconds Wait) {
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
    bool outOfTime = false;
    for (;;) {
        if (TClock::now() - start >= std::chrono::seconds(FStopDrainSeconds)) {
            outOfTime = true;
            break;
        }
        SleepUntil(TClock::now() + std::chrono::milliseconds(PassMs));
        if (!RunPass(true).Handled) break;  // everything left is set aside, or waits behind such a change
    }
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
        // Said before the wait, which may be long: the administrator learns what the stop
        // waits for (a program that hangs on what it was given can be ended by hand).
        WriteEventLog(TEventLogKind::elInformation, TEventLogCategory::ecStop, ServiceNameText,
                      "The stop waits for the program \"" + EscapeLogName(it->FDefinition->ExcuteApplicationPath) +
                          "\" started for \"" + EscapeLogName(it->FNewFileName) + "\", at most " +
                          std::to_string(FActionSettings.ProgramTimeoutSeconds) +
                          " seconds from its start, before its file is deleted or kept.");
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
