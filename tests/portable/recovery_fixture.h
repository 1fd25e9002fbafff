#pragma once
// What the tests of watching that recovers share: a watched "inbox" folder inside a
// temporary folder, its watcher run from a controlling thread, and the event log entries
// the watcher writes about it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/paths.h"
#include "test_event_log.h"
#include "watcher_fixture.h"

namespace watchtest {

using namespace std::chrono_literals;

class RecoveryTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(FInbox);
    }
    void TearDown() override {
        if (FWatcher) Control([&] { delete FWatcher; });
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
        return static_cast<int>(FLog.Count(Kind, {"\"" + In("") + "\"", Words}));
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
    testutil::TEventLogRecorder FLog{TEventLogCategory::ecWatching};
};

}  // namespace watchtest
