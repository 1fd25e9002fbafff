// The directory change source on Linux: inotify, turned into the records and the
// completion contract of ReadDirectoryChangesW.
//
// A reader thread of each open directory drains the kernel's events as soon as they come,
// so a burst never overflows the kernel's queue while the notification thread paces its
// reads; the events wait in our own queue as ready-made records until a read is armed.
#include "platform/directory_change_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/text_encoding.h"
#include "platform/linux/unique_fd.h"

namespace {

class TLinuxChangePort : public TChangePort {
public:
    TChangePacket Wait() override {
        std::unique_lock<std::mutex> lock(FLock);
        FPosted.wait(lock, [this] { return !FPackets.empty(); });
        TChangePacket packet = FPackets.front();
        FPackets.pop_front();
        return packet;
    }
    void PostWakeUp() override { Post(TChangePacket{true, true, 0, 0}); }
    void Post(const TChangePacket& Packet) {
        std::lock_guard<std::mutex> lock(FLock);
        FPackets.push_back(Packet);
        FPosted.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FPosted;
    std::deque<TChangePacket> FPackets;
};

// One change waiting for a read, already in its record form; or the mark of a loss.
struct TQueuedRecord {
    std::uint32_t Action = 0;
    std::u16string Name;
    bool Overflow = false;
};

constexpr std::uint32_t RecordHeaderSize = 12;

std::uint32_t InotifyMaskFor(std::uint32_t NotifyMask) {
    // The name events are always watched: subfolders must be followed even when only
    // file names are asked for, and the records are chosen per event afterwards.
    std::uint32_t m = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (NotifyMask & (NotifyChangeSize | NotifyChangeLastWrite)) m |= IN_MODIFY | IN_CLOSE_WRITE;
    if (NotifyMask & (NotifyChangeAttributes | NotifyChangeSecurity)) m |= IN_ATTRIB;
    if (NotifyMask & NotifyChangeLastAccess) m |= IN_ACCESS;
    return m;
}

class TLinuxChangeDirectory : public TChangeDirectory {
public:
    TLinuxChangeDirectory(std::string Path, int Inotify, int StopFd)
        : FRootPath(std::move(Path)), FInotify(Inotify), FStop(StopFd) {
        if (FRootPath.empty() || FRootPath.back() != '/') FRootPath += '/';
    }

    ~TLinuxChangeDirectory() override {
        if (FReader.joinable()) {
            std::uint64_t one = 1;
            ssize_t written = write(FStop.Get(), &one, sizeof one);
            (void)written;
            FReader.join();
        }
        std::lock_guard<std::mutex> lock(FLock);
        if (FReadPending && FPort) {
            FReadPending = false;
            FPort->Post(TChangePacket{true, false, FKey, 0});
        }
    }

    bool ReadChanges(void* Buffer, std::uint32_t Length, bool WatchSubtree, std::uint32_t NotifyMask,
                     std::uint32_t* BytesReturned, TChangeReadRecord* /*Record*/) override {
        if (Buffer == nullptr || Length == 0 || NotifyMask == 0) return false;
        std::lock_guard<std::mutex> lock(FLock);
        if (!FPort || FReadPending || FRootGone) return false;
        if (!FReader.joinable()) {
            // The first read fixes what is watched, as the first ReadDirectoryChangesW does.
            FSubtree = WatchSubtree;
            FNotifyMask = NotifyMask;
            FInotifyMask = InotifyMaskFor(NotifyMask);
            if (!AddWatch("", false)) return false;
            FRootWatch = FWatchPaths.begin()->first;
            if (FSubtree) AddExistingSubfolders("");
            FReader = std::thread([this] { ReaderMain(); });
        }
        FBuffer = static_cast<unsigned char*>(Buffer);
        FLength = Length;
        FBytesReturned = BytesReturned;
        FReadPending = true;
        TryComplete();
        return true;
    }

protected:
    std::shared_ptr<TChangePort> BindNewPort(std::uintptr_t Key) override {
        auto port = std::make_shared<TLinuxChangePort>();
        std::lock_guard<std::mutex> lock(FLock);
        FPort = port;
        FKey = Key;
        return port;
    }

private:
    // Watches the folder RelDir ("" for the root, else "a/b/") and remembers it.
    bool AddWatch(const std::string& RelDir, bool Subfolder) {
        std::uint32_t mask = FInotifyMask | IN_ONLYDIR | (Subfolder ? IN_DONT_FOLLOW : 0);
        int wd = inotify_add_watch(FInotify.Get(), (FRootPath + RelDir).c_str(), mask);
        if (wd < 0) return false;
        FWatchPaths[wd] = RelDir;
        return true;
    }

