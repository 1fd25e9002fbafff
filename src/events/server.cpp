#include "events/server.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <unordered_set>

#include "config/setting.h"
#include "config/watcher.h"
#include "config/watcher_path_check.h"
#include "events/journal.h"
#include "events/log_files.h"
#include "events/log_line.h"
#include "events/result_worker.h"
#include "events/watcher_intake.h"
#include "framework/application.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/file_access.h"
#include "platform/file_system.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "watch/change_records.h"
#include "watch/file_system_watcher.h"
#include "watch/unrepresentable_names.h"

namespace {

// Which change kinds a definition asks the operating system for: name changes always;
// size and write changes when it acts on modifications, and attribute and security
// changes on top when it asks for those too.
TNotifyFilters NotifyFiltersFor(const TVeltraneClass& Definition) {
    TNotifyFilters filters = NotifyFilterBit(nfFileNameChange) | NotifyFilterBit(nfDirNameChange);
    if (InFileOperations(Definition.FileOperationsFilters, foModified)) {
        filters |= NotifyFilterBit(nfSizeChange) | NotifyFilterBit(nfWriteChange);
        if (Definition.IsIncludeAttributeOthersChange) {
            filters |= NotifyFilterBit(nfAttributeChange) | NotifyFilterBit(nfSecurityChange);
        }
    }
    return filters;
}

}  // namespace

TVeltraneServerClass::TVeltraneServerClass(TComponent* AOwner) : TComponent(AOwner) {
    // Before anything is read or written: a second copy would handle every file twice and
    // write the same journal.
    FInstanceLock = std::make_unique<TInstanceLock>();
    const std::string lockName = ApplicationDirectory() + InstanceLockFileName;
    bool heldElsewhere = false;
    std::string lockError;
    if (!FInstanceLock->Acquire(lockName, heldElsewhere, lockError)) {
        if (heldElsewhere) {
            throw std::runtime_error("Another copy of the service is already running from \"" + ApplicationDirectory() +
                                     "\"; this one does not start.");
        }
        // A folder where not even the lock can be written still gets its service.
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecStart, ServiceNameText,
                      "The lock file \"" + lockName + "\" cannot be opened (" + lockError +
                          "): a second copy started from this folder would not be refused.");
    }

    FOwnFiles = std::make_unique<TServiceOwnFiles>(ApplicationDirectory(), ExtractFileName(ExecutableFileName()));
    FSettings = std::make_shared<TVeltraneSettingClass>(nullptr);
    IndexDefinitions();

    auto journal = std::make_unique<TQueueJournal>(ApplicationDirectory() + JournalFileName);
    std::vector<std::string> warnings;
    std::vector<TJournalEntry> unfinished = journal->Open(warnings);
    for (const std::string& warning : warnings) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecStart, ServiceNameText, warning);
    }
    FResultThread = std::make_unique<TWatchResultThread>(std::move(journal));
    ApplyWorkerSettings();
    ReplayJournal(unfinished);

    // What it holds is handed on when the watchers start, before they take in anything new.
    FIntake = std::make_shared<TQueueJournal>(ApplicationDirectory() + IntakeJournalFileName, "intake journal");
    warnings.clear();
    FIntake->Open(warnings);
    for (const std::string& warning : warnings) WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecStart, ServiceNameText, warning);
}

TVeltraneServerClass::~TVeltraneServerClass() {
    // The watchers hand over what they have taken in before the worker is told to stop,
    // so every change they reported reaches the queue and its journal.
    StopWatchers();
    if (FResultThread) {
        FResultThread->BeginStop();
        while (!FResultThread->WaitForEnd(std::chrono::seconds(1))) {
            if (OnStopProgress) OnStopProgress();
        }
        // The worker is done with every result, so no result outlives its definition.
        FResultThread.reset();
    }
    FIntake.reset();
    FSettings.reset();
    FInstanceLock.reset();
}

