// The worker against what another local user can do to the folders it acts on as root: a
// subfolder swapped for a link while a file in it is held open, links to devices, FIFOs,
// and a log folder the service may not write.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "config/watcher.h"
#include "events/log_files.h"
#include "events/result_worker.h"
#include "program_launch.h"
#include "test_event_log.h"
#include "test_util.h"

namespace {

using testutil::ExecuteApplication;

namespace fs = std::filesystem;

bool DropFilePermissionOverride();

class HostileChanges : public testing::Test {
protected:
    void SetUp() override {
        chmod(FApp.Path().c_str(), 0755);
        fs::create_directory(FWatched);
        // The watched folder belongs to the other user, who may put anything in it.
        ASSERT_EQ(chown(FWatched.c_str(), 65534, 65534), 0);
        fs::create_directory(FSignals);
        chmod(FSignals.c_str(), 0777);
        fs::create_directory(FSecret);
        chmod(FSecret.c_str(), 0700);
        testutil::WriteFileBytes(FSecret + "/victim.txt", "root's own");
        chmod((FSecret + "/victim.txt").c_str(), 0600);
        FRecorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
        FDefinition.WatcherPath = FWatched;
        FDefinition.ExcuteApplicationPath = FRecorder;
        FDefinition.ExcuteApplicationParameters = "%fullfile%";
        FDefinition.IsDeleteSourceFile = true;
    }
    void TearDown() override {
        FWorker.reset();
        if (FAttacker) kill(-static_cast<pid_t>(FAttacker), SIGKILL);
    }

    // The definition for a result; the fixture owns it, so the result only refers to it.
    std::shared_ptr<const TVeltraneClass> Definition() {
        return std::shared_ptr<const TVeltraneClass>(&FDefinition, [](const TVeltraneClass*) {});
    }
    void StartWorker(unsigned BusyLimitSeconds) {
        FWorker = std::make_unique<TWatchResultThread>();
        FWorker->SetBusyLimitSeconds(BusyLimitSeconds);
    }
    // The worker started from a thread without the rights to pass over file permissions,
    // so it has none either; false when they could not be dropped.
    bool StartWorkerWithoutPermissionOverride() {
        bool dropped = false;
        std::thread([&] {
            dropped = DropFilePermissionOverride();
            if (dropped) StartWorker(1);
        }).join();
        return dropped;
    }
    // Runs Script with sh as the other user, in its own session.
    void RunAsOtherUser(const std::string& Script) {
        FAttacker = ExecuteApplication("/usr/bin/setpriv",
                                       "--reuid=nobody --regid=nogroup --clear-groups sh -c \"" + Script + "\"", 0);
        ASSERT_NE(FAttacker, 0u);
    }
    std::string Log() { return testutil::ReadFileBytes(DailyLogFileName()); }
    bool Logged(const std::string& Name) { return Log().find("\"" + Name + "\"\r\n") != std::string::npos; }
    bool Reported(const std::string& Text) {
        for (const auto& entry : FLog.Entries()) {
            if (entry.second.find(Text) != std::string::npos) return true;
        }
        return false;
    }

    testutil::TempDir FApp{"veltrane-hostile"};
    testutil::ScopedApplicationDirectory FAppDir{FApp.Path() + "/"};
    std::string FWatched = FApp / "watched";
    std::string FSignals = FApp / "signals";
    std::string FSecret = FApp / "secret";
    std::string FRecorder;
    TVeltraneClass FDefinition{nullptr};
    std::unique_ptr<TWatchResultThread> FWorker;
    unsigned long FAttacker = 0;
    testutil::TEventLogRecorder FLog{TEventLogCategory::ecHandling};
};

TEST_F(HostileChanges, SubfolderSwappedForALinkWhileItsFileIsHeldIsNotActedOn) {
    // The other user drops a file into a subfolder and holds it open, so that the service
    // waits; while it waits, the subfolder becomes a link to a folder of root's, and then
    // the file is let go. The swap is one atomic exchange (renameat2 with RENAME_EXCHANGE,
    // through perl): with a move and a new link there would be a moment when the name
    // leads nowhere, and a name that leads nowhere is a removed file, handled at once.
    RunAsOtherUser("cd '" + FWatched + "' && mkdir sub && echo data > sub/victim.txt && exec 3>>sub/victim.txt && "
                   "touch '" + FSignals + "/held' && while [ ! -e '" + FSignals + "/go' ]; do sleep 0.05; done && "
                   "ln -s '" + FSecret + "' sub.new && "
                   "perl -e 'my ($a, $b) = (q(sub.new), q(sub)); syscall(316, -100, $a, -100, $b, 2) == 0 or exit 1' && "
                   "exec 3>&- && touch '" + FSignals + "/swapped'");
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::PathExists(FSignals + "/held"); }));
    std::string victim = FWatched + "/sub/victim.txt";
    std::string marker = FWatched + "/marker.txt";
    testutil::WriteFileBytes(marker, "m");

    StartWorker(60);
    FWorker->AddResult(Definition(), 0, foAdded, victim, FWatched + "/");
    FWorker->AddResult(Definition(), 0, foAdded, marker, FWatched + "/");
    // The marker is handled while the held file is set aside.
    ASSERT_TRUE(testutil::WaitUntil([&] { return Logged(marker); }));
    EXPECT_FALSE(Logged(victim));
    testutil::WriteFileBytes(FSignals + "/go", "");
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::PathExists(FSignals + "/swapped"); }));

    ASSERT_TRUE(testutil::WaitUntil([&] { return FWorker->QueuedCount() == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(Reported("\"" + victim + "\" no longer leads to a file beneath"));
    EXPECT_TRUE(testutil::PathExists(FSecret + "/victim.txt")) << "root's file was deleted through the link";
    EXPECT_TRUE(testutil::PathExists(FWatched + "/sub.new/victim.txt"));
    EXPECT_FALSE(Logged(victim));
    auto starts = testutil::ReadRecordedStarts(FRecorder);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].Arguments, std::vector<std::string>{marker});
}

