// The component and thread framework: ownership, Synchronize, thread lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/application.h"
#include "framework/component.h"
#include "framework/main_loop.h"
#include "framework/thread.h"
#include "framework/translation.h"
#include "platform/ascii_text.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

// Appends its label to the shared log when destroyed, so the tests can read the order in which an
// owner frees the components it owns.
class TRecordingComponent : public TComponent {
public:
    TRecordingComponent(TComponent* AOwner, std::string Label, std::vector<std::string>* Log)
        : TComponent(AOwner), FLabel(std::move(Label)), FLog(Log) {}
    // This body runs before the TComponent base destructor frees anything owned, so a component's
    // own entry is logged ahead of its children's.
    ~TRecordingComponent() override { FLog->push_back(FLabel); }

private:
    std::string FLabel;
    // Not owned here: the log must outlive every component that writes to it.
    std::vector<std::string>* FLog;
};

TEST(ComponentOwnership, OwnerDestroysOwnedInReverseCreationOrder) {
    std::vector<std::string> log;
    auto* owner = new TRecordingComponent(nullptr, "owner", &log);
    auto* a = new TRecordingComponent(owner, "a", &log);
    new TRecordingComponent(owner, "b", &log);
    new TRecordingComponent(owner, "c", &log);
    new TRecordingComponent(a, "a1", &log);
    new TRecordingComponent(a, "a2", &log);
    // Only direct children count: a1 and a2 belong to a, so the owner holds three.
    EXPECT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(a->Owner(), owner);
    delete owner;
    // The owner's own destructor body runs first, then its components, newest first.
    EXPECT_EQ(log, (std::vector<std::string>{"owner", "c", "b", "a", "a2", "a1"}));
}

TEST(ComponentOwnership, ComponentFreedEarlyLeavesItsOwner) {
    std::vector<std::string> log;
    auto* owner = new TRecordingComponent(nullptr, "owner", &log);
    new TRecordingComponent(owner, "a", &log);
    auto* b = new TRecordingComponent(owner, "b", &log);
    new TRecordingComponent(owner, "c", &log);
    // Deleting b early logs it and takes it off its owner's list, so the count drops to two and
    // the owner's later teardown logs only c and a, newest first.
    delete b;
    EXPECT_EQ(owner->ComponentCount(), 2);
    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"b", "owner", "c", "a"}));
}

// Six threads times 200 calls give 1200 routines, all of which must have run by the time
// RunMessageLoopWhile returns.
TEST(Synchronize, ManyThreadsAtOnceRunEveryRoutineInTheMainThread) {
    constexpr int kThreads = 6;
    constexpr int kCalls = 200;
    int counter = 0;  // deliberately unguarded: only the main thread may touch it
    std::atomic<int> offMain{0};
    RunMessageLoopWhile([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kCalls; ++i) {
                    SynchronizeCall([&] {
                        // Records a violation instead of asserting from the routine, so the check
                        // is made afterwards on the test's own thread.
                        if (!IsMainThread()) ++offMain;
                        ++counter;
                    });
                }
            });
        }
        for (auto& th : threads) th.join();
    });
    // 6 × 200 = 1200; increments made from two threads at once could be lost and miss this total.
    EXPECT_EQ(counter, kThreads * kCalls);
    EXPECT_EQ(offMain.load(), 0);
}

