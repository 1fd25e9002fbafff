/*
 * One process-wide state holds a queue of pointers to calls that live on the waiting threads'
 * stacks, guarded by one mutex with two condition variables. SynchronizeCall posts its call and
 * sleeps until RunMessageLoop or CheckSynchronize has run it and set Done. A routine's exception
 * travels back to the caller as an exception_ptr. RunMessageLoopWhile combines the two sides: Work
 * runs on a new thread while this thread runs the loop, until Work has ended.
 */
#include "framework/main_loop.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct PendingCall {
    // Points at the caller's function, which stays valid only while the caller waits for Done.
    const std::function<void()>* Routine = nullptr;
    std::exception_ptr Failure;
    bool Done = false;
};

struct MainLoopState {
    std::mutex Lock;
    std::condition_variable Posted;    // a routine was posted, or the loop was asked to end
    std::condition_variable Finished;  // a routine has run
    std::deque<PendingCall*> Queue;
    bool EndRequested = false;
    std::thread::id MainThread;
};

MainLoopState& State() {
    static MainLoopState state;
    return state;
}

// Runs every routine queued at the moment of the call. The lock is not held while a
// routine runs, so routines may post or synchronize themselves.
bool RunPosted(std::unique_lock<std::mutex>& lock) {
    MainLoopState& s = State();
    bool ranAny = false;
    while (!s.Queue.empty()) {
        PendingCall* call = s.Queue.front();
        s.Queue.pop_front();
        lock.unlock();
        try {
            (*call->Routine)();
        } catch (...) {
            call->Failure = std::current_exception();
        }
        lock.lock();
        // Done is set under the lock, after the routine has finished, so the waiting caller cannot
        // return and free the call while it is still in use.
        call->Done = true;
        ranAny = true;
        // All waiters wake, since each checks only its own call's Done.
        s.Finished.notify_all();
    }
    return ranAny;
}

}  // namespace

void InitMainThread() { State().MainThread = std::this_thread::get_id(); }

bool IsMainThread() { return State().MainThread == std::this_thread::get_id(); }

void RunMessageLoop() {
    MainLoopState& s = State();
    std::unique_lock<std::mutex> lock(s.Lock);
    for (;;) {
        RunPosted(lock);
        if (s.EndRequested) break;
        // The predicate guards against spurious wakeups and against posts made before the wait
        // began.
        s.Posted.wait(lock, [&] { return !s.Queue.empty() || s.EndRequested; });
    }
    // Runs calls posted between the last run and the end request, so no caller stays blocked.
    RunPosted(lock);
}

void TerminateMessageLoop() {
    MainLoopState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    s.EndRequested = true;
    s.Posted.notify_all();
}

void ResetMessageLoop() {
    MainLoopState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    s.EndRequested = false;
}

bool CheckSynchronize(int TimeoutMs) {
    MainLoopState& s = State();
    std::unique_lock<std::mutex> lock(s.Lock);
    // A TimeoutMs of zero or less never waits.
    if (s.Queue.empty() && TimeoutMs > 0) {
        s.Posted.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return !s.Queue.empty(); });
    }
    return RunPosted(lock);
}

void SynchronizeCall(const std::function<void()>& Routine) {
    // Posting from the main thread would wait on a loop that only this thread runs, so the routine
    // runs at once.
    if (IsMainThread()) {
        Routine();
        return;
    }
    MainLoopState& s = State();
    PendingCall call;
    call.Routine = &Routine;
    {
        std::unique_lock<std::mutex> lock(s.Lock);
        s.Queue.push_back(&call);
        s.Posted.notify_all();
        s.Finished.wait(lock, [&] { return call.Done; });
    }
    if (call.Failure) std::rethrow_exception(call.Failure);
}

void RunMessageLoopWhile(const std::function<void()>& Work) {
    ResetMessageLoop();
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            Work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs even when Work threw, so the loop on the main thread always returns.
        TerminateMessageLoop();
    });
    RunMessageLoop();
    // Joined before the failure is read, so the worker's write to it has finished.
    worker.join();
    if (failure) std::rethrow_exception(failure);
}