void TVeltraneServerClass::IndexDefinitions() {
    FDefinitionIndex.clear();
    for (std::size_t i = 0; i < FSettings->WatcherList.size(); ++i) {
        FDefinitionIndex.emplace(FSettings->WatcherList[i].get(), static_cast<std::uint32_t>(i));
    }
}

bool TVeltraneServerClass::ReloadSettings(std::string& ErrorText) {
    ErrorText.clear();
    // A missing file would be replaced by the defaults, which watch nothing: an
    // administrator who moved set.ini away for a moment does not mean that.
    if (!FileExists(FSettings->SettingFileName)) {
        ErrorText = "\"" + FSettings->SettingFileName + "\" does not exist";
        return false;
    }
    auto fresh = std::make_shared<TVeltraneSettingClass>(nullptr);
    if (!fresh->StartupErrorText().empty()) {
        ErrorText = fresh->StartupErrorText();
        return false;
    }
    StopWatchers();
    // Queued results share the replaced settings, so their definitions stay until the
    // last of them has been handled.
    FSettings = std::move(fresh);
    IndexDefinitions();
    ApplyWorkerSettings();
    StartWatchers();
    return true;
}

void TVeltraneServerClass::ApplyWorkerSettings() {
    FResultThread->SetDeliveryPace(FSettings->DeliveryPace);
    FResultThread->SetProgramSlots(FSettings->ProgramSlots);
    FResultThread->SetProgramConsole(FSettings->ProgramConsole);
}

std::shared_ptr<const TVeltraneClass> TVeltraneServerClass::Shared(const TVeltraneClass* Definition) const {
    return std::shared_ptr<const TVeltraneClass>(FSettings, Definition);
}

TVeltraneClass* TVeltraneServerClass::RoutedDefinition(const TJournalEntry& Entry) {
    const std::vector<std::unique_ptr<TVeltraneClass>>& list = FSettings->WatcherList;
    // With set.ini edited so that no entry, or more than one, watches the recorded folder,
    // the change cannot be routed safely.
    if (Entry.DefinitionIndex < list.size() && list[Entry.DefinitionIndex]->WatcherPath == Entry.WatcherPath) {
        return list[Entry.DefinitionIndex].get();
    }
    TVeltraneClass* definition = nullptr;
    int matches = 0;
    for (const std::unique_ptr<TVeltraneClass>& d : list) {
        if (d->WatcherPath == Entry.WatcherPath) {
            definition = d.get();
            ++matches;
        }
    }
    if (matches == 1) return definition;
    WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecStart, ServiceNameText,
                  "The queued change of \"" + EscapeLogName(Entry.NewFileName) + "\" was accepted for the folder \"" +
                      EscapeLogName(Entry.WatcherPath) + "\", which set.ini no longer names once; it was not handled.");
    return nullptr;
}

void TVeltraneServerClass::ReplayJournal(const std::vector<TJournalEntry>& Unfinished) {
    for (const TJournalEntry& entry : Unfinished) {
        const TVeltraneClass* definition = RoutedDefinition(entry);
        if (!definition) {
            FResultThread->Journal()->MarkDone(entry.Sequence);
            continue;
        }
        FResultThread->RequeueJournaled(Shared(definition), FDefinitionIndex.at(definition), entry);
    }
}

void TVeltraneServerClass::ReplayIntake() {
    if (!FIntake) return;
    std::size_t handed = 0;
    for (const TJournalEntry& entry : FIntake->PendingEntries()) {
        // As its watcher would have handed it on, through the entry's rules.
        if (TVeltraneClass* definition = RoutedDefinition(entry)) {
            WatcherChanged(definition, entry.FileOperation, entry.NewFileName, entry.OldFileName);
            if (entry.FileOperation == foAdded && IsFolderBeneath(definition->WatcherPath, entry.NewFileName)) {
                FolderArrived(definition, entry.NewFileName);
            }
            ++handed;
        }
        FIntake->MarkDone(entry.Sequence);
    }
    if (handed > 0) {
        WriteEventLog(TEventLogKind::elInformation, TEventLogCategory::ecStart, ServiceNameText,
                      std::to_string(handed) + (handed == 1 ? " change" : " changes") +
                          " that the watchers had taken in but not handed on before they last stopped " +
                          (handed == 1 ? "was" : "were") + " handed on now, before watching resumed.");
    }
}

