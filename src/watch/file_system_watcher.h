#pragma once
// The file system watcher component. A watcher watches one directory, optionally with its
// subtree, and calls OnChange once per change, always in the main thread. While it is
// active and has a handler it runs exactly one TShellChangeThread, a notification cycle
// that the change pump runs.

#include <chrono>
#include <cstdint>
#include <functional>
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

    // Called in the main thread whenever the watcher knows that changes may have gone
    // unreported: right after the event log's warning of a loss, and when watching
    // resumes after the folder could not be watched for a while. An owner that must not
    // miss a file (an inbox whose files are deleted once handled) scans the folder then.
    using TChangesLostMethod = std::function<void(TFileSystemWatcher* Sender)>;
    const TChangesLostMethod& OnChangesLost() const { return FChangesLost; }
    void SetOnChangesLost(const TChangesLostMethod& Value);

    // Called in the main thread, right after OnChange for it would be, when a folder is
    // added below a watcher of its subtree (made, or moved in with whatever it holds).
    // The system reports the folder alone, not what it brought along: an owner that must
    // see every file lists it. Called whatever the extension filter says of the folder's
    // name, and never for a link.
    using TFolderArrivedMethod = std::function<void(TFileSystemWatcher* Sender, const std::string& Folder)>;
    const TFolderArrivedMethod& OnFolderArrived() const { return FFolderArrived; }
    void SetOnFolderArrived(const TFolderArrivedMethod& Value);

    // How soon the watcher hands on what it has taken in: one buffer a second (the
    // default) or as soon as it has it.
    TDeliveryPace DeliveryPace() const { return FPace; }
    void SetDeliveryPace(TDeliveryPace Value);

    // Where the watcher keeps what it has taken in until it has handed it on, so that a
    // crash loses none of it (see TChangeIntake); none by default. Set before activation.
    const std::shared_ptr<TChangeIntake>& Intake() const { return FIntake; }
    void SetIntake(std::shared_ptr<TChangeIntake> Value);

    // Has everything the system has reported so far delivered at once, without waiting
    // for the one-second pace: for a stop, which must not lose what was taken in. Begin
    // asks the cycle and returns; End waits until it is done, at most Timeout (in the
    // main thread it runs the deliveries itself meanwhile). False when the time ran out.
    void BeginDeliverPending();
    bool EndDeliverPending(std::chrono::milliseconds Timeout = std::chrono::seconds(30));
    // True while the watcher is active and its folder is watched; false from the event
    // log's warning that the folder cannot be watched until watching resumes.
    bool Watching() const { return FActiveFlag && FLink && !FLink->NotWatching.load(); }

    bool DeliverPending() {
        BeginDeliverPending();
        return EndDeliverPending();
    }

private:
    void ApplyOptions();
    std::uint32_t GetNotifyMask() const;
    void StartThread();
    void StopThread();
    // True while FThread refers to a cycle that has not ended; forgets one that has.
    bool ThreadRuns();

    bool FActiveFlag = false;
    std::string FDirectoryText;
    std::string FFilterText;
    TShellChangeThread* FThread = nullptr;  // owned by the change pump
    TFileDealMethod FChangeHandler;
    TChangesLostMethod FChangesLost;
    TFolderArrivedMethod FFolderArrived;
    std::shared_ptr<TChangeIntake> FIntake;
    std::uint64_t FDeliveryAsked = 0;
    bool FSubtreeFlag = true;
    TDeliveryPace FPace = TDeliveryPace::dpSecond;
    TNotifyFilters FNotifySet = NotifyFilterBit(nfFileNameChange) | NotifyFilterBit(nfDirNameChange);
    std::shared_ptr<TShellChangeLink> FLink;
};

