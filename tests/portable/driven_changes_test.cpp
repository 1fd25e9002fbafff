// Watchers fed by the test's own change source: what the system reports only now and
// then (a lost stretch of changes) is handed to a watcher at the moment the test chooses,
// on both targets, with the watchers' time driven rather than waited for.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/directory_change_source.h"
#include "platform/paths.h"
#include "test_change_source.h"
#include "test_event_log.h"
#include "watcher_fixture.h"

namespace {

using namespace std::chrono_literals;
using watchtest::Control;
using watchtest::TRecorder;

class DrivenChanges : public testing::Test {
protected:
    void SetUp() override {
        Control([&] {
            FWatcher = std::make_unique<TFileSystemWatcher>(nullptr);
            FWatcher->SetWatchedDir(FDir.Path());
            FWatcher->SetOnChange(FSeen.Handler());
            FWatcher->SetOnChangesLost([this](TFileSystemWatcher*) { ++FLostCalls; });
            FWatcher->SetActived(true);
        });
        ASSERT_TRUE(testutil::DriveUntil([&] { return FSource.IsOpen(FDir.Path()); }, 20s, true));
    }
    void TearDown() override {
        Control([&] { FWatcher.reset(); });
    }
    std::string In(const std::string& Name) const { return IncludeTrailingPathDelimiter(FDir.Path()) + Name; }

    testutil::TempDir FDir{"veltrane-driven"};
    testutil::TDrivenChangeSource FSource;
    testutil::TEventLogRecorder FLog{TEventLogCategory::ecWatching};
    TRecorder FSeen;
    std::atomic<int> FLostCalls{0};
    std::unique_ptr<TFileSystemWatcher> FWatcher;
};

TEST_F(DrivenChanges, WhatTheSourceReportsIsHandedOnAndNothingElse) {
    // A file made for real is not reported: this source says only what the test says.
    testutil::WriteFileBytes(In("unreported.txt"), "x");
    ASSERT_TRUE(FSource.Report(FDir.Path(), ChangeActionAdded, "reported.txt"));
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("reported.txt"), In("")}));
    EXPECT_FALSE(FSeen.SawName(In("unreported.txt")));
}

TEST_F(DrivenChanges, ALostStretchIsWarnedToldToTheOwnerAndWatchingGoesOn) {
    ASSERT_TRUE(FSource.Report(FDir.Path(), ChangeActionAdded, "before.txt"));
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("before.txt"), In("")}));
    EXPECT_EQ(FLostCalls.load(), 0);

    ASSERT_TRUE(FSource.ReportLoss(FDir.Path()));
    ASSERT_TRUE(testutil::DriveUntil([&] { return FLostCalls.load() == 1; }, 20s, true));
    EXPECT_EQ(FLog.Count(TEventLogKind::elWarning, {"\"" + In("") + "\""}), 1u);

    ASSERT_TRUE(FSource.Report(FDir.Path(), ChangeActionAdded, "after.txt"));
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("after.txt"), In("")}));
    EXPECT_EQ(FLostCalls.load(), 1);
}

}  // namespace