void TVeltraneServerClass::StartWatchers() {
    // No watcher runs now, so nothing is added to the intake journal while it is replayed.
    ReplayIntake();
    for (const std::unique_ptr<TVeltraneClass>& definition : FSettings->WatcherList) StartWatcher(definition.get());
    // After the watchers, so a file arriving meanwhile is seen by one or the other; the
    // worker queues a file seen by both once.
    for (const std::unique_ptr<TVeltraneClass>& definition : FSettings->WatcherList) {
        if (definition->IsDeleteSourceFile) CatchUpFolder(definition.get());
    }
}

void TVeltraneServerClass::StartWatcher(TVeltraneClass* Definition) {
    // An entry without a full path to a folder gets no watcher: it would watch whatever
    // its text falls back to, a drive's root or "/" with the whole tree beneath.
    if (WatcherPathProblem(*Definition) != TWatcherPathProblem::wppNone) return;
    // Held by its definition alone; the handlers are given the definition they act for.
    Definition->FileWatcher = std::make_unique<TFileSystemWatcher>(nullptr);
    TFileSystemWatcher* watcher = Definition->FileWatcher.get();
    watcher->SetWatchedDir(Definition->WatcherPath);
    watcher->SetNotifyFilters(NotifyFiltersFor(*Definition));
    watcher->SetOnChange(TFileDealMethod([this, Definition](TComponent*, TFileOperation FileOperation,
                                                           const std::string& NewFileName,
                                                           const std::string& OldFileName) {
        WatcherChanged(Definition, FileOperation, NewFileName, OldFileName);
    }));
    watcher->SetFileFilters(Definition->FileFilters);
    watcher->SetWatchSubTree(Definition->IsSubFolder);
    watcher->SetDeliveryPace(FSettings->DeliveryPace);
    if (FIntake) {
        auto index = FDefinitionIndex.find(Definition);
        std::shared_ptr<const TVeltraneClass> shared = Shared(Definition);
        // The server outlives its watchers, and with them its own files' rule.
        const TServiceOwnFiles* ownFiles = FOwnFiles.get();
        watcher->SetIntake(std::make_shared<TWatcherIntake>(
            FIntake, index == FDefinitionIndex.end() ? 0 : index->second, Definition->WatcherPath,
            [shared, ownFiles](TFileOperation FileOperation, const std::string& NewFileName, const std::string&) {
                // A folder that arrives counts too, whatever its name: what it brought is
                // listed when it is handed on.
                return EntryAccepts(*shared, FileOperation, NewFileName, *ownFiles) ||
                       (FileOperation == foAdded && shared->IsSubFolder &&
                        IsFolderBeneath(shared->WatcherPath, NewFileName));
            }));
    }
    // An inbox that deletes what it handles holds only unhandled files: after changes were
    // lost, or a gap in watching, a look at the folder finds what the changes would have said.
    if (Definition->IsDeleteSourceFile) {
        watcher->SetOnChangesLost([this, Definition](TFileSystemWatcher*) { CatchUpFolder(Definition); });
    }
    if (Definition->IsSubFolder) {
        watcher->SetOnFolderArrived(
            [this, Definition](TFileSystemWatcher*, const std::string& Folder) { FolderArrived(Definition, Folder); });
    }
    watcher->SetActived(true);
}

