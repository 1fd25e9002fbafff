#pragma once
// The watches of one watched folder on the service's inotify instance: the folder itself
// and, with a subtree, every folder below it, each known by its path relative to the
// watched folder, and kept up to date as folders come, go and are renamed.

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/inotify_hub.h"

class TInotifyWatchTree {
public:
    // Told of a subfolder that could not be watched: its path relative to the root, errno.
    using TWatchFailed = std::function<void(const std::string& RelDir, int Error)>;
    // One entry of a folder: name and whether it is a folder.
    using TEntries = std::vector<std::pair<std::string, bool>>;

    TInotifyWatchTree(TInotifyHub& Hub, TInotifySubscriber* Owner, std::string RootPath, std::uint32_t Mask,
                      TWatchFailed WatchFailed);

    // Watches the folder itself; false with errno in Error.
    bool WatchRoot(int& Error);
    bool IsRoot(int Watch) const { return Watch == FRootWatch; }
    // The folder of a watch relative to the root ("" or "a/b/"); null for none of ours.
    const std::string* FolderOf(int Watch) const;

    // Watches every folder below RelDir, reporting nothing.
    void WatchExisting(const std::string& RelDir);
    // A folder just made: watched at once, then scanned for what was made in it before
    // its watch existed. Found gets every entry below it, folders before their contents.
    void WatchNew(const std::string& RelDir, TEntries& Found);
    // A folder that came in by a move: watched with everything below it, reporting nothing,
    // since its contents were not made now.
    void WatchMovedIn(const std::string& RelDir);
    // Forgets the watches of RelDir and everything below it (the folder left the tree).
    void ForgetUnder(const std::string& RelDir);
    // The kernel dropped this watch.
    void Forget(int Watch);
    void RenameUnder(const std::string& OldDir, const std::string& NewDir);
    const std::string& RootPath() const { return FRootPath; }

private:
    bool Watch(const std::string& RelDir, bool Subfolder);
    TEntries List(const std::string& RelDir) const;

    TInotifyHub& FHub;
    TInotifySubscriber* FOwner;
    std::string FRootPath;  // ends with "/"
    std::uint32_t FMask;
    TWatchFailed FWatchFailed;
    std::unordered_map<int, std::string> FFolders;  // watch -> folder relative to the root
    int FRootWatch = -1;
};
