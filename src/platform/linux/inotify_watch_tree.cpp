/*
 * Tracks the watches of one root folder on the shared hub, mapping each watch number to its
 * folder's path relative to the root ("" for the root, "a/b/" below it). WatchRoot comes first.
 * The Watch* walks add a watch to each subfolder before listing it, so entries made after that
 * watch arrive as events instead of being lost. ForgetUnder and RenameUnder match by path prefix;
 * since every path ends with "/", "a/" never matches "ab/".
 */
#include "platform/linux/inotify_watch_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

TInotifyWatchTree::TInotifyWatchTree(TInotifyHub& Hub, TInotifySubscriber* Owner, std::string RootPath,
                                     std::uint32_t Mask, TWatchFailed WatchFailed)
    : FHub(Hub), FOwner(Owner), FRootPath(std::move(RootPath)), FMask(Mask), FWatchFailed(std::move(WatchFailed)) {
    // The slash lets FRootPath + RelDir form a full path without a separator.
    if (FRootPath.empty() || FRootPath.back() != '/') FRootPath += '/';
}

bool TInotifyWatchTree::WatchRoot(int& Error) {
    // The folder itself also tells when it is moved away from its path or removed.
    int watch = FHub.AddWatch(FOwner, FRootPath, FMask | IN_ONLYDIR | IN_MOVE_SELF | IN_DELETE_SELF, Error);
    if (watch < 0) return false;
    // The root is stored as "", so prefix matches against "a/" never touch it.
    FFolders[watch] = "";
    FRootWatch = watch;
    return true;
}

const std::string* TInotifyWatchTree::FolderOf(int Watch) const {
    auto found = FFolders.find(Watch);
    return found == FFolders.end() ? nullptr : &found->second;
}

bool TInotifyWatchTree::Watch(const std::string& RelDir, bool Subfolder) {
    int error = 0;
    // A link below the watched folder is never followed: the tree is what lies beneath it.
    int watch = FHub.AddWatch(FOwner, FRootPath + RelDir, FMask | IN_ONLYDIR | (Subfolder ? IN_DONT_FOLLOW : 0), error);
    if (watch < 0) {
        // A folder that went again before its watch is simply not there any more.
        if (error != ENOENT && error != ENOTDIR && FWatchFailed) FWatchFailed(RelDir, error);
        return false;
    }
    FFolders[watch] = RelDir;
    return true;
}

TInotifyWatchTree::TEntries TInotifyWatchTree::List(const std::string& RelDir) const {
    TEntries entries;
    std::string folder = FRootPath + RelDir;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return entries;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // Some file systems leave d_type as DT_UNKNOWN; lstat then decides, so a link to a folder
        // counts as no folder, and DT_LNK does too.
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

void TInotifyWatchTree::WatchExisting(const std::string& RelDir) {
    for (const auto& [name, isDir] : List(RelDir)) {
        if (!isDir) continue;
        std::string sub = RelDir + name + "/";
        // Only a folder whose watch was placed is descended into.
        if (Watch(sub, true)) WatchExisting(sub);
    }
}

void TInotifyWatchTree::WatchNew(const std::string& RelDir, TEntries& Found) {
    // Watched before it is listed, so anything made in between shows up in the listing, as an
    // event, or both.
    if (!Watch(RelDir, true)) return;
    for (const auto& [name, isDir] : List(RelDir)) {
        std::string rel = RelDir + name;
        Found.emplace_back(rel, isDir);
        if (isDir) WatchNew(rel + "/", Found);
    }
}

void TInotifyWatchTree::WatchMovedIn(const std::string& RelDir) {
    if (Watch(RelDir, true)) WatchExisting(RelDir);
}

void TInotifyWatchTree::ForgetUnder(const std::string& RelDir) {
    for (auto it = FFolders.begin(); it != FFolders.end();) {
        // Removes RelDir "a/" with "a/b/" below it, but not "ab/"; the root is always kept.
        if (it->first != FRootWatch && it->second.compare(0, RelDir.size(), RelDir) == 0) {
            FHub.RemoveWatch(FOwner, it->first);
            it = FFolders.erase(it);
        } else {
            ++it;
        }
    }
}

void TInotifyWatchTree::Forget(int Watch) {
    // No RemoveWatch: the kernel has already dropped it, and the hub erases its entry on
    // IN_IGNORED.
    FFolders.erase(Watch);
    if (Watch == FRootWatch) FRootWatch = -1;
}

void TInotifyWatchTree::RenameUnder(const std::string& OldDir, const std::string& NewDir) {
    for (auto& [watch, path] : FFolders) {
        // The watch numbers stay, since the kernel keeps a watch on its folder across a rename;
        // only the paths change, e.g. OldDir "a/", NewDir "x/" turns "a/b/" into "x/b/".
        if (watch != FRootWatch && path.compare(0, OldDir.size(), OldDir) == 0)
            path = NewDir + path.substr(OldDir.size());
    }
}
