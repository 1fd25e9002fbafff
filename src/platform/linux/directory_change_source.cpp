// The directory change source on Linux: inotify, turned into the records and the
// completion contract of ReadDirectoryChangesW.
//
// Every watched folder is a subscriber of the service's one inotify instance (inotify_hub),
// whose reader hands it its events as they come; it keeps its watches (inotify_watch_tree),
// pairs the halves of moves (rename_pairing) and queues ready-made records in its own
// bounded queue until the notification thread's read takes them.
#include "platform/directory_change_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "platform/linux/inotify_hub.h"
#include "platform/linux/inotify_watch_tree.h"
#include "platform/linux/rename_pairing.h"
#include "platform/linux/unique_fd.h"
#include "platform/text_encoding.h"

namespace {

std::uint32_t InotifyMaskFor(std::uint32_t NotifyMask) {
    // The name events are always watched: subfolders must be followed even when only
    // file names are asked for, and the records are chosen per event afterwards.
    std::uint32_t m = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (NotifyMask & (NotifyChangeSize | NotifyChangeLastWrite)) m |= IN_MODIFY | IN_CLOSE_WRITE;
    if (NotifyMask & (NotifyChangeAttributes | NotifyChangeSecurity)) m |= IN_ATTRIB;
    if (NotifyMask & NotifyChangeLastAccess) m |= IN_ACCESS;
    return m;
}

TFolderIdentity IdentityOf(const struct stat& St) {
    return TFolderIdentity{static_cast<std::uint64_t>(St.st_dev), static_cast<std::uint64_t>(St.st_ino)};
}

class TLinuxChangeDirectory : public TChangeDirectory, public TInotifySubscriber {
public:
    TLinuxChangeDirectory(std::string Path, const TFolderIdentity& Identity, std::shared_ptr<TInotifyHub> Hub)
        : TChangeDirectory(Identity), FPath(std::move(Path)), FHub(std::move(Hub)) {}

    ~TLinuxChangeDirectory() override {
        // Once unsubscribed no event reaches this object; the pending read then fails.
        FHub->Unsubscribe(this);
        EndPendingRead();
    }

    void TakeInNow() override {
        std::lock_guard<std::recursive_mutex> lock(FHub->Lock());
        if (FTree) FHub->DrainNow(this);
    }

protected:
    bool StartWatching(bool WatchSubtree, std::uint32_t NotifyMask) override {
        std::lock_guard<std::recursive_mutex> lock(FHub->Lock());
        FSubtree = WatchSubtree;
        FNotifyMask = NotifyMask;
        FInotifyMask = InotifyMaskFor(NotifyMask);
        FTree = std::make_unique<TInotifyWatchTree>(*FHub, this, FPath, FInotifyMask,
                                                    [this](const std::string& RelDir, int Error) {
                                                        SubfolderNotWatched(RelDir, Error);
                                                    });
        int error = 0;
        if (!FTree->WatchRoot(error)) {
            SetFailure(InotifyWatchFailure(error));
            FHub->Unsubscribe(this);
            FTree.reset();
            return false;
        }
        // The path may have come to name another folder since it was opened; the watch
        // must be on the folder whose identity this directory carries.
        struct stat st;
        if (stat(FTree->RootPath().c_str(), &st) != 0 || IdentityOf(st) != Identity()) {
            SetFailure("it was replaced while it was being opened");
            FHub->Unsubscribe(this);
            FTree.reset();
            return false;
        }
        if (FSubtree) FTree->WatchExisting("");
        return true;
    }

    // TInotifySubscriber; the hub's lock is held.
    void InotifyEvent(const inotify_event& Event) override {
        if (!FTree) return;
        const std::string* folder = FTree->FolderOf(Event.wd);
        if (folder == nullptr) return;
        if (Event.mask & IN_IGNORED) {
            bool root = FTree->IsRoot(Event.wd);
            FTree->Forget(Event.wd);
            if (root) RootGone("it was removed");
            return;
        }
        if (FTree->IsRoot(Event.wd) && (Event.mask & IN_MOVE_SELF)) {
            // Whatever happens in it now no longer happens under the watched path.
            RootGone("it was moved away from its path");
            return;
        }
        // A shared watch may carry events another watcher asked for.
        if ((Event.mask & FInotifyMask) == 0) return;
        std::string name = *folder + (Event.len > 0 ? std::string(Event.name) : std::string());
        bool isDir = (Event.mask & IN_ISDIR) != 0;

        if (Event.mask & IN_MOVED_TO) {
            if (std::optional<TMoveHalf> from = FPairing.To(Event.cookie)) {
                if (isDir && FSubtree) FTree->RenameUnder(from->Name + "/", name + "/");
                if (Wanted(isDir ? NotifyChangeDirName : NotifyChangeFileName))
                    QueueRename(SystemToWide(from->Name), SystemToWide(name));
            } else {
                MovedOut(FPairing.Take());
                // Come in from outside: watched with what lies below it; its contents were
                // not made now, so only the folder itself is reported.
                if (isDir && FSubtree) FTree->WatchMovedIn(name + "/");
                PushName(ChangeActionAdded, name, isDir);
            }
            return;
        }
        MovedOut(FPairing.Take());
        if (Event.mask & IN_MOVED_FROM) {
            FPairing.From(TMoveHalf{Event.cookie, name, isDir, std::chrono::steady_clock::now()});
            return;
        }
        if (Event.mask & IN_CREATE) {
            PushName(ChangeActionAdded, name, isDir);
            if (isDir && FSubtree) {
                TInotifyWatchTree::TEntries found;
                FTree->WatchNew(name + "/", found);
                for (const auto& [rel, entryIsDir] : found) PushName(ChangeActionAdded, rel, entryIsDir);
            }
            return;
        }
        if (Event.mask & IN_DELETE) {
            PushName(ChangeActionRemoved, name, isDir);
            return;
        }
        if ((Event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) && !isDir && Wanted(NotifyChangeSize | NotifyChangeLastWrite)) {
            QueueRecord(ChangeActionModified, SystemToWide(name));
            return;
        }
        if ((Event.mask & IN_ATTRIB) && Wanted(NotifyChangeAttributes | NotifyChangeSecurity)) {
            QueueRecord(ChangeActionModified, SystemToWide(name));
            return;
        }
        if ((Event.mask & IN_ACCESS) && Wanted(NotifyChangeLastAccess))
            QueueRecord(ChangeActionModified, SystemToWide(name));
    }

