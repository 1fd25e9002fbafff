#pragma once
// The one inotify instance of the service and its one reader thread. Every watched
// folder, with all its subfolders, is a watch of this instance, so a thousand watchers
// need one instance (the default limit per user is 128) and one thread. The reader
// drains the kernel's queue as soon as events come, so a burst does not overflow it, and
// hands each event to the subscribers of its watch.
//
// Two watchers may watch the same folder (the same folder twice, or one inside the other's
// subtree). The kernel gives one watch per folder and instance, so a watch is shared: its
// mask is the union of what its subscribers asked for, and it is removed with its last
// subscriber.

#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.h"

class TInotifySubscriber {
public:
    virtual ~TInotifySubscriber() = default;
    // One event of a watch this subscriber holds. The hub's lock is held.
    virtual void InotifyEvent(const inotify_event& Event) = 0;
    // The kernel's queue overflowed: events of every watch were lost.
    virtual void InotifyOverflow() = 0;
    // Time passed. Quiet is true when nothing came for a moment, or when everything the
    // kernel held has just been read on request. The hub's lock is held.
    virtual void InotifyTick(std::chrono::steady_clock::time_point Now, bool Quiet) = 0;
    // True while the subscriber waits for time to pass (a lone half of a move).
    virtual bool InotifyWaiting() const = 0;
};

class TInotifyHub {
public:
    // The instance, made with its reader on first use and ended with its last user. Null
    // when the kernel gives no instance; Reason says why.
    static std::shared_ptr<TInotifyHub> Acquire(std::string& Reason);
    ~TInotifyHub();

    // Taken around every use of a subscriber's watches; the reader holds it while it
    // hands out events. Re-entrant, so subscribers may add watches from their events.
    std::recursive_mutex& Lock() { return FLock; }

    // Watches Path for Subscriber; the watch descriptor, or -1 with Error set to errno.
    int AddWatch(TInotifySubscriber* Subscriber, const std::string& Path, std::uint32_t Mask, int& Error);
    void RemoveWatch(TInotifySubscriber* Subscriber, int Watch);
    // Removes every watch of Subscriber; after it returns, no call reaches Subscriber.
    void Unsubscribe(TInotifySubscriber* Subscriber);
    // Reads what the kernel holds now and hands it out, then gives Subscriber a quiet tick.
    void DrainNow(TInotifySubscriber* Subscriber);

private:
    TInotifyHub(int Inotify, int Stop);
    void ReaderMain();
    // Reads and hands out everything the kernel holds. Lock held.
    void ReadAvailable();
    void Dispatch(const inotify_event& Event);
    void Tick(bool Quiet);

    TUniqueFd FInotify;
    TUniqueFd FStop;
    std::recursive_mutex FLock;
    std::map<int, std::vector<TInotifySubscriber*>> FSubscribers;  // watch -> its subscribers
    std::set<TInotifySubscriber*> FWaiting;
    alignas(inotify_event) char FEvents[64 * 1024];  // read under FLock
    std::thread FReader;
};

// The event log's words for an errno of inotify_add_watch on Folder.
std::string InotifyWatchFailure(int Error);
