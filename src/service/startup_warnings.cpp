/*
 * Collects the start-up warnings for loaded settings in file order: the settings file's load error
 * first, then each server value warning prefixed with the file's name, then at most one warning
 * per "WatcherList" entry.
 */
#include "service/startup_warnings.h"

#include "config/setting.h"
#include "config/watcher.h"
#include "config/watcher_path_check.h"
#include "platform/file_system.h"

std::vector<std::string> StartupWarnings(const TVeltraneSettingClass& Settings) {
    std::vector<std::string> warnings;
    if (!Settings.StartupErrorText().empty()) {
        warnings.push_back("The settings file \"" + Settings.SettingFileName +
                           "\" was not read completely: " + Settings.StartupErrorText());
    }
    for (const std::string& warning : Settings.ServerValueWarnings) {
        warnings.push_back("In \"" + Settings.SettingFileName + "\", " + warning);
    }
    // Incremented before each use, so the first entry is named "Entry 1".
    std::size_t position = 0;
    for (const std::unique_ptr<TVeltraneClass>& definition : Settings.WatcherList) {
        ++position;
        TWatcherPathProblem problem = WatcherPathProblem(*definition);
        // The branches exclude each other: a path problem is reported first, and only a usable
        // path is checked for existence and then for a network file system.
        if (problem != TWatcherPathProblem::wppNone) {
            warnings.push_back("Entry " + std::to_string(position) + " of \"WatcherList\" (\"" +
                               definition->WatcherPath + "\") is not watched: " + WatcherPathProblemText(problem) +
                               ".");
        } else if (!DirectoryExists(definition->WatcherPath)) {
            warnings.push_back("The watched folder \"" + definition->WatcherPath +
                               "\" does not exist; its watcher waits until it does.");
        } else if (std::string network = NetworkFileSystemName(definition->WatcherPath); !network.empty()) {
            // Mentions the sweep only when the entry deletes its source files and SweepSeconds is
            // above zero; with SweepSeconds 30 the text ends "every 30 seconds.".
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
