// The built service run in the foreground as systemd runs it: an application folder with
// set.ini beside a copy of the executable, a real datagram socket as NOTIFY_SOCKET, real
// signals, the daily log read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "framework/application.h"
#include "linux/test_child_process.h"
#include "linux/test_notify_socket.h"
#include "platform/linux/unique_fd.h"
#include "test_util.h"

namespace {

using testutil::Join;
using testutil::TChildProcess;
using testutil::TNotifySocket;
using testutil::WaitUntil;

// An application folder: a copy of the service beside a set.ini that watches inbox/ for
// added *.txt files.
struct TServiceFolder {
    testutil::TempDir Dir{"veltrane-svc"};
    std::string Inbox = Dir / "inbox";
    std::string Executable = Dir / "veltraneservice";

    TServiceFolder() {
        std::filesystem::create_directory(Inbox);
        std::filesystem::copy_file(ApplicationDirectory() + "../veltraneservice", Executable);
        testutil::WriteFileBytes(
            Dir / "set.ini",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server><IsAutoRunAtStartup>true</IsAutoRunAtStartup>"
            "<IsRegisterToRightPopupMenu>true</IsRegisterToRightPopupMenu><GUILanguage>English</GUILanguage>"
            "<WatcherList><Watcher><WatcherPath>" + Inbox + "</WatcherPath><FileFilters>*.txt</FileFilters>"
            "<IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters></Watcher>"
            "</WatcherList></Server>\n");
    }

    // Every daily log of the folder, one after the other.
    std::string Logs() const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
            std::string name = entry.path().filename().string();
            if (name.size() == 6 && name.substr(2) == ".log") all += testutil::ReadFileBytes(entry.path().string());
        }
        return all;
    }
    bool Logged(const std::string& FileName) const {
        return Logs().find("Added \"" + Join(Inbox, FileName) + "\"") != std::string::npos;
    }
};

std::string UniqueSocketName(const testutil::TempDir& Dir, bool Abstract) {
    if (!Abstract) return Dir / "notify.sock";
    std::random_device rd;
    return "@veltrane-notify-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

struct TStopCase {
    const char* Label;
    bool AbstractSocket;
    const char* Switch;  // "" for the run under systemd
    int Signal;
};

class ServiceForeground : public testing::TestWithParam<TStopCase> {};

// Readiness and stopping reach systemd's socket in order, and the signal ends the run
// with success, for a path and an abstract socket, SIGTERM and SIGINT.
TEST_P(ServiceForeground, TellsSystemdItIsReadyThenStopping) {
    const TStopCase& c = GetParam();
    TServiceFolder folder;
    TNotifySocket notify(UniqueSocketName(folder.Dir, c.AbstractSocket));
    ASSERT_TRUE(notify.Bound);
    std::vector<std::string> args = {folder.Executable};
    if (*c.Switch) args.push_back(c.Switch);
    TChildProcess service(args, {notify.Environment()});
    ASSERT_GT(service.Pid(), 0);

    ASSERT_EQ(notify.Receive(), "READY=1");
    ASSERT_EQ(kill(service.Pid(), c.Signal), 0);
    EXPECT_EQ(notify.Receive(), "STOPPING=1");
    ASSERT_TRUE(WaitUntil([&] { return service.Exited(); }));
    EXPECT_EQ(service.ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceForeground,
                         testing::Values(TStopCase{"PathSocketSigterm", false, "", SIGTERM},
                                         TStopCase{"AbstractSocketSigint", true, "", SIGINT}),
                         [](const testing::TestParamInfo<TStopCase>& i) { return std::string(i.param.Label); });

// A stop asked for while a result waits for its file ends the process only after the
// result has been handled and logged; under systemd and in the console alike.
class ServiceDrain : public testing::TestWithParam<TStopCase> {};

TEST_P(ServiceDrain, ExitsOnlyAfterQueuedResultsAreLogged) {
    const TStopCase& c = GetParam();
    TServiceFolder folder;
    TNotifySocket notify(UniqueSocketName(folder.Dir, c.AbstractSocket));
    ASSERT_TRUE(notify.Bound);
    std::vector<std::string> args = {folder.Executable};
    if (*c.Switch) args.push_back(c.Switch);
    TChildProcess service(args, {notify.Environment()});
    ASSERT_GT(service.Pid(), 0);
    ASSERT_EQ(notify.Receive(), "READY=1");

    // The pipeline is live: a plain file is logged.
    testutil::WriteFileBytes(Join(folder.Inbox, "first.txt"), "x");
    ASSERT_TRUE(WaitUntil([&] { return folder.Logged("first.txt"); }, std::chrono::seconds(30)));

    // A file this test keeps open: the worker must wait for it. Its readiness test opens
    // the file, which the inotify watch (set after our own open) shows.
    const std::string held = Join(folder.Inbox, "held.txt");
    TUniqueFd holder(open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_GE(holder.Get(), 0);
    TUniqueFd watch(inotify_init1(IN_CLOEXEC));
    ASSERT_GE(inotify_add_watch(watch.Get(), held.c_str(), IN_OPEN), 0);
    pollfd fds {watch.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&fds, 1, 30000), 1) << "the worker never looked at the held file";

    ASSERT_EQ(kill(service.Pid(), c.Signal), 0);
    ASSERT_EQ(notify.Receive(), "STOPPING=1");
    EXPECT_FALSE(service.Exited()) << "ended while a result was still waiting for its file";
    EXPECT_FALSE(folder.Logged("held.txt"));

    holder.Reset();
    ASSERT_TRUE(WaitUntil([&] { return service.Exited(); }, std::chrono::seconds(30)));
    EXPECT_EQ(service.ExitCode(), 0);
    EXPECT_TRUE(folder.Logged("held.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceDrain,
                         testing::Values(TStopCase{"UnderSystemdSigterm", false, "", SIGTERM},
                                         TStopCase{"ConsoleRunSigint", false, "/RUN", SIGINT}),
                         [](const testing::TestParamInfo<TStopCase>& i) { return std::string(i.param.Label); });

}  // namespace
