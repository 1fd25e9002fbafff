// The readiness wait: a file held open by another process counts as in use until it is
// released; missing names and folders never hold the queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_launch.h"
#include "readiness_wait.h"
#include "test_util.h"

namespace {

using testutil::ExecuteApplication;
using testutil::IsFileInUse;
using testutil::WaitForFileReady;

TEST(FileReadiness, FreeFileIsReadyAtOnce) {
    testutil::TempDir dir;
    std::string file = dir / "free.txt";
    testutil::WriteFileBytes(file, "data");
    EXPECT_FALSE(IsFileInUse(file));
    EXPECT_TRUE(WaitForFileReady(file, 0));
}

TEST(FileReadiness, MissingNameIsReadyAtOnce) {
    testutil::TempDir dir;
    std::string file = dir / "removed.txt";
    testutil::WriteFileBytes(file, "data");
    std::filesystem::remove(file);
    EXPECT_FALSE(IsFileInUse(file));
    EXPECT_TRUE(WaitForFileReady(file, 0));
    EXPECT_FALSE(IsFileInUse(testutil::Join(dir / "never", "there.txt")));
}

TEST(FileReadiness, FolderIsReadyAtOnce) {
    testutil::TempDir dir;
    EXPECT_FALSE(IsFileInUse(dir.Path()));
    EXPECT_TRUE(WaitForFileReady(dir.Path(), 0));
}

TEST(FileReadiness, FileHeldByAnotherProcessIsReadyAfterItsRelease) {
    testutil::TempDir dir;
    std::string file = dir / "held.txt";
    std::string marker = file + ".holding";
    testutil::WriteFileBytes(file, "data");
    // The helper holds the file for a few seconds, then closes it and removes the marker.
    ASSERT_NE(ExecuteApplication(testutil::HelperProgram("sleeper"), "4 \"" + file + "\"", 0), 0u);
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::PathExists(marker); }));

    bool busy = IsFileInUse(file);
    bool busyAfterZeroWait = !WaitForFileReady(file, 0);
    ASSERT_TRUE(testutil::PathExists(marker)) << "the holder let go before the file could be tested";
    EXPECT_TRUE(busy);
    EXPECT_TRUE(busyAfterZeroWait);

    EXPECT_TRUE(WaitForFileReady(file, 120));
    EXPECT_FALSE(IsFileInUse(file));
    EXPECT_TRUE(testutil::WaitUntil([&] { return !testutil::PathExists(marker); }));
}

}  // namespace
