// The service acts on the file it saw, not on whatever carries a name: the built service
// run in the foreground against a replaced file, a link to its own folder, a reload while
// programs run, an inbox that arrives late, and another account holding its lock file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "linux/test_child_process.h"
#include "linux/test_notify_socket.h"
#include "linux/test_service_folder.h"
#include "platform/linux/unique_fd.h"
#include "test_util.h"

namespace {

using testutil::Join;
using testutil::TChildProcess;
using testutil::TNotifySocket;
using testutil::WaitUntil;

// An application folder whose one entry watches Watched (inbox/ unless told) for added
// files, deletes each once handled, and starts a copy of the recorder that lingers.
struct TIdentityFolder : testutil::TServiceCopyFolder {
    std::string Recorder;

    explicit TIdentityFolder(const std::string& Watched = std::string(), int LingerMs = 0)
        : TServiceCopyFolder("veltrane-identity") {
        Recorder = testutil::CopyHelperInto("argrecorder", Dir.Path());
        testutil::SetRecorderBehaviour(Recorder, LingerMs, 0);
        WriteSettings("<WatcherList><Watcher><WatcherPath>" + (Watched.empty() ? Inbox : Watched) +
                      "</WatcherPath><IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters>"
                      "<ExcuteApplicationPath>" + Recorder + "</ExcuteApplicationPath>"
                      "<ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters>"
                      "<IsDeleteSourceFile>true</IsDeleteSourceFile></Watcher></WatcherList>");
    }
    std::vector<testutil::RecordedStart> Starts() const { return testutil::ReadRecordedStarts(Recorder); }
    bool InboxEmpty() const { return std::filesystem::is_empty(Inbox); }
};


// A report.csv replaced while its program runs: the delete after the program leaves the
// new file alone, and the new file gets its own program run and its own delete.
TEST(ServiceIdentity, AFileReplacedWhileItsProgramRunsIsNotDeletedUnseen) {
    TIdentityFolder folder(std::string(), 2000);
    testutil::TStartedCopy service(folder);
    ASSERT_TRUE(service.Ready());
    const std::string report = Join(folder.Inbox, "report.csv");
    testutil::WriteFileBytes(report, "first");
    // Logged once its program has started.
    ASSERT_TRUE(WaitUntil([&] { return folder.TimesLogged(report) == 1; }, std::chrono::seconds(30)));
    const std::string staged = folder.Dir / "staged.csv";
    testutil::WriteFileBytes(staged, "second");
    std::filesystem::rename(staged, report);

    ASSERT_TRUE(WaitUntil([&] { return folder.Starts().size() == 2 && folder.InboxEmpty(); }, std::chrono::seconds(60)));
    std::vector<testutil::RecordedStart> starts = folder.Starts();
    // The second program saw the second file, which was there when it ran.
    ASSERT_EQ(starts[1].ArgumentExists.size(), 1u);
    EXPECT_TRUE(starts[1].ArgumentExists[0]);
    EXPECT_EQ(folder.TimesLogged(report), 2u);
    EXPECT_TRUE(service.Stop());
}

// An entry that reaches the service's own folder through a link: neither the catch-up at
// start nor the watcher touches set.ini, the program, the lock, the journal or any daily
// log; another file there is handled as usual.
TEST(ServiceIdentity, TheServicesOwnFilesAreKnownThroughALink) {
    testutil::TempDir links("veltrane-link");
    const std::string alias = links / "service";
    TIdentityFolder folder(alias);
    // No program: the recorder's own records would be files of the watched folder too.
    folder.WriteSettings("<WatcherList><Watcher><WatcherPath>" + alias + "</WatcherPath><IsSubFolder>false</IsSubFolder>"
                         "<FileOperationsFilters>5</FileOperationsFilters>"
                         "<IsDeleteSourceFile>true</IsDeleteSourceFile></Watcher></WatcherList>");
    std::filesystem::remove(folder.Recorder);
    std::filesystem::remove(folder.Recorder + ".behaviour");
    std::filesystem::create_directory_symlink(folder.Dir.Path(), alias);
    // A daily log of another day than today.
    const std::time_t now = std::time(nullptr);
    const int today = std::localtime(&now)->tm_mday;
    const std::string older = folder.Dir / (today == 1 ? "02.log" : "01.log");
    testutil::WriteFileBytes(older, "an older day's line\r\n");
    const std::vector<std::string> own = {folder.Dir / "set.ini", folder.Executable, older};

    testutil::TStartedCopy service(folder);
    ASSERT_TRUE(service.Ready());
    testutil::WriteFileBytes(Join(alias, "note.txt"), "x");
    ASSERT_TRUE(WaitUntil([&] { return !testutil::PathExists(folder.Dir / "note.txt"); }, std::chrono::seconds(30)));
    // Writes to the service's own files while it watches them.
    testutil::WriteFileBytes(folder.Dir / "set.ini", testutil::ReadFileBytes(folder.Dir / "set.ini"));
    testutil::WriteFileBytes(Join(alias, "second.txt"), "x");
    ASSERT_TRUE(WaitUntil([&] { return !testutil::PathExists(folder.Dir / "second.txt"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(service.Stop());
    for (const std::string& file : own) EXPECT_TRUE(testutil::PathExists(file)) << file;
    EXPECT_TRUE(testutil::PathExists(folder.Dir / "instance.lock"));
    for (const auto& entry : std::filesystem::directory_iterator(folder.Dir.Path())) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(folder.Logs().find(name + "\""), std::string::npos) << name << " was acted on";
        if (name == "note.txt" || name == "second.txt") ADD_FAILURE() << name << " was not deleted";
    }
}

// A reload while three files wait on their programs: each program runs once, each file
// gets one log line.
TEST(ServiceIdentity, AReloadWhileProgramsRunHandlesNothingTwice) {
    TIdentityFolder folder(std::string(), 2000);
    testutil::TStartedCopy service(folder);
    ASSERT_TRUE(service.Ready());
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(Join(folder.Inbox, "file" + std::to_string(i) + ".txt"));
        testutil::WriteFileBytes(files.back(), "x");
    }
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& f : files)
            if (folder.TimesLogged(f) == 0) return false;
        return true;
    }, std::chrono::seconds(30)));
    ASSERT_TRUE(folder.Starts().size() < 3u) << "the programs ended before the reload";
    ASSERT_EQ(kill(service.Child().Pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitUntil([&] { return folder.InboxEmpty() && folder.Starts().size() >= 3; }, std::chrono::seconds(60)));
    // The stop waits for whatever was started, so every start is recorded by then.
    EXPECT_TRUE(service.Stop());
    EXPECT_EQ(folder.Starts().size(), 3u);
    for (const std::string& f : files) EXPECT_EQ(folder.TimesLogged(f), 1u) << f;
}

