#pragma once
// The watcher server: owns the settings holder and the result worker, builds one file
// system watcher per definition, filters their changes and queues the accepted ones.

#include <string>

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

    void StartWatchers();
    // Builds, configures and activates the definition's watcher; a definition whose
    // WatcherPath is no full path to a folder (see WatcherPathProblem) gets none.
    void StartWatcher(TVeltraneClass* Definition);
    void StopWatchers();
    void StopWatcher(TVeltraneClass* Definition);
    void WatcherChanged(TComponent* Sender, TFileOperation FileOperation, const std::string& NewFileName,
                        const std::string& OldFileName);

    TVeltraneSettingClass* Settings() const { return FSettings; }
    TWatchResultThread* ResultThread() const { return FResultThread; }

private:
    TWatchResultThread* FResultThread = nullptr;
    TVeltraneSettingClass* FSettings = nullptr;
};
