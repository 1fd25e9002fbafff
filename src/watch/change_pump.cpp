#include "watch/change_pump.h"

#include <algorithm>

TChangePump& TChangePump::Instance() {
    // Never destroyed: cycles may still be running while the process ends.
    static TChangePump* pump = new TChangePump();
    return *pump;
}

TChangePump::TChangePump() { FThread = std::thread([this] { Main(); }); }

void TChangePump::Add(std::unique_ptr<TChangeCycle> Cycle) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FAdded.push_back(std::move(Cycle));
        FWoken = true;
    }
    FSignal.notify_one();
}

void TChangePump::Wake() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FWoken = true;
    }
    FSignal.notify_one();
}

void TChangePump::Main() {
    // Owned by this thread alone; the lock guards only what others hand in.
    std::vector<std::unique_ptr<TChangeCycle>> cycles;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FWoken = false;
            for (auto& added : FAdded) cycles.push_back(std::move(added));
            FAdded.clear();
        }
        // With no cycle at all, a long sleep; a cycle added wakes the pump anyway.
        TClock::time_point next = TClock::now() + std::chrono::hours(1);
        for (auto it = cycles.begin(); it != cycles.end();) {
            TChangeCycle& cycle = **it;
            if (!cycle.Finished()) next = std::min(next, cycle.Step());
            if (cycle.Finished()) {
                cycle.Finish();
                it = cycles.erase(it);
                continue;
            }
            ++it;
        }
        std::unique_lock<std::mutex> lock(FLock);
        WaitUntil(FSignal, lock, next, [this] { return FWoken; });
    }
}