    // Watches every folder below RelDir, without reporting anything.
    void AddExistingSubfolders(const std::string& RelDir) {
        for (const auto& [name, isDir] : ListFolder(RelDir)) {
            if (!isDir) continue;
            std::string sub = RelDir + name + "/";
            if (AddWatch(sub, true)) AddExistingSubfolders(sub);
        }
    }

    // A new folder: watched at once, then scanned for what was made in it before its
    // watch existed, so that nothing created in the first moments is missed.
    void AddNewFolder(const std::string& RelDir) {
        if (!AddWatch(RelDir, true)) return;
        for (const auto& [name, isDir] : ListFolder(RelDir)) {
            std::string rel = RelDir + name;
            Push(ChangeActionAdded, rel, isDir);
            if (isDir) AddNewFolder(rel + "/");
        }
    }

    // A folder that came in by a move: watched with what lies below it; its contents
    // were not made now, so only the folder itself is reported.
    void AddMovedInFolder(const std::string& RelDir) {
        if (AddWatch(RelDir, true)) AddExistingSubfolders(RelDir);
    }

    std::vector<std::pair<std::string, bool>> ListFolder(const std::string& RelDir) {
        std::vector<std::pair<std::string, bool>> entries;
        std::string folder = FRootPath + RelDir;
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) return entries;
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            bool isDir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                isDir = lstat((folder + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            entries.emplace_back(e->d_name, isDir);
        }
        closedir(dir);
        return entries;
    }

    // Forgets the watches of a folder that left the tree, with everything below it.
    void RemoveWatchesUnder(const std::string& RelDir) {
        for (auto it = FWatchPaths.begin(); it != FWatchPaths.end();) {
            if (it->second.compare(0, RelDir.size(), RelDir) == 0) {
                inotify_rm_watch(FInotify.Get(), it->first);
                it = FWatchPaths.erase(it);
            } else {
                ++it;
            }
        }
    }

    void RenameWatches(const std::string& OldDir, const std::string& NewDir) {
        for (auto& [wd, path] : FWatchPaths) {
            if (path.compare(0, OldDir.size(), OldDir) == 0) path = NewDir + path.substr(OldDir.size());
        }
    }

    bool Wanted(std::uint32_t Bit) const { return (FNotifyMask & Bit) != 0; }

    // Queues a name record when the notify mask asks for names of that kind.
    void Push(std::uint32_t Action, const std::string& RelName, bool IsDir) {
        if (!Wanted(IsDir ? NotifyChangeDirName : NotifyChangeFileName)) return;
        PushRecord(Action, RelName);
    }

    void PushRecord(std::uint32_t Action, const std::string& RelName) {
        std::u16string name = SystemToWide(RelName);
        // A run of writes to one file is one change until something else happens.
        if (Action == ChangeActionModified && !FQueue.empty() && !FQueue.back().Overflow &&
            FQueue.back().Action == Action && FQueue.back().Name == name)
            return;
        FQueue.push_back(TQueuedRecord{Action, std::move(name), false});
    }