TEST_F(HostileChanges, LinksAndFifosAreReadyAtOnceAndOnlyTheLinkIsDeleted) {
    // Made by the other user: a link to a device, a link to root's file, a FIFO.
    RunAsOtherUser("cd '" + FWatched + "' && ln -s /dev/null null-link && ln -s '" + FSecret +
                   "/victim.txt' secret-link && mkfifo fifo && echo a > after.txt && touch '" + FSignals + "/made'");
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::PathExists(FSignals + "/made"); }));
    const std::vector<std::string> names = {"null-link", "secret-link", "fifo", "after.txt"};

    // The full five-minute wait: anything that held the queue would outlast the deadline.
    StartWorker(TWatchResultThread::DefaultBusyLimitSeconds);
    for (const std::string& name : names) FWorker->AddResult(Definition(), 0, foAdded, FWatched + "/" + name, FWatched + "/");
    ASSERT_TRUE(testutil::WaitUntil([&] { return FWorker->QueuedCount() == 0; }, std::chrono::seconds(30)));

    for (const std::string& name : names) {
        EXPECT_TRUE(Logged(FWatched + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(FWatched + "/" + name))) << name << " was not deleted";
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(testutil::ReadFileBytes(FSecret + "/victim.txt"), "root's own");
    EXPECT_EQ(testutil::ReadRecordedStarts(FRecorder).size(), names.size());
}

// Takes the rights to pass over file permissions away from the calling thread only; a
// thread it starts inherits that.
bool DropFilePermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(HostileChanges, LineForALogFolderTheServiceMayNotWriteArrivesInTheEventLog) {
    chmod(FApp.Path().c_str(), 0555);
    FDefinition.ExcuteApplicationPath.clear();
    FDefinition.IsDeleteSourceFile = false;
    std::string file = FWatched + "/logged.txt";
    testutil::WriteFileBytes(file, "x");
    ASSERT_TRUE(StartWorkerWithoutPermissionOverride());
    FWorker->AddResult(Definition(), 0, foAdded, file, FWatched + "/");
    ASSERT_TRUE(testutil::WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    FWorker.reset();
    chmod(FApp.Path().c_str(), 0755);

    EXPECT_FALSE(testutil::PathExists(DailyLogFileName()));
    const auto entries = FLog.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, TEventLogKind::elError);
    EXPECT_NE(entries[0].second.find("Permission denied"), std::string::npos) << entries[0].second;
    std::string lineEnd = " Added \"" + file + "\"";
    ASSERT_GT(entries[0].second.size(), lineEnd.size());
    EXPECT_EQ(entries[0].second.substr(entries[0].second.size() - lineEnd.size()), lineEnd) << entries[0].second;
}

TEST_F(HostileChanges, DeleteTheSystemRefusesIsReportedWithItsReason) {
    FDefinition.ExcuteApplicationPath.clear();
    std::string file = FWatched + "/kept.txt";
    testutil::WriteFileBytes(file, "x");
    ASSERT_EQ(chown(FWatched.c_str(), 0, 0), 0);
    chmod(FWatched.c_str(), 0555);
    ASSERT_TRUE(StartWorkerWithoutPermissionOverride());
    FWorker->AddResult(Definition(), 0, foAdded, file, FWatched + "/");
    ASSERT_TRUE(testutil::WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    FWorker.reset();
    chmod(FWatched.c_str(), 0755);

    EXPECT_TRUE(testutil::PathExists(file));
    EXPECT_TRUE(Logged(file));
    EXPECT_TRUE(Reported("\"" + file + "\" could not be deleted: Permission denied"));
}

}  // namespace
