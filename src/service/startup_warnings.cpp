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
    std::size_t position = 0;
    for (const std::unique_ptr<TVeltraneClass>& definition : Settings.WatcherList) {
        ++position;
        TWatcherPathProblem problem = WatcherPathProblem(*definition);
        if (problem != TWatcherPathProblem::wppNone) {
            warnings.push_back("Entry " + std::to_string(position) + " of \"WatcherList\" (\"" +
                               definition->WatcherPath + "\") is not watched: " + WatcherPathProblemText(problem) +
                               ".");
        } else if (!DirectoryExists(definition->WatcherPath)) {
            warnings.push_back("The watched folder \"" + definition->WatcherPath +
                               "\" does not exist; its watcher waits until it does.");
        }
    }
    return warnings;
}