// An inbox missing at the start that then arrives with files in it has them handled.
TEST(ServiceIdentity, AnInboxThatArrivesLateIsCaughtUp) {
    TIdentityFolder folder(std::string(), 0);
    const std::string late = folder.Dir / "late-inbox";
    folder.WriteSettings(
        "<WatcherList><Watcher><WatcherPath>" + late + "</WatcherPath><IsSubFolder>false</IsSubFolder>"
        "<FileOperationsFilters>1</FileOperationsFilters><ExcuteApplicationPath>" + folder.Recorder +
        "</ExcuteApplicationPath><ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters>"
        "<IsDeleteSourceFile>true</IsDeleteSourceFile></Watcher></WatcherList>");
    testutil::TStartedCopy service(folder);
    ASSERT_TRUE(service.Ready());
    const std::string stage = folder.Dir / "stage";
    std::filesystem::create_directory(stage);
    for (int i = 0; i < 3; ++i) testutil::WriteFileBytes(Join(stage, "early" + std::to_string(i) + ".txt"), "x");
    std::filesystem::rename(stage, late);
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::is_empty(late); }, std::chrono::seconds(30)));
    EXPECT_TRUE(service.Stop());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(folder.TimesLogged(Join(late, "early" + std::to_string(i) + ".txt")), 1u);
}

// Another account that holds the lock file of an earlier build (readable by all) does not
// keep the service from starting, and a second copy is still refused.
TEST(ServiceIdentity, AnotherAccountHoldingTheLockFileCannotKeepTheServiceOut) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    TIdentityFolder folder;
    ASSERT_EQ(chmod(folder.Dir.Path().c_str(), 0755), 0);
    const std::string lock = folder.Dir / "instance.lock";
    testutil::WriteFileBytes(lock, "");
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    TChildProcess holder({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/flock",
                          "-x", lock, "/bin/sleep", "120"},
                         {});
    ASSERT_TRUE(WaitUntil([&] {
        TUniqueFd probe(open(lock.c_str(), O_RDONLY | O_CLOEXEC));
        return probe.Get() >= 0 && flock(probe.Get(), LOCK_EX | LOCK_NB) != 0;
    })) << "the other account never took the lock";

    testutil::TStartedCopy service(folder);
    ASSERT_TRUE(service.Ready());
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    TChildProcess second({folder.Executable}, {});
    ASSERT_TRUE(WaitUntil([&] { return second.Exited(); }, std::chrono::seconds(30)));
    EXPECT_EQ(second.ExitCode(), 1);
    EXPECT_TRUE(service.Stop());
    kill(holder.Pid(), SIGKILL);
}

}  // namespace
