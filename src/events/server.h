#pragma once
// The watcher server: owns the settings holder and the result worker, builds one file
// system watcher per definition, filters their changes and queues the accepted ones.
// It also holds the service folder for its one running copy, and replays the queue
// journal an earlier run left.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "events/entry_rules.h"
#include "events/journal_format.h"
#include "events/service_files.h"
#include "framework/component.h"
#include "platform/service_host.h"
#include "watch/change_types.h"

class TInstanceLock;
class TQueueJournal;
class TVeltraneClass;
class TVeltraneSettingClass;
class TWatchResultThread;


class TVeltraneServerClass : public TComponent {
public:
    // Takes the service folder's lock first (raises std::runtime_error when another copy
    // holds it), then creates the settings holder (which loads set.ini or writes a default
    // one), opens the queue journal and creates the result worker, which starts at once
    // with the changes the journal still holds. No watcher exists yet.
    explicit TVeltraneServerClass(TComponent* AOwner);
    // Stops every watcher, then the worker (it handles what is ready and leaves the rest
    // in the journal), then frees the settings holder with its definitions, and lets go
    // of the folder's lock last.
    ~TVeltraneServerClass() override;

    // Reads set.ini again and restarts the watchers with its entries. Results already
    // queued keep the entry they were accepted under: the replaced settings stay until the
    // server goes. When set.ini cannot be read completely nothing changes, and false is
    // returned with the reason in ErrorText.
    bool ReloadSettings(std::string& ErrorText);

    // Hands on what the watchers had taken in and not yet handed on when they last
    // stopped (after a crash, a stop or a reload), through the rules of the entries as if
    // it had just arrived; then starts a watcher for every definition, and catches up on
    // the folders of the definitions that delete what they handle.
    void StartWatchers();
    // Builds, configures and activates the definition's watcher; a definition whose
    // WatcherPath is no full path to a folder (see WatcherPathProblem) gets none.
    void StartWatcher(TVeltraneClass* Definition);
    // Stops every watcher after it has handed on what it has taken in, within one time
    // limit for all; what is left then stays in the intake journal, and a warning counts it.
    void StopWatchers();
    void StopWatcher(TVeltraneClass* Definition);
    void WatcherChanged(TVeltraneClass* Definition, TFileOperation FileOperation, const std::string& NewFileName,
                        const std::string& OldFileName);
    // Queues, as added and oldest first by last write, every file in the definition's
    // folder (and subfolders when it watches them) that passes its rules and has no
    // change of it queued, set aside or in handling yet. For a definition that deletes
    // what it handles, a file still there has not been handled. Links are never followed.
    // An information entry says how many files were queued.
    // Sweep: the same for a regular look, which says nothing when it queued nothing.
    void CatchUpFolder(TVeltraneClass* Definition, bool Sweep = false);
    // Catches up on the folder of every definition that deletes what it handles and is
    // watched: so a file that no change reported (a rename-based upload of a kind the
    // entry does not take, a share's file written by another host) is handled all the same.
    void SweepInboxes();
    // Queues, as added and oldest first, the files a folder that arrived below the
    // definition's folder brought along, when the definition watches subfolders; the
    // system reports the folder alone.
    void FolderArrived(TVeltraneClass* Definition, const std::string& Folder);

    // What the service is doing: the entries watched and those not watched now, and what
    // the worker holds. Called on the thread that starts and stops the watchers.
    TServiceStatus Status() const;

    TVeltraneSettingClass* Settings() const { return FSettings.get(); }
    TWatchResultThread* ResultThread() const { return FResultThread.get(); }

    // Called on the stopping thread about once a second while the stop waits for the
    // worker, so the service manager can be told that the stop goes on.
    std::function<void()> OnStopProgress;

private:
    void ReplayJournal(const std::vector<TJournalEntry>& Unfinished);
    void ReplayIntake();
    // The definition a journal entry goes to: the one at its recorded position if that one
    // still watches the recorded folder, else the one definition that does. None (with a
    // warning) when no definition, or more than one, watches it.
    TVeltraneClass* RoutedDefinition(const TJournalEntry& Entry);
    // Records each definition's position in set.ini, which the journal's records name.
    void IndexDefinitions();
    // Gives the worker the pace and the program slots of the settings in use.
    void ApplyWorkerSettings();
    // The definition, sharing ownership with the settings it belongs to.
    std::shared_ptr<const TVeltraneClass> Shared(const TVeltraneClass* Definition) const;

    std::unique_ptr<TInstanceLock> FInstanceLock;
    // The service's own files, never acted on.
    std::unique_ptr<TServiceOwnFiles> FOwnFiles;
    // Shared with every queued result, which keeps its definition alive.
    std::shared_ptr<TVeltraneSettingClass> FSettings;
    std::unique_ptr<TWatchResultThread> FResultThread;
    // What the watchers have taken in and not yet handed on; their intakes refer to it.
    std::shared_ptr<TQueueJournal> FIntake;
    // Each definition's position in set.ini, which the journal records name.
    std::unordered_map<const TVeltraneClass*, std::uint32_t> FDefinitionIndex;
};
