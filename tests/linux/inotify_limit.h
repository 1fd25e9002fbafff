#pragma once
// Makes an inotify overflow happen on purpose: the kernel's limit on queued events is read
// when an inotify instance is made, so it is lowered only around the opening of one
// directory and put back at once. The service has one instance for all its watchers, made
// with the first and ended with the last, so the opening must come when no other watcher
// of this process is left (a stopped watcher's thread ends a moment after its stop).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "test_util.h"

namespace watchtest {

inline const char* QueuedEventsLimitPath = "/proc/sys/fs/inotify/max_queued_events";

// Runs Open while new inotify instances may queue only Limit events. False when the
// limit cannot be changed here (not root); Open has not run then.
inline bool NoInotifyInstanceOpen() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() == "anon_inode:inotify") return false;
    }
    return true;
}

inline bool WithQueuedEventsLimit(int Limit, const std::function<void()>& Open) {
    if (!testutil::WaitUntil(NoInotifyInstanceOpen, std::chrono::seconds(20), true)) return false;
    std::string old;
    {
        std::ifstream in(QueuedEventsLimitPath);
        if (!(in >> old)) return false;
    }
    {
        std::ofstream out(QueuedEventsLimitPath);
        if (!(out << Limit << std::flush)) return false;
    }
    Open();
    std::ofstream restore(QueuedEventsLimitPath);
    restore << old << std::flush;
    return true;
}

}  // namespace watchtest
