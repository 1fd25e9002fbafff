// A watched folder removed and made again (Wine keeps a removed folder that a watcher
// holds open, pending its deletion, and says nothing of it; Windows and Linux do).
#include <gtest/gtest.h>

#include "../portable/recovery_fixture.h"

namespace fs = std::filesystem;
using namespace watchtest;
using namespace std::chrono_literals;

namespace {

TEST_F(RecoveryTest, FolderRemovedAndMadeAgainIsWatchedAgainWithOneWarning) {
    Start();
    testutil::WriteFileBytes(In("first.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("first.txt"), In("")}));
    fs::remove_all(FInbox);
    ASSERT_TRUE(WaitForEntry(TEventLogKind::elWarning, "is not possible"));
    PumpFor(2500ms);  // further cycles that find it missing
    EXPECT_EQ(Count(TEventLogKind::elWarning, "is not possible"), 1);

    fs::create_directory(FInbox);
    ASSERT_TRUE(WaitForEntry(TEventLogKind::elInformation, "resumed"));
    testutil::WriteFileBytes(In("second.txt"), "x");
    EXPECT_TRUE(FSeen.WaitFor({foAdded, In("second.txt"), In("")}));
    // The gap may have hidden changes: the owner hears of it.
    EXPECT_GE(FLostCalls.load(), 1);

    // A second removal is a new failure, said again.
    fs::remove_all(FInbox);
    EXPECT_TRUE(WaitForEntry(TEventLogKind::elWarning, "is not possible", 2));
}

}  // namespace
