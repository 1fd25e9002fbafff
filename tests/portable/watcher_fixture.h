#pragma once
// What the live watcher tests share: a controlling thread apart from the main thread (as
// the service thread is), and a handler that records every change it is given.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/main_loop.h"
#include "test_util.h"
#include "watch/file_system_watcher.h"

namespace watchtest {

struct TSeenChange {
    TFileOperation Operation;
    std::string NewName;
    std::string OldName;
    bool operator==(const TSeenChange& Other) const {
        return Operation == Other.Operation && NewName == Other.NewName && OldName == Other.OldName;
    }
};

inline std::ostream& operator<<(std::ostream& Out, const TSeenChange& C) {
    return Out << FileOperationNames[C.Operation] << " " << C.NewName << " <- " << C.OldName;
}

// Runs Work in a thread of its own while this (main) thread keeps the main loop going.
inline void Control(const std::function<void()>& Work) {
    std::atomic<bool> done{false};
    std::thread controller([&] {
        Work();
        done = true;
    });
    bool finished = testutil::WaitUntil([&] { return done.load(); }, std::chrono::seconds(60), true);
    controller.join();
    ASSERT_TRUE(finished);
}

class TRecorder {
public:
    TFileDealMethod Handler() {
        return TFileDealMethod([this](TComponent* sender, TFileOperation op, const std::string& n,
                                      const std::string& o) {
            std::lock_guard<std::mutex> lock(FLock);
            FSenders.push_back(sender);
            FInMainThread = FInMainThread && IsMainThread();
            FSeen.push_back(TSeenChange{op, n, o});
        });
    }
    std::vector<TSeenChange> Seen() {
        std::lock_guard<std::mutex> lock(FLock);
        return FSeen;
    }
    bool Saw(const TSeenChange& Change) {
        for (const TSeenChange& c : Seen()) {
            if (c == Change) return true;
        }
        return false;
    }
    bool SawName(const std::string& NewName) {
        for (const TSeenChange& c : Seen()) {
            if (c.NewName == NewName) return true;
        }
        return false;
    }
    // Pumps the main loop until Change has been reported, driving the watchers' pace.
    bool WaitFor(const TSeenChange& Change, std::chrono::milliseconds Deadline = std::chrono::seconds(20)) {
        if (testutil::DriveUntil([&] { return Saw(Change); }, Deadline, true)) return true;
        std::cerr << "waited for: " << Change << "\nseen:\n";
        for (const TSeenChange& c : Seen()) std::cerr << "  " << c << "\n";
        return false;
    }
    bool AllInMainThread() {
        std::lock_guard<std::mutex> lock(FLock);
        return FInMainThread;
    }
    std::vector<TComponent*> Senders() {
        std::lock_guard<std::mutex> lock(FLock);
        return FSenders;
    }

private:
    std::mutex FLock;
    std::vector<TSeenChange> FSeen;
    std::vector<TComponent*> FSenders;
    bool FInMainThread = true;
};

// Pumps the main loop while Time passes on the service's clock: for tests that show that
// something does not happen within so many of the watchers' cycles.
inline void PumpFor(std::chrono::milliseconds Time) {
    testutil::DriveFor(Time, true);
}

}  // namespace watchtest
