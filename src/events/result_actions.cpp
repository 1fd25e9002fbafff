#include "events/result_actions.h"

#include <vector>

#include "config/watcher.h"
#include "events/command.h"
#include "events/log_files.h"
#include "events/log_line.h"
#include "events/readiness.h"
#include "framework/application.h"
#include "platform/ascii_text.h"
#include "platform/file_access.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/process_start.h"

namespace {

std::string Quoted(const std::string& Name) { return "\"" + EscapeLogName(Name) + "\""; }

void Report(TEventLogKind Kind, const std::string& Message) {
    WriteEventLog(Kind, TEventLogCategory::ecHandling, ServiceNameText, Message);
}

// Why a file whose program did not end well is kept.
std::string ProgramEndText(const TProcessEnd& End, unsigned TimeoutSeconds) {
    switch (End.State) {
        case TProcessEnd::psRunning:
            return "was still running after " + std::to_string(TimeoutSeconds) + " seconds";
        case TProcessEnd::psExited:
            return "ended with exit status " + std::to_string(End.Code);
        default:
            return "was ended by signal " + std::to_string(End.Code);
    }
}

// Blanks and control characters at both ends of the program path do not make a program.
bool HasProgram(const TVeltraneClass& Definition) { return !TrimControls(Definition.ExcuteApplicationPath).empty(); }

// Why the change's name is not looked at, before anything is opened: it does not lie
// below the watched folder part by part, or a program could not open it as the file it
// names (on Windows: a device name, a trailing dot or blank, a character Windows refuses).
// Each has its own text, so the warning about links speaks only of links. Empty when the
// name may be looked at.
std::string NameRefusal(const TWatchResultClass& Result) {
    const std::string& folder = Result.FDefinition->WatcherPath;
    const std::string& name = Result.FNewFileName;
    const std::string prefix = IncludeTrailingPathDelimiter(folder);
    if (folder.empty() || name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return "does not lie below the watched folder " + Quoted(folder);
    }
    const std::string reason = UnopenableNameReason(name.substr(prefix.size()));
    if (!reason.empty()) return "cannot be opened by a program as the file it names: " + reason;
    std::vector<std::string> parts;
    if (!SplitBeneath(folder, name, parts)) {
        return "does not name a file below the watched folder " + Quoted(folder) +
               ": a part of it is empty, \".\" or \"..\", or holds a delimiter of another form";
    }
    return std::string();
}

}  // namespace

// Deletes the change's file, reached from the watched folder without following a link,
// when it is still the file that was found ready.
TChangeStep DeleteHandledFile(const TWatchResultClass& Result) {
    const TVeltraneClass* definition = Result.FDefinition.get();
    std::vector<std::string> parts;
    TChangeStep step;
    TBeneathRemoval removal = SplitBeneath(definition->WatcherPath, Result.FNewFileName, parts)
                                  ? RemoveBeneath(definition->WatcherPath, parts, Result.FIdentity, step.Reason)
                                  : TBeneathRemoval::brNotBeneath;
    switch (removal) {
        case TBeneathRemoval::brNotBeneath:
            ReportNotBeneath(Result);
            break;
        case TBeneathRemoval::brFailed:
            Report(TEventLogKind::elWarning,
                   Quoted(Result.FNewFileName) + " could not be deleted: " + step.Reason + ".");
            step.Kept = true;
            break;
        case TBeneathRemoval::brReplaced:
            // The file put under the name meanwhile has its own change, which its watcher
            // reported; deleting it here would lose it unseen.
            Report(TEventLogKind::elInformation,
                   Quoted(Result.FNewFileName) + " was not deleted: another file has taken its name since it was " +
                       "handled, and that file is handled as a change of its own.");
            break;
        case TBeneathRemoval::brTrouble:
            step.Outcome = TChangeOutcome::coDeletePending;
            break;
        default:  // deleted, already gone (a removed file's change), or a folder, never deleted
            break;
    }
    return step;
}

void ReportNotBeneath(const TWatchResultClass& Result) {
    Report(TEventLogKind::elWarning,
           Quoted(Result.FNewFileName) + " no longer leads to a file beneath the watched folder " +
               Quoted(Result.FDefinition->WatcherPath) +
               " without passing a link; nothing was done for its change.");
}