    void InotifyOverflow() override {
        MovedOut(FPairing.Take());
        QueueLoss(TChangeLoss::clOverflow);
    }

    void InotifyTick(std::chrono::steady_clock::time_point Now, bool Quiet) override {
        MovedOut(FPairing.TakeStale(Now, Quiet));
    }

    bool InotifyWaiting() const override { return FPairing.Waiting(); }

private:
    bool Wanted(std::uint32_t Bit) const { return (FNotifyMask & Bit) != 0; }

    // Queues a name record when the notify mask asks for names of that kind.
    void PushName(std::uint32_t Action, const std::string& RelName, bool IsDir) {
        if (!Wanted(IsDir ? NotifyChangeDirName : NotifyChangeFileName)) return;
        QueueRecord(Action, SystemToWide(RelName));
    }

    // A first half of a move with no second half: moved out of the tree, so for this
    // folder it is gone.
    void MovedOut(std::optional<TMoveHalf> Half) {
        if (!Half) return;
        if (Half->IsDir && FSubtree) FTree->ForgetUnder(Half->Name + "/");
        PushName(ChangeActionRemoved, Half->Name, Half->IsDir);
    }

    void RootGone(const std::string& Reason) {
        MovedOut(FPairing.Take());
        FHub->Unsubscribe(this);
        FTree.reset();
        MarkGone(Reason);
    }

    void SubfolderNotWatched(const std::string& RelDir, int Error) {
        // One warning for each kind of failure is enough to act on; a limit reached in a
        // large tree would otherwise write one per folder.
        if (!FWarnedErrors.insert(Error).second) return;
        QueueWarning("The subfolder \"" + FTree->RootPath() + RelDir + "\" cannot be watched: " +
                     InotifyWatchFailure(Error));
    }

    std::string FPath;
    std::shared_ptr<TInotifyHub> FHub;
    // Everything below is used under the hub's lock only.
    std::unique_ptr<TInotifyWatchTree> FTree;
    TRenamePairing FPairing;
    bool FSubtree = false;
    std::uint32_t FNotifyMask = 0;
    std::uint32_t FInotifyMask = 0;
    std::set<int> FWarnedErrors;
};

}  // namespace

bool FolderIdentityOf(const std::string& Path, TFolderIdentity& Identity, std::string& Reason) {
    struct stat st;
    if (stat(Path.c_str(), &st) != 0) {
        Reason = (errno == ENOENT || errno == ENOTDIR) ? "it does not exist" : InotifyWatchFailure(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        Reason = "it is not a folder";
        return false;
    }
    Identity = IdentityOf(st);
    return true;
}

TDirectoryOpenStatus OpenChangeDirectory(const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory,
                                         std::string* Reason) {
    Directory.reset();
    std::string why;
    TUniqueFd probe(open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (probe.Get() < 0) {
        int error = errno;
        TDirectoryOpenStatus status = (error == ENOENT) ? TDirectoryOpenStatus::dosMissing : TDirectoryOpenStatus::dosFailed;
        why = error == ENOENT ? "it does not exist" : InotifyWatchFailure(error);
        // A path through a file names no folder at all: as good as missing.
        if (error == ENOTDIR) {
            struct stat st;
            if (stat(Path.c_str(), &st) != 0) status = TDirectoryOpenStatus::dosMissing;
        }
        if (Reason) *Reason = why;
        return status;
    }
    struct stat st;
    if (fstat(probe.Get(), &st) != 0) {
        if (Reason) *Reason = std::strerror(errno);
        return TDirectoryOpenStatus::dosFailed;
    }
    std::shared_ptr<TInotifyHub> hub = TInotifyHub::Acquire(why);
    if (!hub) {
        if (Reason) *Reason = why;
        return TDirectoryOpenStatus::dosFailed;
    }
    Directory = std::make_unique<TLinuxChangeDirectory>(Path, IdentityOf(st), std::move(hub));
    return TDirectoryOpenStatus::dosOpened;
}
