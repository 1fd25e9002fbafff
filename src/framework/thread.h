#pragma once
// A thread object in the style the service is built on: created suspended or running,
// Resume starts it, Terminate only sets a mark that Execute looks at, and with
// FreeOnTerminate the object destroys itself once Execute has returned.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class TThread {
public:
    explicit TThread(bool CreateSuspended);
    // Destroying a thread object from another thread marks it terminated and waits for
    // Execute to return; one that was never resumed ends without running Execute.
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Resume();
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    // Waits until Execute has returned. Not for free-on-terminate threads.
    void WaitFor();
    bool Finished() const { return FFinished.load(); }

    bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }

    // The operating system's handle of the thread; never 0.
    std::uintptr_t Handle() const { return FHandle; }

protected:
    virtual void Execute() = 0;
    // Runs Routine in the main thread while this thread waits; an exception raised by
    // the routine is raised again here.
    void Synchronize(const std::function<void()>& Routine);

private:
    void ThreadMain();

    std::mutex FStartLock;
    std::condition_variable FStartSignal;
    bool FStarted = false;
    bool FCancelled = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::thread FThread;
    std::uintptr_t FHandle = 0;
};
