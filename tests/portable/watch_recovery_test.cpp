// Watching that does not end silently, on real folders: a watched folder renamed away is
// said once in the event log, watched again by itself once the path names a folder, and
// nothing of the old folder is reported under the path. A burst of renames arrives with
// every pair whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "framework/application.h"
#include "platform/paths.h"
#include "recovery_fixture.h"

namespace fs = std::filesystem;
using namespace watchtest;
using namespace std::chrono_literals;

namespace {

TEST_F(RecoveryTest, FolderRenamedAwayIsNotReportedUnderItsOldPath) {
    Start();
    testutil::WriteFileBytes(In("first.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("first.txt"), In("")}));
    std::string moved = FDir / "moved";
    fs::rename(FInbox, moved);
    testutil::WriteFileBytes(testutil::Join(moved, "ghost.txt"), "x");
    ASSERT_TRUE(WaitForEntry(TEventLogKind::elWarning, "is not possible"));
    testutil::WriteFileBytes(testutil::Join(moved, "ghost2.txt"), "x");

    fs::create_directory(FInbox);
    ASSERT_TRUE(WaitForEntry(TEventLogKind::elInformation, "resumed"));
    testutil::WriteFileBytes(In("fresh.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("fresh.txt"), In("")}));
    for (const TSeenChange& c : FSeen.Seen()) EXPECT_EQ(c.NewName.find("ghost"), std::string::npos) << c;
}

TEST_F(RecoveryTest, RenameBurstArrivesWithEveryPairWhole) {
    const int count = 300;
    // Names of different lengths, so that pairs fall at every place of a buffer's end.
    auto name = [](int i) { return std::string(10 + i % 37, 'r') + std::to_string(i); };
    for (int i = 0; i < count; ++i) testutil::WriteFileBytes(In(name(i) + ".a"), "");
    Start();
    for (int i = 0; i < count; ++i) fs::rename(In(name(i) + ".a"), In(name(i) + ".b"));
    auto renamed = [&] {
        std::set<std::string> whole;
        for (const TSeenChange& c : FSeen.Seen()) {
            if (c.Operation != foRenamed) continue;
            std::string stem = c.NewName.substr(0, c.NewName.size() - 2);
            if (c.NewName.substr(c.NewName.size() - 2) == ".b" && c.OldName == stem + ".a") whole.insert(c.NewName);
        }
        return whole.size();
    };
    EXPECT_TRUE(testutil::DriveUntil([&] { return renamed() == static_cast<std::size_t>(count); }, 60s, true))
        << renamed() << " of " << count;
    EXPECT_EQ(Count(TEventLogKind::elWarning, "were lost"), 0);
}

}  // namespace
