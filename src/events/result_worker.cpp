#include "events/result_worker.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "config/watcher.h"
#include "events/log_line.h"
#include "framework/application.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/paths.h"

namespace {

// Milliseconds from tick From to tick To, which may have wrapped around in between.
std::uint32_t TicksBetween(std::uint32_t From, std::uint32_t To) { return To - From; }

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
    result.FFileOperation = FileOperation;
    result.FNewFileName = NewFileName;
    result.FOldFileName = OldFileName;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        // The watcher and a catch-up scan both saw this file arrive: once is enough.
        if (FileOperation == foAdded && !FCatchUpNames.empty() &&
            FCatchUpNames.count({Definition.get(), NewFileName}) != 0) {
            return;
        }
        if (FJournal) {
            // Journaled before it counts as queued, and under the queue's lock, so the
            // journal's order is the queue's order.
            TJournalEntry entry{0, DefinitionIndex, Definition->WatcherPath, FileOperation, NewFileName, OldFileName};
            result.FJournalSequence = FJournal->Append(entry);
        }
        result.FDefinition = std::move(Definition);
        Enqueue(std::move(result));
    }
    FWorkSignal.notify_one();
}

std::size_t TWatchResultThread::AddCatchUpResults(const std::shared_ptr<const TVeltraneClass>& Definition,
                                                  std::uint32_t DefinitionIndex,
                                                  const std::vector<std::string>& FileNames) {
    std::size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        // Under the one lock, so a watcher's report cannot slip in between the test and
        // the append.
        std::unordered_set<std::string> present;
        for (const TWatchResultClass& r : FResultList) {
            if (r.FDefinition.get() == Definition.get()) present.insert(r.FNewFileName);
        }
        for (const std::string& name : FileNames) {
            if (!present.insert(name).second) continue;
            TWatchResultClass result;
            result.FDefinition = Definition;
            result.FFileOperation = foAdded;
            result.FNewFileName = name;
            result.FOldFileName = IncludeTrailingPathDelimiter(Definition->WatcherPath);
            result.FFromCatchUp = true;
            if (FJournal) {
                TJournalEntry entry{0, DefinitionIndex, Definition->WatcherPath, foAdded, name, result.FOldFileName};
                result.FJournalSequence = FJournal->Append(entry);
            }
            FCatchUpNames.insert({Definition.get(), name});
            Enqueue(std::move(result));
            ++queued;
        }
    }
    if (queued) FWorkSignal.notify_one();
    return queued;
}