    void FlushPendingMove() {
        if (!FMoveFromPending) return;
        FMoveFromPending = false;
        // Moved out of the tree: for this folder it is gone.
        if (FMoveFromIsDir && FSubtree) RemoveWatchesUnder(FMoveFromName + "/");
        Push(ChangeActionRemoved, FMoveFromName, FMoveFromIsDir);
    }

    void HandleEvent(const inotify_event& Event) {
        if (Event.mask & IN_Q_OVERFLOW) {
            FlushPendingMove();
            FQueue.push_back(TQueuedRecord{0, {}, true});
            return;
        }
        auto found = FWatchPaths.find(Event.wd);
        if (found == FWatchPaths.end()) return;
        if (Event.mask & IN_IGNORED) {
            FWatchPaths.erase(found);
            if (Event.wd == FRootWatch) RootGone();
            return;
        }
        std::string name = found->second + (Event.len > 0 ? std::string(Event.name) : std::string());
        bool isDir = (Event.mask & IN_ISDIR) != 0;

        if (Event.mask & IN_MOVED_TO) {
            if (FMoveFromPending && FMoveFromCookie == Event.cookie) {
                FMoveFromPending = false;
                if (isDir && FSubtree) RenameWatches(FMoveFromName + "/", name + "/");
                if (Wanted(isDir ? NotifyChangeDirName : NotifyChangeFileName)) {
                    PushRecord(ChangeActionRenamedOldName, FMoveFromName);
                    PushRecord(ChangeActionRenamedNewName, name);
                }
            } else {
                FlushPendingMove();
                if (isDir && FSubtree) AddMovedInFolder(name + "/");
                Push(ChangeActionAdded, name, isDir);
            }
            return;
        }
        FlushPendingMove();
        if (Event.mask & IN_MOVED_FROM) {
            FMoveFromPending = true;
            FMoveFromCookie = Event.cookie;
            FMoveFromName = name;
            FMoveFromIsDir = isDir;
            return;
        }
        if (Event.mask & IN_CREATE) {
            Push(ChangeActionAdded, name, isDir);
            if (isDir && FSubtree) AddNewFolder(name + "/");
            return;
        }
        if (Event.mask & IN_DELETE) {
            Push(ChangeActionRemoved, name, isDir);
            return;
        }
        if ((Event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) && !isDir &&
            Wanted(NotifyChangeSize | NotifyChangeLastWrite)) {
            PushRecord(ChangeActionModified, name);
            return;
        }
        if ((Event.mask & IN_ATTRIB) && Wanted(NotifyChangeAttributes | NotifyChangeSecurity)) {
            PushRecord(ChangeActionModified, name);
            return;
        }
        if ((Event.mask & IN_ACCESS) && Wanted(NotifyChangeLastAccess)) PushRecord(ChangeActionModified, name);
    }

    // The watched folder itself is gone: the pending read fails, as it does on Windows,
    // and no further read can be armed on this directory.
    void RootGone() {
        FRootGone = true;
        FQueue.clear();
        if (FReadPending) {
            FReadPending = false;
            FPort->Post(TChangePacket{true, false, FKey, 0});
        }
    }

