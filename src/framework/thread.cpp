/*
 * The constructor starts a std::thread at once, and its ThreadMain waits on FStartSignal until
 * Resume or the destructor sets FStarted. When the destructor comes first, it also sets
 * FCancelled, so Execute never runs.
 */
#include "framework/thread.h"

#include "framework/main_loop.h"
#include "platform/thread_handle.h"

TThread::TThread(bool CreateSuspended) {
    FThread = std::thread([this] { ThreadMain(); });
    FHandle = NativeThreadHandle(FThread);
    if (!CreateSuspended) Resume();
}

TThread::~TThread() {
    if (FThread.get_id() == std::this_thread::get_id()) {
        // Free-on-terminate: the thread is destroying its own object on the way out.
        FThread.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FStartLock);
        if (!FStarted) FCancelled = true;
        FStarted = true;
        FStartSignal.notify_all();
    }
    // Join only returns once Execute sees Terminated and returns, so an Execute that ignores the
    // mark blocks the destructor.
    FTerminated.store(true);
    if (FThread.joinable()) FThread.join();
}

void TThread::Resume() {
    std::lock_guard<std::mutex> lock(FStartLock);
    FStarted = true;
    FStartSignal.notify_all();
}

void TThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::Synchronize(const std::function<void()>& Routine) { SynchronizeCall(Routine); }

void TThread::ThreadMain() {
    {
        std::unique_lock<std::mutex> lock(FStartLock);
        FStartSignal.wait(lock, [this] { return FStarted; });
        // A thread cancelled before it was resumed skips Execute and leaves FFinished false.
        if (FCancelled) return;
    }
    try {
        Execute();
    } catch (...) {
        // An exception ends the thread; it never escapes the thread entry.
    }
    FFinished.store(true);
    // After delete nothing else touches the object; the destructor, running on this thread,
    // detaches instead of joining itself.
    if (FFreeOnTerminate.load()) delete this;
}
