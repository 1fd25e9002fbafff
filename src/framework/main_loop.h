#pragma once
// The main thread's message loop. Worker threads hand routines to it through
// Synchronize; the loop runs them one at a time, in the order they were posted.

#include <functional>

// Marks the calling thread as the main thread. Called once at program start.
void InitMainThread();
bool IsMainThread();

// Runs posted routines until TerminateMessageLoop is called. Routines still posted when
// the loop ends are run before it returns, so no caller of Synchronize is left waiting.
void RunMessageLoop();
// Ends RunMessageLoop; callable from any thread, before or while the loop runs.
void TerminateMessageLoop();
// Clears the end request, so the loop can run again (tests run it more than once).
void ResetMessageLoop();

// Runs Work on a new thread while this (main) thread runs the message loop, until Work has
// returned; routines Work posts meanwhile run here. An exception that escapes Work is
// raised again here once the loop has ended.
void RunMessageLoopWhile(const std::function<void()>& Work);

// Runs the routines posted so far; waits up to TimeoutMs for the first one when none is
// posted. Returns true when at least one ran. Must be called in the main thread.
bool CheckSynchronize(int TimeoutMs = 0);

// Runs Routine in the main thread while the caller waits. An exception raised by the
// routine is raised again in the calling thread. Called in the main thread, it runs at once.
void SynchronizeCall(const std::function<void()>& Routine);
