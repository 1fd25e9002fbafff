#pragma once
// The one thread that runs the notification cycle of every watcher. A watcher's cycle
// spends nearly all its time waiting (the one-second pace, then up to a second for a
// change), so a thread of its own for each would mostly sleep; under Wine every thread
// costs about 1 MiB of memory whatever its stack, which made 100 watchers cost 100 MiB.
//
// The pump asks each cycle for one step when that cycle is due, and sleeps until the
// earliest cycle is due or it is woken: by a cycle's wake-up, a cycle added, or a change
// read completing on a watcher's port. Steps run one at a time, so a watcher's step that
// waits for the main thread (its delivery) or for the file system (opening its folder)
// holds up the other watchers' steps for that long; what the system reports meanwhile
// is taken in by the change sources' own readers and waits in the folders' queues.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

class TChangeCycle {
public:
    virtual ~TChangeCycle() = default;
    // Runs what is due now; returns when the cycle wants its next step (sooner when it
    // is woken). Never raises.
    virtual TClock::time_point Step() = 0;
    // True once the cycle is over: the pump then calls Finish and destroys it.
    virtual bool Finished() const = 0;
    virtual void Finish() = 0;
};

class TChangePump {
public:
    // The pump of the process, started on first use and kept for the life of the process.
    static TChangePump& Instance();

    // From now on the pump owns Cycle and runs its steps.
    void Add(std::unique_ptr<TChangeCycle> Cycle);
    // Ends the pump's sleep, so every cycle is asked whether it is due.
    void Wake();

private:
    TChangePump();
    void Main();

    std::mutex FLock;
    std::condition_variable FSignal;
    bool FWoken = false;
    std::vector<std::unique_ptr<TChangeCycle>> FAdded;  // guarded by FLock
    std::thread FThread;
};
