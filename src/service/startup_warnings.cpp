#include "service/startup_warnings.h"

#include "config/setting.h"
#include "config/watcher.h"
#include "config/watcher_path_check.h"
#include "platform/file_readers.h"
#include "platform/file_system.h"

namespace {

// "Entry 2 of "WatcherList" ("path")": by position and path as written, which is how an
// administrator finds it in the file.
std::string EntryName(std::size_t Position, const TVeltraneClass& Definition) {
    return "Entry " + std::to_string(Position) + " of \"WatcherList\" (\"" + Definition.WatcherPath + "\")";
}

// Names the entry, never the password. Readers is whom the file is open to or, when its
// permissions could not be read, why not: either way the administrator should look.
std::string ClearPasswordWarning(const std::string& Entry, const TVeltraneSettingClass& Settings, bool OthersRead,
                                 const std::string& Readers) {
    return Entry + " holds its \"PathPassword\" in clear text, and " +
           (OthersRead ? "other users can read \"" + Settings.SettingFileName + "\" (" + Readers + ")"
                       : "whether other users can read \"" + Settings.SettingFileName + "\" is not known (" + Readers +
                             ")") +
           ". Make the file readable by administrators only.";
}

}  // namespace

std::vector<std::string> StartupWarnings(const TVeltraneSettingClass& Settings) {
    std::vector<std::string> warnings;
    if (!Settings.StartupErrorText().empty()) {
        warnings.push_back("The settings file \"" + Settings.SettingFileName +
                           "\" was not read completely: " + Settings.StartupErrorText());
    }
    for (const std::string& warning : Settings.ServerValueWarnings) {
        warnings.push_back("In \"" + Settings.SettingFileName + "\", " + warning);
    }
    // Asked of the system once, and only when there is a password to protect.
    bool othersAsked = false, othersRead = false;
    std::string readers;
    std::size_t position = 0;
    for (const std::unique_ptr<TVeltraneClass>& definition : Settings.WatcherList) {
        ++position;
        if (definition->PathPasswordInClearText) {
            if (!othersAsked) othersRead = FileReadableByOthers(Settings.SettingFileName, readers);
            othersAsked = true;
            if (!readers.empty()) {
                warnings.push_back(ClearPasswordWarning(EntryName(position, *definition), Settings, othersRead, readers));
            }
        }
        TWatcherPathProblem problem = WatcherPathProblem(*definition);
        if (problem != TWatcherPathProblem::wppNone) {
            warnings.push_back(EntryName(position, *definition) + " is not watched: " + WatcherPathProblemText(problem) +
                               ".");
        } else if (!DirectoryExists(definition->WatcherPath)) {
            warnings.push_back("The watched folder \"" + definition->WatcherPath +
                               "\" does not exist; its watcher waits until it does.");
        } else if (std::string network = NetworkFileSystemName(definition->WatcherPath); !network.empty()) {
            const bool swept = definition->IsDeleteSourceFile && Settings.SweepSeconds > 0;
            warnings.push_back("Entry " + std::to_string(position) + " of \"WatcherList\" watches \"" +
                               definition->WatcherPath + "\", which is on a network file system (" + network +
                               "): changes made there by other hosts are not reported" +
                               (swept ? "; its files are still found by the sweep every " +
                                            std::to_string(Settings.SweepSeconds) + " seconds."
                                      : "."));
        }
    }
    return warnings;
}
