#pragma once
// A watcher definition: one watched folder with its filters and actions. Plain data,
// created with its defaults and filled by the settings holder; read without a lock by
// every thread, since nothing changes it while watching runs.

#include <memory>
#include <string>

#include "framework/component.h"
#include "watch/change_types.h"

class TFileSystemWatcher;

class TVeltraneClass : public TComponent {
public:
    explicit TVeltraneClass(TComponent* AOwner);
    // Out of line: the watcher's type is complete only there.
    ~TVeltraneClass() override;

    std::string WatcherPath;
    // Set by the settings load when the entry had no "WatcherPath" element at all, so the
    // start-up can tell a misspelt element from an empty one. Not stored.
    bool WatcherPathMissing = false;
    std::string PathUserName;
    std::string PathPassword;
    // Set by the settings load when PathPassword was written in clear text (it is not a
    // value protected on this machine), so the start-up can warn when others can read
    // the file. Not stored.
    bool PathPasswordInClearText = false;
    std::string FileFilters = "*.*";
    std::string FileNamesInclude;
    std::string FileNamesExclude;
    bool IsSubFolder = true;
    TFileOperations FileOperationsFilters = FileOperationBit(foAdded);
    bool IsIncludeAttributeOthersChange = false;
    std::string LogFilePath;  // ApplicationDirectory + "watch.log", set by the constructor
    std::string ExcuteApplicationPath;
    std::string ExcuteApplicationParameters;
    bool IsHideApplicationWindow = true;
    bool IsDeleteSourceFile = false;
    // The watcher the server built for this definition, owned here alone; null when not
    // watching. The server stops it before the definition goes.
    std::unique_ptr<TFileSystemWatcher> FileWatcher;
};