void TVeltraneServerClass::StopWatchers() {
    if (!FSettings) return;
    // Everything the watchers have taken in reaches the queue now, not at their next
    // second: asked of all of them first, so that they deliver side by side.
    for (const std::unique_ptr<TVeltraneClass>& definition : FSettings->WatcherList) {
        if (definition->FileWatcher) definition->FileWatcher->BeginDeliverPending();
    }
    // One time limit for all, within the room the longest stop leaves for it: their
    // deliveries share one thread, so one that is held up (a folder on a share that does
    // not answer) would otherwise cost each watcher a full wait of its own.
    const TClock::time_point deadline = TClock::now() + std::chrono::seconds(20);
    for (const std::unique_ptr<TVeltraneClass>& definition : FSettings->WatcherList) {
        if (!definition->FileWatcher) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        definition->FileWatcher->EndDeliverPending(std::max(left, std::chrono::milliseconds(0)));
    }
    for (const std::unique_ptr<TVeltraneClass>& definition : FSettings->WatcherList) StopWatcher(definition.get());
    // Once stopped, a watcher hands on nothing more: what it has not handed on by now
    // waits in the intake journal for the next start of the watchers.
    const std::size_t left = FIntake ? FIntake->PendingCount() : 0;
    if (left > 0) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecStop, ServiceNameText,
                      std::to_string(left) + (left == 1 ? " change" : " changes") +
                          " that the watchers had taken in could not be handed on before they stopped; " +
                          (left == 1 ? "it stays" : "they stay") + " in the intake journal and " +
                          (left == 1 ? "is" : "are") + " handed on when watching resumes.");
    }
}

void TVeltraneServerClass::StopWatcher(TVeltraneClass* Definition) {
    if (!Definition->FileWatcher) return;
    // Once deactivation returns no delivery of this watcher runs or starts, so it can go.
    Definition->FileWatcher->SetActived(false);
    Definition->FileWatcher.reset();
}

void TVeltraneServerClass::WatcherChanged(TVeltraneClass* Definition, TFileOperation FileOperation,
                                          const std::string& NewFileName, const std::string& OldFileName) {
    if (!EntryAccepts(*Definition, FileOperation, NewFileName, *FOwnFiles)) return;
    auto index = FDefinitionIndex.find(Definition);
    if (index == FDefinitionIndex.end()) return;
    FResultThread->AddResult(Shared(Definition), index->second, FileOperation, NewFileName, OldFileName);
}

namespace {

// The files of Folder (and below it, with Recursive) that Definition accepts as added,
// oldest first by last write.
std::vector<TFolderFile> AcceptedFiles(const TVeltraneClass& Definition, const std::string& Folder, bool Recursive,
                                       const TServiceOwnFiles& OwnFiles, bool& Listed) {
    std::vector<TFolderFile> files;
    std::vector<std::string> unrepresentable;
    Listed = ListFolderFiles(Folder, Recursive, files, &unrepresentable);
    const std::string directory = IncludeTrailingPathDelimiter(Folder);
    for (const std::string& name : unrepresentable) {
        std::string warning = UnrepresentableNameWarning(directory, name);
        if (!warning.empty()) WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecWatching, ServiceNameText, warning);
    }
    // The same rules a watcher's report of the file would meet. The service's own folder
    // is no inbox: a look at it never queues the files beside the program.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const TFolderFile& f) {
                                   return !EntryAccepts(Definition, foAdded, f.FullName, OwnFiles) ||
                                          OwnFiles.InServiceFolder(f.FullName);
                               }),
                files.end());
    std::sort(files.begin(), files.end(), [](const TFolderFile& a, const TFolderFile& b) {
        return a.LastWrite != b.LastWrite ? a.LastWrite < b.LastWrite : a.FullName < b.FullName;
    });
    return files;
}

// The files whose changes the entry's watcher has taken in and not handed on yet. A
// listing leaves them to those changes: queued from the listing as well, a file would be
// handled twice, and out of its turn. Read before the folder is listed, so that a change
// handed on and handled while the listing is made is still among them.
std::unordered_set<std::string> TakenIn(std::uint32_t DefinitionIndex, const std::string& WatcherPath,
                                        TQueueJournal* Intake) {
    std::unordered_set<std::string> names;
    if (!Intake || Intake->PendingCount() == 0) return names;
    for (const TJournalEntry& entry : Intake->PendingEntries()) {
        if (entry.DefinitionIndex == DefinitionIndex && entry.WatcherPath == WatcherPath &&
            entry.FileOperation != foRemoved) {
            names.insert(entry.NewFileName);
        }
    }
    return names;
}

