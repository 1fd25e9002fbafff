// What the watcher shows on Linux beyond the portable cases: names that are not UTF-8,
// moves into and out of the tree, folders that existed before activation, folders made
// and filled at once, bursts longer than a buffer, and the warning after an overflow.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "../portable/watcher_fixture.h"
#include "framework/application.h"
#include "inotify_limit.h"
#include "platform/paths.h"
#include "test_event_log.h"

namespace fs = std::filesystem;
using namespace watchtest;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh temporary folder, a recorder that every change is handed to, and a count
// of the calls saying changes were lost; the watcher itself is made and destroyed only through
// Control.
class LinuxWatcherTest : public testing::Test {
protected:
    // FWatcher stays null when a test ends before Start, so nothing is deleted then.
    void TearDown() override {
        if (FWatcher) {
            Control([&] { delete FWatcher; });
        }
    }
    // With the trailing "/", the same text serves as a path prefix and as the folder that an added
    // or removed change carries in its old-name slot, as in {foAdded, D() + name, D()}.
    std::string D() const { return FDir.Path() + "/"; }
    // Every setting and both handlers are in place before SetActived(true), so the first change
    // can already be filtered and recorded; tests that need folders or files to exist beforehand
    // make them before calling this.
    void Start(TNotifyFilters Filters = 3, bool Subtree = true) {
        Control([&] {
            FWatcher = new TFileSystemWatcher(nullptr);
            FWatcher->SetWatchedDir(FDir.Path());
            FWatcher->SetNotifyFilters(Filters);
            FWatcher->SetWatchSubTree(Subtree);
            FWatcher->SetOnChange(FSeen.Handler());
            // FLostCalls is atomic and is read with load() while the test waits for it.
            FWatcher->SetOnChangesLost([this](TFileSystemWatcher*) { ++FLostCalls; });
            FWatcher->SetActived(true);
        });
    }

    testutil::TempDir FDir{"watch-linux"};
    TFileSystemWatcher* FWatcher = nullptr;
    TRecorder FSeen;
    std::atomic<int> FLostCalls{0};
};

TEST_F(LinuxWatcherTest, NamesThatAreNotUtf8ArriveByteForByte) {
    Start();
    // The name is built from raw bytes and compared byte for byte, so any conversion of names on
    // the way would make the waits fail.
    const std::string name = std::string("bad\xff\xfe-\xc3(") + ".txt";
    testutil::WriteFileBytes(D() + name, "x");
    // A missing add ends the test before the rename; an expected change is written as {operation,
    // new name, old name}.
    ASSERT_TRUE(FSeen.WaitFor({foAdded, D() + name, D()}));
    fs::rename(D() + name, D() + name + "\x80");
    EXPECT_TRUE(FSeen.WaitFor({foRenamed, D() + name + "\x80", D() + name}));
}

TEST_F(LinuxWatcherTest, NamesDifferingOnlyInLetterCaseAreTwoFiles) {
    Start();
    // Made one right after the other, so both land in one delivery.
    testutil::WriteFileBytes(D() + "R1.pdf", "x");
    // Linux tells the two names apart, so each must arrive as an add of its own.
    testutil::WriteFileBytes(D() + "r1.pdf", "x");
    EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + "R1.pdf", D()}));
    EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + "r1.pdf", D()}));
}

TEST_F(LinuxWatcherTest, BlanksAtTheEndsOfANameAreReported) {
    Start();
    testutil::WriteFileBytes(D() + " a.txt", "x");
    testutil::WriteFileBytes(D() + "a.txt ", "x");
    EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + " a.txt", D()}));
    EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + "a.txt ", D()}));
    // The trimmed name must never have been reported, which shows that neither blank was stripped.
    EXPECT_FALSE(FSeen.SawName(D() + "a.txt"));
}

TEST_F(LinuxWatcherTest, MovesAcrossTheTreeBorderAreAddedAndRemoved) {
    testutil::TempDir outside("watch-outside");
    testutil::WriteFileBytes(outside / "coming.txt", "x");
    testutil::WriteFileBytes(D() + "going.txt", "x");
    Start();
    // Renames across the border of the tree are expected as an add and a removal, not as a rename.
    fs::rename(outside / "coming.txt", D() + "coming.txt");
    fs::rename(D() + "going.txt", outside / "going.txt");
    EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + "coming.txt", D()}));
    EXPECT_TRUE(FSeen.WaitFor({foRemoved, D() + "going.txt", D()}));
}

