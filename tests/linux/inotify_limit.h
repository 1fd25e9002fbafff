#pragma once
// Makes an inotify overflow happen on purpose: the kernel's limit on queued events is read
// when an inotify instance is made, so it is lowered only around the opening of one
// directory and put back at once.

#include <fstream>
#include <functional>
#include <string>

namespace watchtest {

inline const char* QueuedEventsLimitPath = "/proc/sys/fs/inotify/max_queued_events";

// Runs Open while new inotify instances may queue only Limit events. False when the
// limit cannot be changed here (not root); Open has not run then.
inline bool WithQueuedEventsLimit(int Limit, const std::function<void()>& Open) {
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