    // Completes the pending read with as many whole records as fit; the rest waits for
    // the next read. A loss mark at the head completes it with zero bytes.
    void TryComplete() {
        if (!FReadPending || FQueue.empty()) return;
        std::uint32_t offset = 0;
        std::uint32_t end = 0;
        std::uint32_t previous = 0;
        bool any = false;
        while (!FQueue.empty()) {
            TQueuedRecord& record = FQueue.front();
            if (record.Overflow) {
                if (!any) FQueue.pop_front();
                break;
            }
            std::uint32_t nameBytes = static_cast<std::uint32_t>(record.Name.size() * sizeof(char16_t));
            std::uint32_t size = RecordHeaderSize + nameBytes;
            if (static_cast<std::uint64_t>(offset) + size > FLength) {
                // A record larger than a whole buffer can never be delivered: the read
                // reports a loss, as Windows does when its buffer cannot take a change.
                if (!any) FQueue.pop_front();
                break;
            }
            if (any) {
                std::uint32_t next = offset - previous;
                std::memcpy(FBuffer + previous, &next, 4);
            }
            std::uint32_t zero = 0;
            std::memcpy(FBuffer + offset, &zero, 4);
            std::memcpy(FBuffer + offset + 4, &record.Action, 4);
            std::memcpy(FBuffer + offset + 8, &nameBytes, 4);
            std::memcpy(FBuffer + offset + RecordHeaderSize, record.Name.data(), nameBytes);
            end = offset + size;
            std::uint32_t padded = (end + 3u) & ~3u;
            if (padded > end && padded <= FLength) std::memset(FBuffer + end, 0, padded - end);
            previous = offset;
            offset = padded;
            any = true;
            FQueue.pop_front();
        }
        FReadPending = false;
        if (FBytesReturned) *FBytesReturned = end;
        FPort->Post(TChangePacket{true, true, FKey, end});
    }

    void ReaderMain() {
        alignas(inotify_event) char events[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{FInotify.Get(), POLLIN, 0}, {FStop.Get(), POLLIN, 0}};
            bool movePending;
            {
                std::lock_guard<std::mutex> lock(FLock);
                movePending = FMoveFromPending;
            }
            // A move's two halves come together; a lone first half is a move out of the
            // tree once a moment has passed with nothing after it.
            int ready = poll(fds, 2, movePending ? 10 : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            std::lock_guard<std::mutex> lock(FLock);
            if (ready == 0) {
                FlushPendingMove();
            } else {
                for (;;) {
                    ssize_t n = read(FInotify.Get(), events, sizeof events);
                    if (n <= 0) break;
                    for (ssize_t at = 0; at < n;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                        HandleEvent(*event);
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    }
                }
            }
            if (!FRootGone) TryComplete();
        }
    }

    std::string FRootPath;
    TUniqueFd FInotify;
    TUniqueFd FStop;
    std::thread FReader;

    std::mutex FLock;  // guards everything below, shared by the reader and the arming thread
    std::shared_ptr<TLinuxChangePort> FPort;
    std::uintptr_t FKey = 0;
    bool FSubtree = false;
    std::uint32_t FNotifyMask = 0;
    std::uint32_t FInotifyMask = 0;
    std::unordered_map<int, std::string> FWatchPaths;  // watch -> folder relative to the root
    int FRootWatch = -1;
    bool FRootGone = false;
    std::deque<TQueuedRecord> FQueue;
    bool FReadPending = false;
    unsigned char* FBuffer = nullptr;
    std::uint32_t FLength = 0;
    std::uint32_t* FBytesReturned = nullptr;
    bool FMoveFromPending = false;
    std::uint32_t FMoveFromCookie = 0;
    std::string FMoveFromName;
    bool FMoveFromIsDir = false;
};

}  // namespace

TDirectoryOpenStatus OpenChangeDirectory(const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory) {
    Directory.reset();
    int probe = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? TDirectoryOpenStatus::dosMissing
                                                      : TDirectoryOpenStatus::dosFailed;
    }
    close(probe);
    int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return TDirectoryOpenStatus::dosFailed;
    int stop = eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        close(inotify);
        return TDirectoryOpenStatus::dosFailed;
    }
    Directory = std::make_unique<TLinuxChangeDirectory>(Path, inotify, stop);
    return TDirectoryOpenStatus::dosOpened;
}

std::shared_ptr<TChangePort> CreateChangePort(TChangeDirectory* Directory, std::uintptr_t Key) {
    if (Directory == nullptr) return std::make_shared<TLinuxChangePort>();
    return Directory->BindNewPort(Key);
}

std::string DefaultWatchedDirectory() { return "/"; }