TChangeStep HandleChange(TWatchResultClass& Result, const TChangeActionSettings& Settings, TProcess* Program) {
    const std::string refusal = NameRefusal(Result);
    if (!refusal.empty()) {
        Report(TEventLogKind::elWarning,
               Quoted(Result.FNewFileName) + " " + refusal + "; nothing was done for its change.");
        // Kept as it is: a sweep or a reload's catch-up does not bring it up again until it changes.
        return {TChangeOutcome::coNotActedOn, {}, true};
    }
    TReadinessTest test = FileReadiness(Result.FDefinition->WatcherPath, Result.FNewFileName);
    switch (test.State) {
        case TFileReadiness::frBusy:
            return {TChangeOutcome::coBusy, {}};
        case TFileReadiness::frTrouble:
            return {TChangeOutcome::coTrouble, test.Reason};
        case TFileReadiness::frNotBeneath:
            ReportNotBeneath(Result);
            return {TChangeOutcome::coNotActedOn, {}};
        default:
            break;
    }
    if (Result.FGoneMeansHandled && test.Missing) return {TChangeOutcome::coNotActedOn, {}};
    Result.FIdentity = test.Identity;
    Result.FIsFolder = test.Folder;
    // The program opens the file by its name, after this look: until it has started, the
    // way there must stay what was looked at. What cannot be held now is tried again, as
    // a busy file is.
    if (!test.Missing && HasProgram(*Result.FDefinition)) {
        std::vector<std::string> parts;
        SplitBeneath(Result.FDefinition->WatcherPath, Result.FNewFileName, parts);
        std::string reason;
        switch (HoldBeneath(Result.FDefinition->WatcherPath, parts, test.Identity, Result.FHeld, reason)) {
            case THoldOutcome::hoBusy:
                return {TChangeOutcome::coBusy, {}};
            case THoldOutcome::hoTrouble:
                return {TChangeOutcome::coTrouble, reason};
            default:
                break;
        }
    }
    return PerformChangeActions(Result, Settings, Program);
}

TChangeStep PerformChangeActions(TWatchResultClass& Result, const TChangeActionSettings& Settings,
                                 TProcess* Program) {
    const TVeltraneClass* definition = Result.FDefinition.get();
    const bool hasProgram = HasProgram(*definition);
    // A folder is never deleted, so its program is not waited for and nothing is kept.
    const bool deletes = definition->IsDeleteSourceFile && !Result.FIsFolder;

    TProcess program;
    bool keepFile = false;
    if (hasProgram) {
        std::string error;
        program = StartApplicationForChange(definition, Result.FNewFileName, Result.FOldFileName,
                                            Result.FFileOperation, definition->IsHideApplicationWindow ? 0 : 5, error,
                                            Settings.ProgramConsole);
        if (!program) {
            // The file was meant for the program: with the program not run it stays.
            keepFile = true;
            Report(TEventLogKind::elError,
                   "The program " + Quoted(definition->ExcuteApplicationPath) + " could not be started for " +
                       Quoted(Result.FNewFileName) + ": " + error + (deletes ? "; the file was kept." : "."));
        }
        // Without the delete nobody waits for it, unless the caller counts every program:
        // letting go here leaves it running.
        if (!deletes && !(Program && Settings.AwaitEveryProgram)) program = TProcess();
    }
    // Started (or not startable): only a program the delete waits for keeps the way held.
    if (!program || !deletes) Result.FHeld.Release();

    std::string line = BuildLogLine(LocalNow(), Result.FFileOperation, Result.FNewFileName, Result.FOldFileName);
    EchoDailyLogLine(line);
    const TDailyLog::TOutcome logged = Settings.DailyLog->Append(line, Settings.LogRetryTime);
    if (logged.Recovered) {
        Report(TEventLogKind::elInformation,
               "The daily log " + Quoted(logged.FileName) + " can be written again.");
    }
    if (!logged.Written) {
        Report(TEventLogKind::elError,
               "The daily log " + Quoted(logged.FileName) + " could not be written (" + logged.Reason +
                   "); its line was: " + line);
    }

    if (!deletes) {
        if (!program) return {};
        *Program = std::move(program);
        return {TChangeOutcome::coProgramRunning, {}};
    }
    if (keepFile) return {TChangeOutcome::coHandled, {}, true};
    if (program) {
        if (Program) {
            *Program = std::move(program);
            return {TChangeOutcome::coAwaitingProgram, {}};
        }
        return CompleteAfterProgram(Result, Settings,
                                    program.WaitForEnd(std::chrono::seconds(Settings.ProgramTimeoutSeconds)));
    }
    return DeleteHandledFile(Result);
}

TChangeStep CompleteAfterProgram(TWatchResultClass& Result, const TChangeActionSettings& Settings,
                                 const TProcessEnd& End) {
    // The program is done with the file (or given up on), and the delete needs it let go.
    Result.FHeld.Release();
    if (End.State != TProcessEnd::psExited || End.Code != 0) {
        Report(TEventLogKind::elWarning,
               Quoted(Result.FNewFileName) + " was kept: the program " +
                   Quoted(Result.FDefinition->ExcuteApplicationPath) + " " +
                   ProgramEndText(End, Settings.ProgramTimeoutSeconds) + ".");
        return {TChangeOutcome::coHandled, {}, true};
    }
    return DeleteHandledFile(Result);
}
