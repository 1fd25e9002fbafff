#pragma once
// The file system watcher component. A watcher watches one directory, optionally with its
// subtree, and calls OnChange once per change, always in the main thread. While it is
// active and has a handler it runs exactly one TShellChangeThread.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/component.h"
#include "watch/change_types.h"
#include "watch/shell_change_thread.h"

class TFileSystemWatcher : public TComponent {
public:
    explicit TFileSystemWatcher(TComponent* AOwner);
    ~TFileSystemWatcher() override;

    bool Actived() const { return FActiveFlag; }
    void SetActived(bool Value);
    const std::string& WatchedDir() const { return FDirectoryText; }
    void SetWatchedDir(const std::string& Value);
    const std::string& FileFilters() const { return FFilterText; }
    void SetFileFilters(const std::string& Value);
    bool WatchSubTree() const { return FSubtreeFlag; }
    void SetWatchSubTree(bool Value);
    TNotifyFilters NotifyFilters() const { return FNotifySet; }
    void SetNotifyFilters(TNotifyFilters Value);
    const TFileDealMethod& OnChange() const { return FChangeHandler; }
    void SetOnChange(const TFileDealMethod& Value);

private:
    void ApplyOptions();
    std::uint32_t GetNotifyMask() const;
    void StartThread();
    void StopThread();
    // True while FThread refers to a thread that has not ended; forgets one that has.
    bool ThreadRuns();

    bool FActiveFlag = false;
    std::string FDirectoryText;
    std::string FFilterText;
    TShellChangeThread* FThread = nullptr;
    TFileDealMethod FChangeHandler;
    bool FSubtreeFlag = true;
    TNotifyFilters FNotifySet = NotifyFilterBit(nfFileNameChange) | NotifyFilterBit(nfDirNameChange);
    std::shared_ptr<TShellChangeLink> FLink;
};

