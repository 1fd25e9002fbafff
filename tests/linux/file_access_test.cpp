// The Linux stand-ins for Windows sharing and for the service's reach: the in-use test by
// lease or by the open descriptors under /proc, names reached beneath their watched folder
// without following a link, and the log append that no reader can hold off.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <csignal>
#include <string>
#include <thread>

#include "events/log_files.h"
#include "platform/file_access.h"
#include "platform/linux/beneath_walk.h"
#include "platform/linux/open_descriptors.h"
#include "platform/paths.h"
#include "program_launch.h"
#include "readiness_wait.h"
#include "test_util.h"

namespace {

using testutil::ExecuteApplication;
using testutil::IsFileInUse;

namespace fs = std::filesystem;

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
    EXPECT_TRUE(IsFileInUse(file));
    EXPECT_FALSE(AnyProcessHoldsOpen(marker));
    kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(testutil::WaitUntil([&] { return !AnyProcessHoldsOpen(file); }));
    EXPECT_FALSE(IsFileInUse(file));
}

TEST(OpenDescriptors, ReadOnlyHolderCountsToo) {
    testutil::TempDir dir;
    std::string file = dir / "read.txt";
    testutil::WriteFileBytes(file, "data");
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(IsFileInUse(file));
    EXPECT_TRUE(AnyProcessHoldsOpen(file));
    close(fd);
    EXPECT_FALSE(IsFileInUse(file));
}

// Both ways of reaching a name: openat2 and the walk that kernels without it get.
class Beneath : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        SetBeneathWalkOnlyForTesting(GetParam());
        fs::create_directories(FWatched + "/sub/deeper");
        fs::create_directories(FOutside.Path() + "/sub");
        testutil::WriteFileBytes(FWatched + "/plain.txt", "p");
        testutil::WriteFileBytes(FWatched + "/sub/deeper/file.txt", "f");
        testutil::WriteFileBytes(FOutside.Path() + "/secret.txt", "s");
        testutil::WriteFileBytes(FOutside.Path() + "/sub/file.txt", "s");
        fs::create_symlink(FOutside.Path() + "/secret.txt", FWatched + "/link-to-file");
        fs::create_symlink("/dev/null", FWatched + "/link-to-null");
        fs::create_symlink(FOutside.Path() + "/sub", FWatched + "/linked-folder");
        fs::create_directory_symlink("sub", FWatched + "/relative-link");
        mkfifo((FWatched + "/fifo").c_str(), 0666);
        FSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = FWatched + "/socket";
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    void TearDown() override {
        close(FSocket);
        SetBeneathWalkOnlyForTesting(false);
    }
    std::vector<std::string> Parts(const std::string& Name) {
        std::vector<std::string> parts;
        EXPECT_TRUE(SplitBeneath(FWatched, FWatched + "/" + Name, parts)) << Name;
        return parts;
    }

    testutil::TempDir FDir;
    testutil::TempDir FOutside;
    std::string FWatched = FDir / "watched";
    int FSocket = -1;
};

TEST_P(Beneath, TellsWhatANameLeadsToWithoutFollowingLinks) {
    struct Case {
        std::string Name;
        TBeneathItem Item;
    };
    const std::vector<Case> cases = {
        {"plain.txt", TBeneathItem::biFile},
        {"sub/deeper/file.txt", TBeneathItem::biFile},
        {"sub/deeper", TBeneathItem::biFolder},
        {"gone.txt", TBeneathItem::biMissing},
        {"gone/file.txt", TBeneathItem::biMissing},
        {"plain.txt/file.txt", TBeneathItem::biMissing},
        {"link-to-file", TBeneathItem::biSpecial},
        {"link-to-null", TBeneathItem::biSpecial},
        {"fifo", TBeneathItem::biSpecial},
        {"socket", TBeneathItem::biSpecial},
        {"linked-folder", TBeneathItem::biSpecial},
        // A link on the way, even one that stays inside, is never passed.
        {"linked-folder/file.txt", TBeneathItem::biNotBeneath},
        {"relative-link/deeper/file.txt", TBeneathItem::biNotBeneath},
    };
    for (const Case& c : cases) {
        TBeneathProbe probe = ProbeBeneath(FWatched, Parts(c.Name));
        EXPECT_EQ(probe.Item, c.Item) << c.Name;
        EXPECT_FALSE(probe.InUse) << c.Name;
    }
}

