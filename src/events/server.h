#pragma once
// The watcher server: owns the settings holder and the result worker, builds one file
// system watcher per definition, filters their changes and queues the accepted ones.

#include <memory>
#include <string>
#include <vector>

#include "framework/component.h"
#include "watch/change_types.h"

class TVeltraneClass;
class TVeltraneSettingClass;
class TWatchResultThread;

class TVeltraneServerClass : public TComponent {
public:
    // Creates the settings holder (which loads set.ini or writes a default one), then the
    // result worker, which starts at once. No watcher exists yet.
    explicit TVeltraneServerClass(TComponent* AOwner);
    // Stops every watcher, lets the worker handle everything queued, frees the worker,
    // then the settings holder with its definitions.
    ~TVeltraneServerClass() override;

    // Reads set.ini again and restarts the watchers with its entries. Results already
    // queued keep the entry they were accepted under: the replaced settings stay until the
    // server goes. When set.ini cannot be read completely nothing changes, and false is
    // returned with the reason in ErrorText.
    bool ReloadSettings(std::string& ErrorText);

    void StartWatchers();
    // Builds, configures and activates the definition's watcher; a definition whose
    // WatcherPath is no full path to a folder (see WatcherPathProblem) gets none.
    void StartWatcher(TVeltraneClass* Definition);
    void StopWatchers();
    void StopWatcher(TVeltraneClass* Definition);
    void WatcherChanged(TComponent* Sender, TFileOperation FileOperation, const std::string& NewFileName,
                        const std::string& OldFileName);

    TVeltraneSettingClass* Settings() const { return FSettings.get(); }
    TWatchResultThread* ResultThread() const { return FResultThread.get(); }

private:
    // The destructor ends the worker before any settings go, so no queued result
    // outlives its definition; replaced settings stay for the results accepted under them.
    std::vector<std::unique_ptr<TVeltraneSettingClass>> FReplacedSettings;
    std::unique_ptr<TVeltraneSettingClass> FSettings;
    std::unique_ptr<TWatchResultThread> FResultThread;
};
