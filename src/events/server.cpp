#include "events/server.h"

#include "config/setting.h"
#include "config/watcher.h"
#include "events/name_filter.h"
#include "events/result_worker.h"
#include "platform/paths.h"
#include "watch/file_system_watcher.h"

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

// Editors' temporary files ("~$report.docx", "~WRL0001.tmp") are never acted on.
bool IsTemporaryFile(const std::string& FullName) {
    if (!FullName.empty() && FullName[0] == '~') return true;
    std::string name = ExtractFileName(FullName);
    return !name.empty() && name[0] == '~';
}

}  // namespace

TVeltraneServerClass::TVeltraneServerClass(TComponent* AOwner) : TComponent(AOwner) {
    FSettings = new TVeltraneSettingClass(this);
    FResultThread = new TWatchResultThread();
}

TVeltraneServerClass::~TVeltraneServerClass() {
    StopWatchers();
    // The worker drains the queue before it ends, so no result outlives its definition.
    delete FResultThread;
    FResultThread = nullptr;
    delete FSettings;
    FSettings = nullptr;
}

void TVeltraneServerClass::StartWatchers() {
    for (TVeltraneClass* definition : FSettings->WatcherList) StartWatcher(definition);
}

void TVeltraneServerClass::StartWatcher(TVeltraneClass* Definition) {
    auto* watcher = new TFileSystemWatcher(Definition);
    Definition->FileWatcher = watcher;
    watcher->SetWatchedDir(Definition->WatcherPath);
    watcher->SetNotifyFilters(NotifyFiltersFor(*Definition));
    watcher->SetOnChange(TFileDealMethod(this, &TVeltraneServerClass::WatcherChanged));
    watcher->SetFileFilters(Definition->FileFilters);
    watcher->SetWatchSubTree(Definition->IsSubFolder);
    watcher->SetActived(true);
}

void TVeltraneServerClass::StopWatchers() {
    if (!FSettings) return;
    // Everything the watchers have taken in reaches the queue now, not at their next
    // second: asked of all of them first, so that they deliver side by side.
    for (TVeltraneClass* definition : FSettings->WatcherList) {
        if (definition->FileWatcher) definition->FileWatcher->BeginDeliverPending();
    }
    for (TVeltraneClass* definition : FSettings->WatcherList) {
        if (definition->FileWatcher) definition->FileWatcher->EndDeliverPending();
    }
    for (TVeltraneClass* definition : FSettings->WatcherList) StopWatcher(definition);
}

void TVeltraneServerClass::StopWatcher(TVeltraneClass* Definition) {
    TFileSystemWatcher* watcher = Definition->FileWatcher;
    if (!watcher) return;
    // Once deactivation returns no delivery of this watcher runs or starts, so it can go.
    watcher->SetActived(false);
    delete watcher;
    Definition->FileWatcher = nullptr;
}

void TVeltraneServerClass::WatcherChanged(TComponent* Sender, TFileOperation FileOperation,
                                          const std::string& NewFileName, const std::string& OldFileName) {
    auto* definition = static_cast<TVeltraneClass*>(Sender->Owner());
    if (IsTemporaryFile(NewFileName)) return;
    if (!InFileOperations(definition->FileOperationsFilters, FileOperation)) return;
    if (!MatchFileNameFilter(NewFileName, definition->FileNamesInclude, definition->FileNamesExclude)) return;
    FResultThread->AddResult(definition, FileOperation, NewFileName, OldFileName);
}