TEST_P(Beneath, HeldFileIsInUseOnlyWhileHeld) {
    int fd = open((FWatched + "/sub/deeper/file.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TBeneathProbe probe = ProbeBeneath(FWatched, Parts("sub/deeper/file.txt"));
    EXPECT_EQ(probe.Item, TBeneathItem::biFile);
    EXPECT_TRUE(probe.InUse);
    close(fd);
    EXPECT_FALSE(ProbeBeneath(FWatched, Parts("sub/deeper/file.txt")).InUse);
}

TEST_P(Beneath, DeleteRemovesTheEntryNeverWhatALinkLeadsTo) {
    std::string reason;
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("link-to-file"), {}, reason), TBeneathRemoval::brRemoved);
    EXPECT_FALSE(fs::exists(fs::symlink_status(FWatched + "/link-to-file")));
    EXPECT_TRUE(fs::exists(FOutside.Path() + "/secret.txt"));

    EXPECT_EQ(RemoveBeneath(FWatched, Parts("linked-folder/file.txt"), {}, reason), TBeneathRemoval::brNotBeneath);
    EXPECT_TRUE(fs::exists(FOutside.Path() + "/sub/file.txt"));

    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub/deeper/file.txt"), {}, reason), TBeneathRemoval::brRemoved);
    EXPECT_FALSE(fs::exists(FWatched + "/sub/deeper/file.txt"));
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub/deeper/file.txt"), {}, reason), TBeneathRemoval::brMissing);

    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub/deeper"), {}, reason), TBeneathRemoval::brFolder);
    EXPECT_TRUE(fs::is_directory(FWatched + "/sub/deeper"));
}

// The delete removes only the very file that was looked at: one renamed over its name
// since is left alone, and so is a link put in its place.
TEST_P(Beneath, DeleteLeavesAFileThatTookTheNameAlone) {
    TBeneathProbe probe = ProbeBeneath(FWatched, Parts("plain.txt"));
    ASSERT_EQ(probe.Item, TBeneathItem::biFile);
    struct stat st;
    ASSERT_EQ(stat((FWatched + "/plain.txt").c_str(), &st), 0);
    EXPECT_TRUE(probe.Identity.Known);
    EXPECT_EQ(probe.Identity.Volume, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(probe.Identity.Index, st.st_ino);
    testutil::WriteFileBytes(FWatched + "/next.txt", "n");
    fs::rename(FWatched + "/next.txt", FWatched + "/plain.txt");
    std::string reason;
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("plain.txt"), probe.Identity, reason), TBeneathRemoval::brReplaced);
    EXPECT_EQ(testutil::ReadFileBytes(FWatched + "/plain.txt"), "n");

    TBeneathProbe again = ProbeBeneath(FWatched, Parts("plain.txt"));
    fs::remove(FWatched + "/plain.txt");
    fs::create_symlink(FOutside.Path() + "/secret.txt", FWatched + "/plain.txt");
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("plain.txt"), again.Identity, reason), TBeneathRemoval::brReplaced);
    EXPECT_TRUE(fs::is_symlink(FWatched + "/plain.txt"));

    // Removed and written anew under the name: the file system hands the removed file's
    // inode number on at once, and the new file is still not the one looked at.
    testutil::WriteFileBytes(FWatched + "/again.txt", "first");
    TBeneathProbe first = ProbeBeneath(FWatched, Parts("again.txt"));
    fs::remove(FWatched + "/again.txt");
    testutil::WriteFileBytes(FWatched + "/again.txt", "second");
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("again.txt"), first.Identity, reason), TBeneathRemoval::brReplaced);
    EXPECT_EQ(testutil::ReadFileBytes(FWatched + "/again.txt"), "second");
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("again.txt"), ProbeBeneath(FWatched, Parts("again.txt")).Identity, reason),
              TBeneathRemoval::brRemoved);

    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub/deeper/file.txt"),
                            ProbeBeneath(FWatched, Parts("sub/deeper/file.txt")).Identity, reason),
              TBeneathRemoval::brRemoved);
}

// A failure of the moment (here: no descriptor left) says nothing about the name: it is
// trouble to try again, not a link and not a missing file.
TEST_P(Beneath, NoDescriptorLeftIsTroubleNotAVerdict) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    std::vector<std::string> deep = Parts("sub/deeper/file.txt");
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    TBeneathProbe probe = ProbeBeneath(FWatched, deep);
    std::string reason;
    TBeneathRemoval removal = RemoveBeneath(FWatched, deep, {}, reason);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(probe.Item, TBeneathItem::biTrouble);
    EXPECT_FALSE(probe.Reason.empty());
    EXPECT_EQ(removal, TBeneathRemoval::brTrouble);
    EXPECT_TRUE(fs::exists(FWatched + "/sub/deeper/file.txt"));
}

