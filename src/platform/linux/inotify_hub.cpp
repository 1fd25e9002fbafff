/*
 * Keeps one inotify descriptor and one reader thread for the whole process, and hands each kernel
 * event to the subscribers listed under its watch number. Acquire makes the hub on first use and
 * returns that same object while any caller still holds it. The destructor wakes the reader
 * through an eventfd and joins it. AddWatch, RemoveWatch and Unsubscribe edit the
 * watch-to-subscribers map under a recursive lock, which the reader also holds while it reads and
 * dispatches, so a subscriber may add or drop watches from inside its own callbacks. A subscriber
 * that reports it is waiting stays in a set and is ticked each time poll returns or times out.
 */
#include "platform/linux/inotify_hub.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/fd_io.h"

namespace {

// Serialises Acquire, so two callers arriving together still create only one hub.
std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

// A weak reference, so the hub is destroyed with the last shared_ptr its users hold, and a later
// Acquire builds a fresh one.
std::weak_ptr<TInotifyHub>& Instance() {
    static std::weak_ptr<TInotifyHub> instance;
    return instance;
}

// A lone first half of a move waits this long for its second half before it counts as a
// move out of the tree.
constexpr int MoveWaitMs = 10;

}  // namespace

std::string InotifyWatchFailure(int Error) {
    switch (Error) {
        case ENOSPC:
            return "the system's limit of inotify watches is reached; raise fs.inotify.max_user_watches "
                   "(for example: sysctl fs.inotify.max_user_watches=524288)";
        case EMFILE:
            return "the system's limit of inotify instances is reached; raise fs.inotify.max_user_instances";
        case ENOENT:
            return "it does not exist";
        case ENOTDIR:
            return "it is not a folder";
        case EACCES:
            return "access is denied";
        default:
            return std::strerror(Error);
    }
}

std::shared_ptr<TInotifyHub> TInotifyHub::Acquire(std::string& Reason) {
    std::lock_guard<std::mutex> lock(InstanceLock());
    std::shared_ptr<TInotifyHub> hub = Instance().lock();
    if (hub) return hub;
    // Non-blocking, so ReadAvailable's loop ends once the queue is empty instead of blocking the
    // reader while it holds the lock.
    int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) {
        Reason = InotifyWatchFailure(errno);
        return nullptr;
    }
    // The counter starts at zero; the destructor's write makes it readable, and poll reports that
    // in the second slot.
    int stop = eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        Reason = std::strerror(errno);
        close(inotify);
        return nullptr;
    }
    // Made with new because the constructor is private.
    hub.reset(new TInotifyHub(inotify, stop));
    Instance() = hub;
    return hub;
}

TInotifyHub::TInotifyHub(int Inotify, int Stop) : FInotify(Inotify), FStop(Stop) {
    // Started in the body, once every member, the lock and maps included, already exists.
    FReader = std::thread([this] { ReaderMain(); });
}

TInotifyHub::~TInotifyHub() {
    std::uint64_t one = 1;
    ssize_t written = write(FStop.Get(), &one, sizeof one);
    (void)written;
    // Joined before the members are destroyed, since the thread uses the descriptors and maps
    // until it returns.
    if (FReader.joinable()) FReader.join();
}

int TInotifyHub::AddWatch(TInotifySubscriber* Subscriber, const std::string& Path, std::uint32_t Mask, int& Error) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Added to whatever another subscriber of the same folder asked for.
    int watch = inotify_add_watch(FInotify.Get(), Path.c_str(), Mask | IN_MASK_ADD);
    if (watch < 0) {
        Error = errno;
        return -1;
    }
    // The kernel returns the same watch number for a folder already watched by this instance, so a
    // second subscriber joins the existing list; the find keeps a subscriber listed once even when
    // it adds the same folder twice.
    std::vector<TInotifySubscriber*>& subscribers = FSubscribers[watch];
    if (std::find(subscribers.begin(), subscribers.end(), Subscriber) == subscribers.end())
        subscribers.push_back(Subscriber);
    return watch;
}

void TInotifyHub::RemoveWatch(TInotifySubscriber* Subscriber, int Watch) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto found = FSubscribers.find(Watch);
    if (found == FSubscribers.end()) return;
    std::vector<TInotifySubscriber*>& subscribers = found->second;
    subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), Subscriber), subscribers.end());
    // The kernel watch goes only with its last subscriber; until then its mask still carries the
    // bits of subscribers that left.
    if (subscribers.empty()) {
        inotify_rm_watch(FInotify.Get(), Watch);
        FSubscribers.erase(found);
    }
}

