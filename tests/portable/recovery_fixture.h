#pragma once
// What the tests of watching that recovers share: a watched "inbox" folder inside a
// temporary folder, its watcher run from a controlling thread, and the event log entries
// the watcher writes about it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/paths.h"
#include "watcher_fixture.h"

namespace watchtest {

using namespace std::chrono_literals;

struct TWatchLogEntry {
    TEventLogKind Kind;
    std::string Message;
};

class RecoveryTest : public testing::Test {
protected:
    void SetUp() override {
        SetWatchEventLogWriterForTesting([this](TEventLogKind k, const std::string&, const std::string& m) {
            std::lock_guard<std::mutex> lock(FLogLock);
            FLog.push_back({k, m});
        });
        std::filesystem::create_directory(FInbox);
    }
    void TearDown() override {
        if (FWatcher) Control([&] { delete FWatcher; });
        SetWatchEventLogWriterForTesting(nullptr);
    }
    void Start(TNotifyFilters Filters = 3) {
        Control([&] {
            FWatcher = new TFileSystemWatcher(nullptr);
            FWatcher->SetWatchedDir(FInbox);
            FWatcher->SetNotifyFilters(Filters);
            FWatcher->SetOnChange(FSeen.Handler());
            FWatcher->SetOnChangesLost([this](TFileSystemWatcher* Sender) {
                EXPECT_EQ(Sender, FWatcher);
                ++FLostCalls;
            });
            FWatcher->SetActived(true);
        });
    }
    // Entries of Kind about the inbox whose text holds Words.
    int Count(TEventLogKind Kind, const std::string& Words) {
        std::lock_guard<std::mutex> lock(FLogLock);
        int n = 0;
        for (const TWatchLogEntry& e : FLog) {
            if (e.Kind == Kind && e.Message.find("\"" + In("") + "\"") != std::string::npos &&
                e.Message.find(Words) != std::string::npos)
                ++n;
        }
        return n;
    }
    bool WaitForEntry(TEventLogKind Kind, const std::string& Words, int Count_ = 1) {
        return testutil::DriveUntil([&] { return Count(Kind, Words) >= Count_; }, 20s, true);
    }
    std::string In(const std::string& Name) const { return IncludeTrailingPathDelimiter(FInbox) + Name; }

    testutil::TempDir FDir{"recovery"};
    std::string FInbox = FDir / "inbox";
    TFileSystemWatcher* FWatcher = nullptr;
    TRecorder FSeen;
    std::atomic<int> FLostCalls{0};
    std::mutex FLogLock;
    std::vector<TWatchLogEntry> FLog;
};

}  // namespace watchtest
