#pragma once
// What the worker does for one change, from the readiness of its file to its delete, as
// one sequence that takes the change and says how it ended. The queue around it decides
// only what to do with a change whose file stayed busy.
//
// The rules, each for a fault the simple order (wait, start, log, delete) would have:
// - Every look at the file and the delete reach it from the watched folder without
//   following a link below it; a change whose name no longer leads there that way is not
//   acted on (no program, no log line, no delete) and a warning names it.
// - A name that a program could not open as the file it names (on Windows a device name
//   such as "COM1.txt", a trailing dot or blank, a character Windows refuses) is never
//   opened nor acted on either; its warning says why, as does that of a name that is not
//   made of parts below the watched folder. The warning about links is kept for links.
// - The program opens its file by name after the look: from the look until the program
//   has started, or, when the delete waits for the program, until it has ended, the way
//   to the file is held (THeldPath), so that on Windows nothing on it can be renamed or
//   replaced in between. A way that cannot be held is tried again, as a busy file is.
// - With both a program and the delete, the file is deleted only after the program has
//   ended with exit status 0, waited for up to ProgramTimeoutSeconds; otherwise it is
//   kept and a warning says why. Without the delete the program is not waited for. A
//   caller that must not wait (the worker, so that one program that never ends does not
//   hold up every other file) takes the running program over and completes the change
//   once the program has ended. A caller that bounds how many programs run at once takes
//   over every program, also those of entries that do not delete (AwaitEveryProgram).
// - A program that cannot be started is an error entry naming program, file and the
//   system's reason; the log line is still written and the file is kept.
// - A log line that cannot be written after LogRetryTime goes whole into an error entry;
//   so do the lines after it, without a retry window of their own, until the daily log
//   can be written again (TDailyLog), which an information entry says.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "events/log_files.h"
#include "events/watch_result.h"
#include "platform/event_log.h"
#include "platform/process_start.h"

struct TChangeActionSettings {
    // How long a program is waited for before its file is deleted.
    unsigned ProgramTimeoutSeconds = 300;
    // How long a daily log that cannot be written is tried again.
    std::chrono::milliseconds LogRetryTime{3000};
    // The daily log, held across changes; shared by the copies of these settings.
    std::shared_ptr<TDailyLog> DailyLog = std::make_shared<TDailyLog>();
    // Every program started is handed over to a caller that takes programs over, not only
    // those a delete waits for: a caller with program slots counts each until it ends.
    bool AwaitEveryProgram = false;
    // Windows: whether each program gets a console of its own.
    TProgramConsole ProgramConsole = TProgramConsole::pcNew;
};

enum class TChangeOutcome {
    coHandled,          // the actions ran (each failure among them reported)
    coBusy,             // the file was in use: nothing was done
    coTrouble,          // the system failed for a passing reason while reaching the file:
                        // nothing was done, and nothing is known of the file yet
    coNotActedOn,       // nothing is to be done: the name no longer leads to its file
                        // beneath the watched folder, a program could not open it as that
                        // file (both reported), or a catch-up's file is gone
    coAwaitingProgram,  // program started and line written; the delete awaits the program
    coDeletePending,    // the actions ran; the delete failed for a passing reason
    coProgramRunning,   // the actions ran (nothing to delete); the program, handed over
                        // with AwaitEveryProgram, still runs
};

struct TChangeStep {
    TChangeOutcome Outcome = TChangeOutcome::coHandled;
    // The system's text for coTrouble and coDeletePending.
    std::string Reason;
    // Handled, but its file was kept though its entry deletes what it handles: its program
    // could not start or did not end well, the system refused the delete, or its name is
    // one no program could open as itself.
    bool Kept = false;
};

// The whole sequence for one change: tests its file once, without waiting, then performs
// the actions, or reports a name that no longer leads beneath its folder. A busy file, or
// one the system could not reach for the moment, gets nothing done; the queue decides when
// to try again. The file found ready is noted in Result (FIdentity, FIsFolder), so that the
// delete later removes that very file and no other put under its name.
//
// Without Program, a program whose end decides the delete is waited for here. With it,
// such a program is moved into *Program and coAwaitingProgram returned; the caller then
// calls CompleteAfterProgram once the program has ended or its time is up. With Program
// and Settings.AwaitEveryProgram, the program of an entry that does not delete is moved
// there too, and coProgramRunning returned: nothing is left to do for the change.
TChangeStep HandleChange(TWatchResultClass& Result, const TChangeActionSettings& Settings, TProcess* Program = nullptr);

// The actions for a change whose file has been found ready: program, log line, delete.
// Also for a caller that tests readiness itself. Program as for HandleChange.
TChangeStep PerformChangeActions(TWatchResultClass& Result, const TChangeActionSettings& Settings,
                                 TProcess* Program = nullptr);

// The rest of a change whose program was awaited: the delete after an exit status of 0,
// otherwise the file kept and a warning saying why (End psRunning: the time ran out).
TChangeStep CompleteAfterProgram(TWatchResultClass& Result, const TChangeActionSettings& Settings,
                                 const TProcessEnd& End);

// The delete of a handled change's file, again after it failed for a passing reason.
TChangeStep DeleteHandledFile(const TWatchResultClass& Result);

// Reports that the change's name no longer leads to its file beneath the watched folder.
void ReportNotBeneath(const TWatchResultClass& Result);