void TInotifyHub::Unsubscribe(TInotifySubscriber* Subscriber) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Dropped from the waiting set too, so Tick never calls it after this returns.
    FWaiting.erase(Subscriber);
    for (auto it = FSubscribers.begin(); it != FSubscribers.end();) {
        std::vector<TInotifySubscriber*>& subscribers = it->second;
        subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), Subscriber), subscribers.end());
        if (subscribers.empty()) {
            inotify_rm_watch(FInotify.Get(), it->first);
            it = FSubscribers.erase(it);
        } else {
            ++it;
        }
    }
}

// Runs on the caller's thread under the lock, then gives a quiet tick at once, so a lone half of a
// move is settled without waiting out MoveWaitMs.
void TInotifyHub::DrainNow(TInotifySubscriber* Subscriber) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    ReadAvailable();
    Subscriber->InotifyTick(std::chrono::steady_clock::now(), true);
    if (!Subscriber->InotifyWaiting()) FWaiting.erase(Subscriber);
}

void TInotifyHub::Dispatch(const inotify_event& Event) {
    // The set hands the overflow to each subscriber once, however many watches it holds.
    if (Event.mask & IN_Q_OVERFLOW) {
        std::set<TInotifySubscriber*> all;
        for (const auto& [watch, subscribers] : FSubscribers) all.insert(subscribers.begin(), subscribers.end());
        for (TInotifySubscriber* subscriber : all) subscriber->InotifyOverflow();
        return;
    }
    auto found = FSubscribers.find(Event.wd);
    if (found == FSubscribers.end()) return;
    // A copy: a subscriber may drop its watches while it handles the event.
    std::vector<TInotifySubscriber*> subscribers = found->second;
    for (TInotifySubscriber* subscriber : subscribers) {
        auto still = FSubscribers.find(Event.wd);
        // An earlier subscriber's handler may have removed the whole watch or this subscriber's
        // place in it, so each one is checked again before it is called.
        if (still == FSubscribers.end()) break;
        if (std::find(still->second.begin(), still->second.end(), subscriber) == still->second.end()) continue;
        subscriber->InotifyEvent(Event);
        if (subscriber->InotifyWaiting()) FWaiting.insert(subscriber);
    }
    // Erased only after the subscribers have seen the event, so they can forget the watch
    // themselves; no inotify_rm_watch, since the kernel already dropped it.
    if (Event.mask & IN_IGNORED) {
        // The kernel has dropped the watch (its folder went); its number may come back.
        FSubscribers.erase(Event.wd);
    }
}

void TInotifyHub::ReadAvailable() {
    char* events = FEvents;
    for (;;) {
        ssize_t n = ReadRetrying(FInotify.Get(), events, sizeof FEvents);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            Dispatch(*event);
            // Events have variable length: one with len 16 takes 16 header bytes plus 16 name
            // bytes, so the next one starts 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void TInotifyHub::Tick(bool Quiet) {
    auto now = std::chrono::steady_clock::now();
    // A copy, because InotifyTick may unsubscribe this or another subscriber; any that have left
    // the set meanwhile are skipped.
    std::vector<TInotifySubscriber*> waiting(FWaiting.begin(), FWaiting.end());
    for (TInotifySubscriber* subscriber : waiting) {
        if (FWaiting.count(subscriber) == 0) continue;
        subscriber->InotifyTick(now, Quiet);
        if (!subscriber->InotifyWaiting()) FWaiting.erase(subscriber);
    }
}

void TInotifyHub::ReaderMain() {
    for (;;) {
        bool waiting;
        {
            std::lock_guard<std::recursive_mutex> lock(FLock);
            // Locked only briefly, so poll sleeps without the lock and AddWatch callers are not
            // kept waiting.
            waiting = !FWaiting.empty();
        }
        pollfd fds[2] = {{FInotify.Get(), POLLIN, 0}, {FStop.Get(), POLLIN, 0}};
        // While anyone waits for the second half of a move, poll wakes every MoveWaitMs; otherwise
        // it sleeps until events or the stop signal arrive.
        int ready = poll(fds, 2, waiting ? MoveWaitMs : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked before reading, so the destructor's wake-up ends the loop even when
        // events are still pending.
        if (fds[1].revents != 0) return;
        std::lock_guard<std::recursive_mutex> lock(FLock);
        if (ready > 0) ReadAvailable();
        // The tick is quiet only when poll timed out with nothing new; after events, waiting
        // subscribers still learn the time.
        Tick(ready == 0);
    }
}