void DropTakenIn(std::vector<TFolderFile>& Files, const std::unordered_set<std::string>& TakenIn) {
    if (TakenIn.empty()) return;
    std::erase_if(Files, [&](const TFolderFile& File) { return TakenIn.count(File.FullName) != 0; });
}

}  // namespace

void TVeltraneServerClass::CatchUpFolder(TVeltraneClass* Definition, bool Sweep) {
    auto index = FDefinitionIndex.find(Definition);
    if (!Definition || index == FDefinitionIndex.end()) return;
    // Queued as added, so only an entry that acts on added files gets them.
    if (!InFileOperations(Definition->FileOperationsFilters, foAdded)) return;
    bool listed = false;
    const std::unordered_set<std::string> takenIn = TakenIn(index->second, Definition->WatcherPath, FIntake.get());
    std::vector<TFolderFile> files =
        AcceptedFiles(*Definition, Definition->WatcherPath, Definition->IsSubFolder, *FOwnFiles, listed);
    if (!listed) return;
    DropTakenIn(files, takenIn);
    const std::size_t queued = FResultThread->AddCatchUpResults(Shared(Definition), index->second, files);
    if (Sweep && queued == 0) return;
    // An administrator can tell a backlog from new arrivals.
    WriteEventLog(TEventLogKind::elInformation, TEventLogCategory::ecWatching, ServiceNameText,
                  "The folder \"" + EscapeLogName(Definition->WatcherPath) + "\" was " +
                      (Sweep ? "swept" : "caught up") + ": " + std::to_string(queued) +
                      (queued == 1 ? " file was" : " files were") + " queued that no change had reported.");
}

void TVeltraneServerClass::SweepInboxes() {
    if (!FSettings) return;
    for (const std::unique_ptr<TVeltraneClass>& definition : FSettings->WatcherList) {
        if (definition->IsDeleteSourceFile && definition->FileWatcher) CatchUpFolder(definition.get(), true);
    }
}

void TVeltraneServerClass::FolderArrived(TVeltraneClass* Definition, const std::string& Folder) {
    auto index = FDefinitionIndex.find(Definition);
    if (!Definition || index == FDefinitionIndex.end() || !Definition->IsSubFolder) return;
    if (!InFileOperations(Definition->FileOperationsFilters, foAdded)) return;
    bool listed = false;
    const std::unordered_set<std::string> takenIn = TakenIn(index->second, Definition->WatcherPath, FIntake.get());
    std::vector<TFolderFile> files = AcceptedFiles(*Definition, Folder, true, *FOwnFiles, listed);
    DropTakenIn(files, takenIn);
    // Queued like a catch-up's files: a file the system reports as well is queued once.
    if (!files.empty()) FResultThread->AddCatchUpResults(Shared(Definition), index->second, files);
}

TServiceStatus TVeltraneServerClass::Status() const {
    TServiceStatus status;
    if (FSettings) {
        for (const std::unique_ptr<TVeltraneClass>& definition : FSettings->WatcherList) {
            if (definition->FileWatcher && definition->FileWatcher->Watching()) {
                ++status.FoldersWatched;
            } else {
                status.NotWatched.push_back(definition->WatcherPath);
            }
        }
    }
    if (FResultThread) {
        const TWatchResultThread::TCounts counts = FResultThread->Counts();
        status.Queued = counts.Queued;
        status.SetAside = counts.SetAside;
        status.AwaitingPrograms = counts.AwaitingPrograms;
        status.AnyHandled = counts.AnyFinished;
        status.LastHandled = counts.LastFinished;
    }
    return status;
}