void TWatchResultThread::RequeueJournaled(std::shared_ptr<const TVeltraneClass> Definition, const TJournalEntry& Entry) {
    TWatchResultClass result;
    result.FDefinition = std::move(Definition);
    result.FFileOperation = Entry.FileOperation;
    result.FNewFileName = Entry.NewFileName;
    result.FOldFileName = Entry.OldFileName;
    result.FJournalSequence = Entry.Sequence;
    {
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
    return FEndSignal.wait_for(lock, Timeout, [this] { return FEnded; });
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

TWatchResultThread::TResultList::iterator TWatchResultThread::Finish(TResultList::iterator Result) {
    const bool awaited = FAwaited.erase(&*Result) != 0;
    if (FJournal && Result->FJournalSequence != 0) FJournal->MarkDone(Result->FJournalSequence);
    const TLocalTime now = LocalNow();
    std::lock_guard<std::mutex> lock(FResultLock);
    if (awaited) {
        --FAwaitingCount;
    } else if (Result->FBusy) {
        --FSetAsideCount;
    }
    FAnyFinished = true;
    FLastFinished = now;
    if (Result->FFromCatchUp) FCatchUpNames.erase({Result->FDefinition.get(), Result->FNewFileName});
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
            // Asleep until a result comes, a busy file is due for its test, or the stop.
            auto woken = [this, &seen] { return FStopping || FGeneration != seen; };
            if (!last.Handled) {
                if (last.RetestDue) {
                    FWorkSignal.wait_for(lock, last.RetestIn, woken);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(PassMs));
        last = RunPass(false);
    }
}

TWatchResultThread::TPassOutcome TWatchResultThread::RunPass(bool Stopping) {
    TPassOutcome outcome;
    // Names of the files of earlier results still waiting: a later change of one of them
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
        if (!waitsBehind(result)) {
            const std::uint32_t now = TickCount();
            const bool awaited = FAwaited.count(&result) != 0;
            const bool retestDue = TicksBetween(result.FLastTest, now) >= BusyRetestMs;
            const bool due = awaited ? Stopping || retestDue
                                     : !result.FBusy || (Stopping ? !result.FTestedAtStop : retestDue);
            if (awaited && due) {
                // Its program runs: looked at as often as a busy file is tested.
                result.FLastTest = now;
                if (CompleteAwaited(it, std::chrono::milliseconds(0))) {
                    outcome.Handled = true;
                    return outcome;
                }
            } else if (due) {
                TChangeOutcome change = TChangeOutcome::coHandled;
                TProcess program;
                try {
                    change = HandleChange(result, FActionSettings, &program);
                } catch (const std::exception& e) {
                    ReportHandlingFailure(result, e.what());
                }
                if (change == TChangeOutcome::coAwaitingProgram) {
                    FAwaited[&result] = TAwaitedProgram{std::move(program), now};
                    CountAside(result.FBusy ? -1 : 0, 1);
                    result.FLastTest = now;
                    outcome.Handled = true;
                    return outcome;
                }
                if (change != TChangeOutcome::coBusy) {
                    Finish(it);
                    outcome.Handled = true;
                    return outcome;
                }
                if (!result.FBusy) {
                    result.FBusy = true;
                    result.FBusySince = now;
                    CountAside(1, 0);
                }
                result.FLastTest = now;
                if (Stopping) result.FTestedAtStop = true;
                if (!Stopping && TicksBetween(result.FBusySince, now) >= FBusyLimitSeconds * 1000u) {
                    GiveUpBusy(result);
                    TResultList::iterator next = Finish(it);
                    std::lock_guard<std::mutex> lock(FResultLock);
                    if (next == FResultList.end()) return outcome;
                    it = next;
                    continue;
                }
            }
            if (!Stopping) {
                const std::uint32_t since = TicksBetween(result.FLastTest, TickCount());
                const std::chrono::milliseconds in(since >= BusyRetestMs ? 0 : BusyRetestMs - since);
                if (!outcome.RetestDue || in < outcome.RetestIn) outcome.RetestIn = in;
                outcome.RetestDue = true;
            }
        }
        waiting.insert(result.FNewFileName);
        if (result.FFileOperation == foRenamed) waiting.insert(result.FOldFileName);
        it = Next(it);
        std::lock_guard<std::mutex> lock(FResultLock);
        if (it == FResultList.end()) return outcome;
    }
}

void TWatchResultThread::Drain() {
    const std::uint32_t start = TickCount();
    bool outOfTime = false;
    for (;;) {
        if (TicksBetween(start, TickCount()) >= FStopDrainSeconds * 1000u) {
            outOfTime = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(PassMs));
        if (!RunPass(true).Handled) break;  // everything left is busy, or waits behind a busy file
    }
    // A program whose end decides a delete is waited for as it would be without the stop,
    // up to its limit: left in the journal, it would run again after the next start.
    std::vector<TResultList::iterator> awaited;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        for (auto it = FResultList.begin(); it != FResultList.end(); ++it) {
            if (FAwaited.count(&*it) != 0) awaited.push_back(it);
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
        CompleteAwaited(it, std::chrono::seconds(FActionSettings.ProgramTimeoutSeconds));
    }
    std::size_t left = 0;
    std::vector<std::string> busyFiles;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        for (const TWatchResultClass& r : FResultList) {
            if (r.FBusy) {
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

bool TWatchResultThread::CompleteAwaited(TResultList::iterator Result, std::chrono::milliseconds Wait) {
    auto awaited = FAwaited.find(&*Result);
    if (awaited == FAwaited.end()) return false;
    const std::uint32_t limit = FActionSettings.ProgramTimeoutSeconds * 1000u;
    const std::uint32_t spent = TicksBetween(awaited->second.Since, TickCount());
    const std::chrono::milliseconds left(spent >= limit ? 0 : limit - spent);
    TProcessEnd end = awaited->second.Process.WaitForEnd(std::min(Wait, left));
    if (end.State == TProcessEnd::psRunning && TicksBetween(awaited->second.Since, TickCount()) < limit) {
        return false;
    }
    try {
        CompleteAfterProgram(*Result, FActionSettings, end);
    } catch (const std::exception& e) {
        ReportHandlingFailure(*Result, e.what());
    }
    Finish(Result);
    return true;
}

void TWatchResultThread::GiveUpBusy(const TWatchResultClass& Result) {
    // No program is started and nothing is deleted for a file that never became ready.
    WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecHandling, ServiceNameText,
                  "\"" + EscapeLogName(Result.FNewFileName) + "\" was still in use after " +
                      std::to_string(FBusyLimitSeconds) + " seconds; its change was not handled.");
}

void TWatchResultThread::CountAside(int SetAside, int Awaiting) {
    std::lock_guard<std::mutex> lock(FResultLock);
    FSetAsideCount += static_cast<std::size_t>(SetAside);
    FAwaitingCount += static_cast<std::size_t>(Awaiting);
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
