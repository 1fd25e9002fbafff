#include "service/startup_warnings.h"

#include "config/setting.h"
#include "config/watcher.h"
#include "platform/file_system.h"

std::vector<std::string> StartupWarnings(const TVeltraneSettingClass& Settings) {
    std::vector<std::string> warnings;
    if (!Settings.StartupErrorText().empty()) {
        warnings.push_back("The settings file \"" + Settings.SettingFileName +
                           "\" was not read completely: " + Settings.StartupErrorText());
    }
    for (const TVeltraneClass* definition : Settings.WatcherList) {
        if (!DirectoryExists(definition->WatcherPath)) {
            warnings.push_back("The watched folder \"" + definition->WatcherPath +
                               "\" does not exist; its watcher waits until it does.");
        }
    }
    return warnings;
}