TEST_F(LinuxWatcherTest, FolderMovedOutIsNoLongerWatchedAndOneMovedInIs) {
    testutil::TempDir outside("watch-outside");
    fs::create_directory(D() + "leaving");
    fs::create_directory(outside / "arriving");
    Start();
    fs::rename(D() + "leaving", outside / "left");
    fs::rename(outside / "arriving", D() + "arrived");
    ASSERT_TRUE(FSeen.WaitFor({foRemoved, D() + "leaving", D()}));
    ASSERT_TRUE(FSeen.WaitFor({foAdded, D() + "arrived", D()}));
    // ghost.txt is written before inside.txt, and the check for it runs only after inside.txt has
    // come through.
    testutil::WriteFileBytes(outside / "left/ghost.txt", "x");
    testutil::WriteFileBytes(D() + "arrived/inside.txt", "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, D() + "arrived/inside.txt", D()}));
    // No recorded change may name ghost.txt, because the folder that moved out must no longer be
    // watched.
    for (const TSeenChange& c : FSeen.Seen()) EXPECT_EQ(c.NewName.find("ghost"), std::string::npos) << c;
}

TEST_F(LinuxWatcherTest, SubfoldersThatExistedBeforeActivationAreWatched) {
    fs::create_directories(D() + "a/b");
    testutil::WriteFileBytes(D() + "a/b/old.txt", "x");
    Start();
    testutil::WriteFileBytes(D() + "a/b/new.txt", "x");
    // The old and new names lie in different folders of the tree, yet a single renamed change with
    // both full paths is expected.
    fs::rename(D() + "a/b/old.txt", D() + "a/renamed.txt");
    EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + "a/b/new.txt", D()}));
    EXPECT_TRUE(FSeen.WaitFor({foRenamed, D() + "a/renamed.txt", D() + "a/b/old.txt"}));
}

TEST_F(LinuxWatcherTest, RenamedFolderReportsUnderItsNewName) {
    fs::create_directory(D() + "before");
    Start();
    fs::rename(D() + "before", D() + "after");
    ASSERT_TRUE(FSeen.WaitFor({foRenamed, D() + "after", D() + "before"}));
    testutil::WriteFileBytes(D() + "after/f.txt", "x");
    // The add is expected under "after", so the watch on the folder follows its rename.
    EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + "after/f.txt", D()}));
}

TEST_F(LinuxWatcherTest, NewFolderTreeIsScannedForWhatWasMadeBeforeItsWatch) {
    Start();
    // Made and filled faster than any watch could be put on the new folders.
    fs::create_directories(D() + "n1/n2/n3");
    testutil::WriteFileBytes(D() + "n1/n2/n3/deep.txt", "x");
    testutil::WriteFileBytes(D() + "n1/top.txt", "x");
    // Each of the five must be reported as added: the three folders as well as the two files.
    for (const char* name : {"n1", "n1/n2", "n1/n2/n3", "n1/n2/n3/deep.txt", "n1/top.txt"})
        EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + name, D()})) << name;
}

TEST_F(LinuxWatcherTest, BurstLongerThanABufferArrivesWhole) {
    Start();
    const int count = 300;
    // Forty-character names make each of the 300 changes long, so the burst cannot fit in one
    // buffer.
    std::string stem(40, 'b');
    for (int i = 0; i < count; ++i) testutil::WriteFileBytes(D() + stem + std::to_string(i), "");
    // Names are counted in a set, so a name reported twice still counts once, and the wait ends
    // only when all 300 distinct adds are in.
    auto added = [&] {
        std::set<std::string> names;
        for (const TSeenChange& c : FSeen.Seen()) {
            if (c.Operation == foAdded) names.insert(c.NewName);
        }
        return names.size();
    };
    ASSERT_TRUE(testutil::DriveUntil([&] { return added() == count; }, 60s, true)) << added();
}

TEST_F(LinuxWatcherTest, OverflowWritesAWarningAndWatchingGoesOn) {
    testutil::TEventLogRecorder log{TEventLogCategory::ecWatching};
    // Only a warning that mentions the watched folder counts.
    auto warned = [&] { return log.Count(TEventLogKind::elWarning, {D()}) > 0; };
    // Start(27) runs under a queue limit of 4; when the limit cannot be set, the test is skipped
    // rather than failed.
    bool limited = WithQueuedEventsLimit(4, [&] { Start(27); });
    if (!limited) {
        GTEST_SKIP() << "the inotify queue limit cannot be changed here";
    }
    // Each round is small, so that what did get through is delivered soon after.
    bool seen = false;
    // Up to 10 rounds of 50 writes, each waiting up to 4 seconds for the warning and stopping at
    // the first round that sees it; the names carry the round number, so no round rewrites another
    // round's file.
    for (int round = 0; round < 10 && !seen; ++round) {
        for (int i = 0; i < 50; ++i) testutil::WriteFileBytes(D() + "o" + std::to_string(round) + "_" + std::to_string(i), "x");
        seen = testutil::DriveUntil(warned, 4s, true);
    }
    ASSERT_TRUE(seen);
    // The owner hears of the loss, after the warning, so that it can scan the folder.
    EXPECT_TRUE(testutil::DriveUntil([&] { return FLostCalls.load() > 0; }, 5s, true));
    // A file written after the loss must still arrive within 30 seconds.
    testutil::WriteFileBytes(D() + "afterwards.txt", "x");
    EXPECT_TRUE(FSeen.WaitFor({foAdded, D() + "afterwards.txt", D()}, 30s));
}

}  // namespace
