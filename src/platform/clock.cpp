#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// How far tests have moved the clock, in steady_clock ticks.
std::atomic<TClock::rep> gAdvanced{0};
// Set by the first advance. From then on a wait is cut into short slices, so that it sees
// the clock jump; a process whose clock is never advanced (the service) waits in one piece.
std::atomic<bool> gDriven{false};
constexpr std::chrono::milliseconds DrivenSlice{2};

TClock::duration RealWait(TClock::time_point Deadline) {
    TClock::duration left = Deadline - TClock::now();
    if (gDriven.load(std::memory_order_relaxed)) left = std::min<TClock::duration>(left, DrivenSlice);
    return left;
}

}  // namespace

TClock::time_point TClock::now() noexcept {
    const auto real = std::chrono::steady_clock::now().time_since_epoch();
    return time_point(real + duration(gAdvanced.load(std::memory_order_relaxed)));
}

void TClock::Advance(duration By) {
    gDriven = true;
    if (By > duration::zero()) gAdvanced.fetch_add(By.count());
}

bool WaitUntil(std::condition_variable& Signal, std::unique_lock<std::mutex>& Lock, TClock::time_point Deadline,
               const std::function<bool()>& Done) {
    while (!Done()) {
        const TClock::duration left = RealWait(Deadline);
        if (left <= TClock::duration::zero()) return Done();
        Signal.wait_for(Lock, left);
    }
    return true;
}

void SleepUntil(TClock::time_point Deadline) {
    for (;;) {
        const TClock::duration left = RealWait(Deadline);
        if (left <= TClock::duration::zero()) return;
        std::this_thread::sleep_for(left);
    }
}
