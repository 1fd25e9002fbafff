#pragma once
// Time facts the service needs: the clock everything it paces and times out reads, a
// millisecond tick count, and a file's last write in local time. The current local date
// and time come from platform/local_time.h.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/local_time.h"

// The one clock of every pause, pace and limit: the steady clock, moved forward by as much
// as a test has advanced it. The service never advances it; a test does, to drive a
// one-second pace or a fifteen-minute limit in a moment instead of sleeping through it.
// Its own time_point type keeps a steady_clock reading from being mixed in by mistake.
struct TClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<TClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
    // Moves the clock forward by By for the whole process. Every wait on the clock then
    // looks at it again within a few milliseconds, so what fell due is done at once.
    static void Advance(duration By);
};

// Waits on Signal, whose mutex Lock holds, until Done() holds or the clock reaches
// Deadline; returns Done(). Every wait on the clock goes through here (or SleepUntil), so
// that an advanced clock ends it.
bool WaitUntil(std::condition_variable& Signal, std::unique_lock<std::mutex>& Lock, TClock::time_point Deadline,
               const std::function<bool()>& Done);
// Sleeps until the clock reaches Deadline.
void SleepUntil(TClock::time_point Deadline);

// The last-write time of FileName as local date and time; false when it cannot be read.
bool FileLastWriteLocalTime(const std::string& FileName, TLocalTime& Time);
