// The built service run in the foreground as systemd runs it: an application folder with
// set.ini beside a copy of the executable, a real datagram socket as NOTIFY_SOCKET, real
// signals, the daily log read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "framework/application.h"
#include "test_util.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace {

using testutil::Join;
using testutil::WaitUntil;

// A datagram socket bound where the service is told to send its notifications.
class TNotifySocket {
public:
    // Name starting with "@" is abstract; otherwise a path.
    explicit TNotifySocket(const std::string& Name) : FName(Name), FFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string bytes = Name[0] == '@' ? std::string(1, '\0') + Name.substr(1) : Name;
        bytes.copy(address.sun_path, bytes.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size());
        Bound = bind(FFd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    const std::string& Name() const { return FName; }
    bool Bound = false;

    // The next message, or "" when none came within the deadline.
    std::string Receive(std::chrono::milliseconds Deadline = std::chrono::seconds(20)) {
        pollfd fds {FFd.Get(), POLLIN, 0};
        if (poll(&fds, 1, static_cast<int>(Deadline.count())) != 1) return std::string();
        char buffer[512];
        ssize_t n = recv(FFd.Get(), buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    std::string FName;
    TUniqueFd FFd;
};

// A child process, killed and reaped when the test leaves it running.
class TChild {
public:
    TChild(const std::vector<std::string>& Args, const std::vector<std::string>& ExtraEnvironment) {
        std::vector<std::string> words = Args;
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.push_back(*e);
        }
        env.insert(env.end(), ExtraEnvironment.begin(), ExtraEnvironment.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) FPid = -1;
    }
    ~TChild() {
        if (FPid > 0 && !FExited) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    pid_t Pid() const { return FPid; }
    bool Exited() {
        if (FExited) return true;
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FExited = true;
            FStatus = status;
        }
        return FExited;
    }
    int ExitCode() const { return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1; }

private:
    pid_t FPid = -1;
    bool FExited = false;
    int FStatus = 0;
};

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
    TChild service(args, {"NOTIFY_SOCKET=" + notify.Name()});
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
    TChild service(args, {"NOTIFY_SOCKET=" + notify.Name()});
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