// Linux cannot hold a folder against a rename: the hold holds nothing and is one more
// look, right before the program starts, that finds the way and the file as they were.
TEST_P(Beneath, TheHoldLooksAgainAndFindsAnythingSwappedSinceTheLook) {
    TBeneathProbe probe = ProbeBeneath(FWatched, Parts("sub/deeper/file.txt"));
    ASSERT_EQ(probe.Item, TBeneathItem::biFile);
    THeldPath held;
    std::string reason;
    EXPECT_EQ(HoldBeneath(FWatched, Parts("sub/deeper/file.txt"), probe.Identity, held, reason), THoldOutcome::hoHeld);
    EXPECT_FALSE(held.Holds());

    // Another file renamed over the name.
    testutil::WriteFileBytes(FWatched + "/sub/deeper/next.txt", "n");
    fs::rename(FWatched + "/sub/deeper/next.txt", FWatched + "/sub/deeper/file.txt");
    EXPECT_EQ(HoldBeneath(FWatched, Parts("sub/deeper/file.txt"), probe.Identity, held, reason), THoldOutcome::hoBusy);

    // The folder moved away and a link to a folder outside put in its place.
    testutil::WriteFileBytes(FWatched + "/sub/file.txt", "inside");
    TBeneathProbe again = ProbeBeneath(FWatched, Parts("sub/file.txt"));
    ASSERT_EQ(again.Item, TBeneathItem::biFile);
    fs::rename(FWatched + "/sub", FWatched + "/sub-away");
    fs::create_directory_symlink(FOutside.Path() + "/sub", FWatched + "/sub");
    EXPECT_EQ(HoldBeneath(FWatched, Parts("sub/file.txt"), again.Identity, held, reason), THoldOutcome::hoBusy);
    EXPECT_EQ(HoldBeneath(FWatched, Parts("sub/file.txt"), TFileIdentity(), held, reason), THoldOutcome::hoBusy);
    // Gone since the look.
    TBeneathProbe plain = ProbeBeneath(FWatched, Parts("plain.txt"));
    fs::remove(FWatched + "/plain.txt");
    EXPECT_EQ(HoldBeneath(FWatched, Parts("plain.txt"), plain.Identity, held, reason), THoldOutcome::hoBusy);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, Beneath, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Walk" : "Openat2"; });

TEST(LogAppend, AnotherUsersLockDoesNotKeepTheLineOut) {
    testutil::TempDir dir;
    chmod(dir.Path().c_str(), 0755);
    std::string log = dir / "07.log";
    testutil::WriteFileBytes(log, "kept\r\n");
    chmod(log.c_str(), 0644);
    // What any user who can read the log can do: hold an exclusive lock on it.
    unsigned long pid = ExecuteApplication(
        "/usr/bin/setpriv", "--reuid=nobody --regid=nogroup --clear-groups flock -x \"" + log + "\" sleep 60", 0);
    ASSERT_NE(pid, 0u);
    auto lockedByOther = [&] {
        int probe = open(log.c_str(), O_RDONLY | O_CLOEXEC);
        bool held = flock(probe, LOCK_EX | LOCK_NB) != 0;
        close(probe);
        return held;
    };
    ASSERT_TRUE(testutil::WaitUntil(lockedByOther));
    EXPECT_TRUE(AppendLogLine(log, "written"));
    EXPECT_TRUE(lockedByOther());
    kill(-static_cast<pid_t>(pid), SIGTERM);  // the holder leads a session of its own
    EXPECT_EQ(testutil::ReadFileBytes(log), "kept\r\nwritten\r\n");
}

// A file size limit makes the system take only part of a write, as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        FSignal = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = Bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { Lift(); }
    void Lift() {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        signal(SIGXFSZ, FSignal);
    }

private:
    rlimit FSaved;
    sighandler_t FSignal;
};

TEST(LogAppend, LineThatDoesNotFitIsNotLeftTornAndGoesInOnceItFits) {
    testutil::TempDir dir;
    std::string log = dir / "08.log";
    testutil::WriteFileBytes(log, "first\r\n");
    const std::string line = "a line that does not fit";
    std::string reason;
    {
        FileSizeLimit limit(16);
        EXPECT_FALSE(AppendLogLine(log, line, reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(testutil::ReadFileBytes(log), "first\r\n");
        // Room again while the append is being retried.
        std::thread lift([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            limit.Lift();
        });
        EXPECT_TRUE(AppendLogLineRetrying(log, line, std::chrono::seconds(20), reason)) << reason;
        lift.join();
    }
    EXPECT_EQ(testutil::ReadFileBytes(log), "first\r\n" + line + "\r\n");
}

// The daily log is held open from line to line; a log deleted or moved away during the
// day is not written on in its absence: the next line goes into a file of its name.
TEST(DailyLogHeld, ALogDeletedOrMovedAwayDuringTheDayIsCreatedAgainByTheNextLine) {
    testutil::TempDir dir;
    testutil::ScopedApplicationDirectory app(dir.Path() + "/");
    TDailyLog log;
    ASSERT_TRUE(log.Append("one", std::chrono::milliseconds(0)).Written);
    const std::string name = DailyLogFileName();
    ASSERT_EQ(testutil::ReadFileBytes(name), "one\r\n");
    std::filesystem::remove(name);
    ASSERT_TRUE(log.Append("two", std::chrono::milliseconds(0)).Written);
    EXPECT_EQ(testutil::ReadFileBytes(name), "two\r\n");
    std::filesystem::rename(name, name + ".old");
    ASSERT_TRUE(log.Append("three", std::chrono::milliseconds(0)).Written);
    EXPECT_EQ(testutil::ReadFileBytes(name), "three\r\n");
    EXPECT_EQ(testutil::ReadFileBytes(name + ".old"), "two\r\n");
}

}  // namespace
