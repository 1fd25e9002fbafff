#include "test_change_source.h"

#include <map>
#include <mutex>

#include "platform/directory_change_source.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace testutil {

namespace {

// One spelling of a folder for the source's book, whether or not it ends in a delimiter.
std::string FolderKey(const std::string& Folder) { return IncludeTrailingPathDelimiter(Folder); }

}  // namespace

class TDrivenDirectory;

// What the source and the directories opened on it share; a directory may outlive the
// source (a watcher still holds it), so both hold this.
struct TDrivenChangeSource::TShared {
    std::mutex Lock;
    std::multimap<std::string, TDrivenDirectory*> Open;  // by folder, guarded by Lock
};

class TDrivenDirectory : public TChangeDirectory {
public:
    TDrivenDirectory(const std::string& Folder, const TFolderIdentity& Identity,
                     std::shared_ptr<TDrivenChangeSource::TShared> Shared)
        : TChangeDirectory(Identity), FFolder(Folder), FShared(std::move(Shared)) {
        std::lock_guard<std::mutex> lock(FShared->Lock);
        FShared->Open.emplace(FolderKey(FFolder), this);
    }
    ~TDrivenDirectory() override {
        {
            std::lock_guard<std::mutex> lock(FShared->Lock);
            for (auto it = FShared->Open.begin(); it != FShared->Open.end(); ++it) {
                if (it->second == this) {
                    FShared->Open.erase(it);
                    break;
                }
            }
        }
        EndPendingRead();
    }
    void Add(std::uint32_t Action, const std::string& Name) { QueueRecord(Action, SystemToWide(Name)); }
    void Lose() { QueueLoss(); }

protected:
    bool StartWatching(bool, std::uint32_t) override { return true; }

private:
    std::string FFolder;
    std::shared_ptr<TDrivenChangeSource::TShared> FShared;
};

namespace {

// Calls Act for each directory open on Folder, under the shared lock, so that none is
// destroyed meanwhile; false when none is open.
template <typename TAct>
bool ForEachOpen(TDrivenChangeSource::TShared& Shared, const std::string& Folder, TAct Act) {
    std::lock_guard<std::mutex> lock(Shared.Lock);
    auto [first, last] = Shared.Open.equal_range(FolderKey(Folder));
    if (first == last) return false;
    for (auto it = first; it != last; ++it) Act(*it->second);
    return true;
}

}  // namespace

TDrivenChangeSource::TDrivenChangeSource() : FShared(std::make_shared<TShared>()) {
    std::shared_ptr<TShared> shared = FShared;
    SetChangeSource([shared](const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory, std::string* Reason) {
        Directory.reset();
        TFolderIdentity identity;
        std::string why;
        if (!FolderIdentityOf(Path, identity, why)) {
            if (Reason) *Reason = why;
            return TDirectoryOpenStatus::dosMissing;
        }
        Directory = std::make_unique<TDrivenDirectory>(Path, identity, shared);
        return TDirectoryOpenStatus::dosOpened;
    });
}

TDrivenChangeSource::~TDrivenChangeSource() { SetChangeSource(nullptr); }

bool TDrivenChangeSource::IsOpen(const std::string& Folder) {
    return ForEachOpen(*FShared, Folder, [](TDrivenDirectory&) {});
}

bool TDrivenChangeSource::Report(const std::string& Folder, std::uint32_t Action, const std::string& Name) {
    return ForEachOpen(*FShared, Folder, [&](TDrivenDirectory& Directory) { Directory.Add(Action, Name); });
}

bool TDrivenChangeSource::ReportLoss(const std::string& Folder) {
    return ForEachOpen(*FShared, Folder, [](TDrivenDirectory& Directory) { Directory.Lose(); });
}

}  // namespace testutil