TEST(Synchronize, ExceptionRaisedInTheRoutineIsRaisedAgainInTheCaller) {
    std::string caught;
    bool callerWaited = false;
    RunMessageLoopWhile([&] {
        try {
            // The routine's exception comes out of SynchronizeCall itself, so the catch here sees
            // its original message.
            SynchronizeCall([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // Still usable after a failure.
        SynchronizeCall([&] { callerWaited = true; });
    });
    EXPECT_EQ(caught, "handler failed");
    EXPECT_TRUE(callerWaited);
}

// No message loop is pumped here, so the routine can only have run if SynchronizeCall executes it
// directly on the calling thread.
TEST(Synchronize, CalledInTheMainThreadRunsAtOnce) {
    bool ran = false;
    SynchronizeCall([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Execute reports its progress as bits in a shared state word; the shared_ptr keeps that word
// alive after a self-freeing thread has deleted itself.
class TGatedThread : public TThread {
public:
    // Passing true creates the thread suspended, as the next test checks.
    explicit TGatedThread(std::shared_ptr<std::atomic<int>> State) : TThread(true), FState(std::move(State)) {}
    ~TGatedThread() override { FState->fetch_or(kDestroyed); }
    // The thread sets the first three bits; only the test sets kGate, which releases Execute from
    // its first loop.
    static constexpr int kStarted = 1, kSawTerminate = 2, kDestroyed = 4, kGate = 8;

protected:
    // Waits for the gate before waiting for Terminated, so a test can keep the thread running
    // after Terminate to show that Terminate forces no exit.
    void Execute() override {
        FState->fetch_or(kStarted);
        while (!(FState->load() & kGate)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FState->fetch_or(kSawTerminate);
    }

private:
    std::shared_ptr<std::atomic<int>> FState;
};

TEST(ThreadLifetime, CreatedSuspendedRunsOnlyAfterResume) {
    auto state = std::make_shared<std::atomic<int>>(0);
    auto* thread = new TGatedThread(state);
    // The 50 ms pause gives a thread that started too early time to set kStarted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state->load() & TGatedThread::kStarted, 0);
    // A handle already exists while the thread is still suspended.
    EXPECT_NE(thread->Handle(), 0u);
    thread->Resume();
    EXPECT_TRUE(testutil::WaitUntil([&] { return (state->load() & TGatedThread::kStarted) != 0; }));
    // The gate must open before WaitFor, or Execute stays in its first loop and WaitFor never
    // returns.
    state->fetch_or(TGatedThread::kGate);
    thread->Terminate();
    thread->WaitFor();
    delete thread;
}

TEST(ThreadLifetime, DestroyedWhileSuspendedNeverRunsExecute) {
    auto state = std::make_shared<std::atomic<int>>(0);
    // Without Resume, Execute never runs, so the destructor's kDestroyed is the only bit set and
    // the word is exactly 4.
    delete new TGatedThread(state);
    EXPECT_EQ(state->load(), TGatedThread::kDestroyed);
}

TEST(ThreadLifetime, TerminateOnlyMarksTheThread) {
    auto state = std::make_shared<std::atomic<int>>(0);
    auto* thread = new TGatedThread(state);
    thread->Resume();
    ASSERT_TRUE(testutil::WaitUntil([&] { return (state->load() & TGatedThread::kStarted) != 0; }));
    thread->Terminate();
    EXPECT_TRUE(thread->Terminated());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(thread->Finished());  // still blocked at its gate: nothing was forced
    state->fetch_or(TGatedThread::kGate);
    thread->WaitFor();
    EXPECT_TRUE(thread->Finished());
    EXPECT_NE(state->load() & TGatedThread::kSawTerminate, 0);
    delete thread;
}

TEST(ThreadLifetime, FreeOnTerminateDestroysTheObjectWhenExecuteReturns) {
    auto state = std::make_shared<std::atomic<int>>(0);
    auto* thread = new TGatedThread(state);
    thread->SetFreeOnTerminate(true);
    thread->Resume();
    thread->Terminate();
    state->fetch_or(TGatedThread::kGate);
    // Once Execute returns the object may delete itself at any moment, so the pointer is dropped
    // rather than used again.
    thread = nullptr;  // the thread owns itself now
    // kDestroyed comes from the destructor, showing the thread freed itself; kSawTerminate shows
    // Execute passed both loops first.
    EXPECT_TRUE(testutil::WaitUntil([&] { return (state->load() & TGatedThread::kDestroyed) != 0; }));
    EXPECT_NE(state->load() & TGatedThread::kSawTerminate, 0);
}

// Both threads are deleted while still suspended, so neither runs Execute.
TEST(ThreadLifetime, EachThreadHasItsOwnHandle) {
    auto s1 = std::make_shared<std::atomic<int>>(0);
    auto s2 = std::make_shared<std::atomic<int>>(0);
    TGatedThread* t1 = new TGatedThread(s1);
    TGatedThread* t2 = new TGatedThread(s2);
    EXPECT_NE(t1->Handle(), 0u);
    EXPECT_NE(t1->Handle(), t2->Handle());
    delete t1;
    delete t2;
}

TEST(Application, DirectoryIsTheExecutablesFolderWithItsDelimiter) {
    const std::string& dir = ApplicationDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), PathDelimiter());
    // Also requires that testutil::HelperProgram resolves the helper named sleeper to an existing
    // path.
    EXPECT_TRUE(testutil::PathExists(testutil::HelperProgram("sleeper")));
}

TEST(Translation, WithNoLanguageSelectedTextsComeBackUnchanged) {
    // The %s marker and the quotes pass through unchanged as well.
    EXPECT_EQ(Translated("\"%s\" isn't existed"), "\"%s\" isn't existed");
    EXPECT_EQ(Translated(""), "");
}

}  // namespace

// Only A-Z and a-z fold: bytes of multi-byte UTF-8 or code-page characters (here the
// UTF-8 of "Ä" and "ä", and the Latin-1 bytes 0xC4 and 0xE4) stay as they are.
TEST(AsciiText, FoldsOnlyAsciiLetters) {
    struct TCase {
        std::string Text, Lower, Upper;
    };
    // The last case holds a zero byte, built with an explicit length so the string keeps the
    // letter after it; folding must carry on past the zero.
    const TCase cases[] = {
        {"", "", ""},
        {"Set.INI", "set.ini", "SET.INI"},
        {"@[`{09_", "@[`{09_", "@[`{09_"},
        {"\xC3\x84\xC3\xA4", "\xC3\x84\xC3\xA4", "\xC3\x84\xC3\xA4"},
        {"x\xC4y\xE4Z", "x\xC4y\xE4z", "X\xC4Y\xE4Z"},
        {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    // Streaming the input text labels whichever case fails.
    for (const TCase& c : cases) {
        EXPECT_EQ(LowerAscii(c.Text), c.Lower) << c.Text;
        EXPECT_EQ(UpperAscii(c.Text), c.Upper) << c.Text;
    }
}

TEST(AsciiText, SameTextIgnoresOnlyAsciiLetterCase) {
    struct TCase {
        std::string A, B;
        bool Same;
    };
    // A length difference alone, such as the trailing space, makes two texts differ even when
    // every shared letter matches.
    const TCase cases[] = {
        {"", "", true},
        {"WatcherPath", "watcherpath", true},
        {"%FullFile%", "%fullfile%", true},
        {"WatcherPath", "WatcherPat", false},
        {"WatcherPath", "WatcherPath ", false},
        {"@", "`", false},  // 0x40 and 0x60 differ only in the case bit, yet are no letters
        {"[", "{", false},
        {"\xC4", "\xE4", false},  // Latin-1 "Ä" and "ä": not folded
        {std::string("a\0", 2), "a", false},
    };
    // Each pair is checked both ways round, so the comparison must be symmetric: "a\0" against "a"
    // must fail whichever comes first.
    for (const TCase& c : cases) {
        EXPECT_EQ(SameTextAscii(c.A, c.B), c.Same) << c.A << " / " << c.B;
        EXPECT_EQ(SameTextAscii(c.B, c.A), c.Same) << c.B << " / " << c.A;
    }
}
