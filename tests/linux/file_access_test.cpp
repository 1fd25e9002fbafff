// The Linux stand-ins for Windows sharing: the in-use test by lease or by the open
// descriptors under /proc, and the log append under an exclusive advisory lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "events/command.h"
#include "events/log_files.h"
#include "platform/file_access.h"
#include "platform/linux/open_descriptors.h"
#include "test_util.h"

namespace {

TEST(OpenDescriptors, SeeAFileHeldByAnotherProcess) {
    testutil::TempDir dir;
    std::string file = dir / "held.txt";
    std::string marker = file + ".holding";
    testutil::WriteFileBytes(file, "data");
    EXPECT_FALSE(AnyProcessHoldsOpen(file));
    unsigned long pid = ExecuteApplication(testutil::HelperProgram("sleeper"), "60 \"" + file + "\"", 0);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::PathExists(marker); }));
    EXPECT_TRUE(AnyProcessHoldsOpen(file));
    EXPECT_FALSE(CanOpenExclusively(file));
    EXPECT_FALSE(AnyProcessHoldsOpen(marker));
    kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(testutil::WaitUntil([&] { return !AnyProcessHoldsOpen(file); }));
    EXPECT_TRUE(CanOpenExclusively(file));
}

TEST(OpenDescriptors, ReadOnlyHolderCountsToo) {
    testutil::TempDir dir;
    std::string file = dir / "read.txt";
    testutil::WriteFileBytes(file, "data");
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(CanOpenExclusively(file));
    EXPECT_TRUE(AnyProcessHoldsOpen(file));
    close(fd);
    EXPECT_TRUE(CanOpenExclusively(file));
}

TEST(LogAppend, RefusedWhileAnotherWriterHoldsTheLock) {
    testutil::TempDir dir;
    std::string log = dir / "07.log";
    testutil::WriteFileBytes(log, "kept\r\n");
    int other = open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    EXPECT_FALSE(AppendLogLine(log, "refused"));
    flock(other, LOCK_UN);
    EXPECT_TRUE(AppendLogLine(log, "written"));
    close(other);
    EXPECT_EQ(testutil::ReadFileBytes(log), "kept\r\nwritten\r\n");
}

}  // namespace
