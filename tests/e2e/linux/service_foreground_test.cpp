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
#include <set>
#include <string>
#include <vector>

#include "events/journal_format.h"
#include "framework/application.h"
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

// An application folder: a copy of the service beside a set.ini that watches inbox/ for
// added *.txt files, and with DeleteSource deletes each once handled. ServerValues: more
// elements of "Server"; Program: started with the full name of each file, none if empty.
struct TServiceFolder : testutil::TServiceCopyFolder {
    explicit TServiceFolder(bool DeleteSource = false, const std::string& ServerValues = std::string(),
                            const std::string& Program = std::string())
        : TServiceCopyFolder("veltrane-svc") {
        WriteSettings(
            "<IsAutoRunAtStartup>true</IsAutoRunAtStartup>"
            "<IsRegisterToRightPopupMenu>true</IsRegisterToRightPopupMenu><GUILanguage>English</GUILanguage>" +
            ServerValues +
            "<WatcherList><Watcher><WatcherPath>" + Inbox + "</WatcherPath><FileFilters>*.txt</FileFilters>"
            "<IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters>"
            "<ExcuteApplicationPath>" + Program + "</ExcuteApplicationPath>"
            "<ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters>"
            "<IsDeleteSourceFile>" + std::string(DeleteSource ? "true" : "false") + "</IsDeleteSourceFile></Watcher>"
            "</WatcherList>");
    }

    bool Logged(const std::string& FileName) const {
        return Logs().find("Added \"" + Join(Inbox, FileName) + "\"") != std::string::npos;
    }
    // The names (within the inbox) of every file logged as added, each once.
    std::set<std::string> LoggedNames() const {
        std::set<std::string> names;
        const std::string all = Logs(), prefix = "Added \"" + Join(Inbox, "");
        for (size_t p = all.find(prefix); p != std::string::npos; p = all.find(prefix, p + 1)) {
            size_t start = p + prefix.size(), end = all.find('"', start);
            if (end != std::string::npos) names.insert(all.substr(start, end - start));
        }
        return names;
    }
    std::string JournalFile() const { return Dir / "queue.journal"; }
    // The names (within the inbox) the journal holds as unfinished, in order.
    std::vector<std::string> Journaled() const {
        std::vector<std::string> names;
        for (const auto& e : DecodeJournal(testutil::ReadFileBytes(JournalFile())).Pending) {
            names.push_back(std::filesystem::path(e.NewFileName).filename().string());
        }
        return names;
    }
    void Drop(const std::string& FileName) const { testutil::WriteFileBytes(Join(Inbox, FileName), "x"); }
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

// Runs the service of a folder as systemd would, waiting until it is ready.
class TRunningService {
public:
    // Wrapper: a program that starts the service (its arguments first); ErrorFile takes the
    // service's standard error.
    TRunningService(const TServiceFolder& Folder, const std::string& Switch = std::string(),
                    const std::vector<std::string>& Wrapper = {}, const std::string& ErrorFile = std::string())
        : FNotify(UniqueSocketName(Folder.Dir, false) + std::to_string(++FRuns)),
          FChild(Arguments(Folder, Switch, Wrapper), {FNotify.Environment()}, std::string(), ErrorFile) {}
    bool Ready() { return FNotify.Bound && FChild.Pid() > 0 && FNotify.Receive() == "READY=1"; }
    TNotifySocket& Notify() { return FNotify; }
    TChildProcess& Child() { return FChild; }
    // Asks it to stop and waits until it has ended; false when it did not end in time.
    bool Stop(int Signal = SIGTERM, std::chrono::seconds Deadline = std::chrono::seconds(30)) {
        return kill(FChild.Pid(), Signal) == 0 && WaitUntil([&] { return FChild.Exited(); }, Deadline);
    }

private:
    static std::vector<std::string> Arguments(const TServiceFolder& Folder, const std::string& Switch,
                                              const std::vector<std::string>& Wrapper) {
        std::vector<std::string> args = Wrapper;
        args.push_back(Folder.Executable);
        if (!Switch.empty()) args.push_back(Switch);
        return args;
    }

    static inline int FRuns = 0;
    TNotifySocket FNotify;
    TChildProcess FChild;
};

// Opens File and returns once the service's worker has looked at it: its readiness test
// opens the file, which an inotify watch set after our own open shows.
class THeldFile {
public:
    explicit THeldFile(const std::string& File)
        : FHolder(open(File.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)), FWatch(inotify_init1(IN_CLOEXEC)) {
        Watching = FHolder.Get() >= 0 && inotify_add_watch(FWatch.Get(), File.c_str(), IN_OPEN) >= 0;
    }
    bool SeenByTheWorker() {
        pollfd fds {FWatch.Get(), POLLIN, 0};
        return Watching && poll(&fds, 1, 30000) == 1;
    }
    void Release() { FHolder.Reset(); }
    bool Watching = false;

private:
    TUniqueFd FHolder;
    TUniqueFd FWatch;
};

// A stop while a file is held open: the held file is not waited for, so the stop is over
// while the file is still held; it stays in the journal and is handled after the next
// start. Under systemd and in the console alike.
class ServiceStopWithHeldFile : public testing::TestWithParam<TStopCase> {};

TEST_P(ServiceStopWithHeldFile, EndsWithoutWaitingAndTheNextStartHandlesIt) {
    const TStopCase& c = GetParam();
    TServiceFolder folder;
    {
        TRunningService service(folder, c.Switch);
        ASSERT_TRUE(service.Ready());
        folder.Drop("first.txt");
        ASSERT_TRUE(WaitUntil([&] { return folder.Logged("first.txt"); }, std::chrono::seconds(30)));
        THeldFile held(Join(folder.Inbox, "held.txt"));
        ASSERT_TRUE(held.Watching);
        ASSERT_TRUE(held.SeenByTheWorker()) << "the worker never looked at the held file";

        ASSERT_EQ(kill(service.Child().Pid(), c.Signal), 0);
        ASSERT_EQ(service.Notify().Receive(), "STOPPING=1");
        // Ends with the file still held.
        ASSERT_TRUE(WaitUntil([&] { return service.Child().Exited(); }, std::chrono::seconds(30)));
        EXPECT_EQ(service.Child().ExitCode(), 0);
        EXPECT_FALSE(folder.Logged("held.txt"));
        EXPECT_EQ(folder.Journaled(), std::vector<std::string>{"held.txt"});
    }
    TRunningService again(folder);
    ASSERT_TRUE(again.Ready());
    EXPECT_TRUE(WaitUntil([&] { return folder.Logged("held.txt"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitUntil([&] { return folder.Journaled().empty(); }));
    EXPECT_TRUE(again.Stop());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceStopWithHeldFile,
                         testing::Values(TStopCase{"UnderSystemdSigterm", false, "", SIGTERM},
                                         TStopCase{"ConsoleRunSigint", false, "/RUN", SIGINT}),
                         [](const testing::TestParamInfo<TStopCase>& i) { return std::string(i.param.Label); });

// "systemctl status" shows what the service is doing: the folders it watches and the one it
// cannot watch now, the changes waiting, a busy file set aside, when it last handled a
// change. A text goes out only when it differs from the one before.
TEST(ServiceStatus, TellsSystemdWhatItIsDoingWhenThatChanges) {
    TServiceFolder folder;
    const std::string later = folder.Dir / "later";
    folder.WriteSettings("<WatcherList><Watcher><WatcherPath>" + folder.Inbox +
                         "</WatcherPath><FileFilters>*.txt</FileFilters><IsSubFolder>false</IsSubFolder>"
                         "<FileOperationsFilters>1</FileOperationsFilters></Watcher>"
                         "<Watcher><WatcherPath>" + later + "</WatcherPath></Watcher></WatcherList>");
    const auto has = [](const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; };
    TRunningService service(folder);
    ASSERT_TRUE(service.Ready());
    TNotifySocket& notify = service.Notify();

    ASSERT_TRUE(notify.ReceiveStatus([&](const std::string& t) {
        return has(t, "1 folder watched; 0 changes queued, 0 set aside (in use), 0 waiting for programs; none handled yet") &&
               has(t, "; not watched now: \"" + later + "\"");
    })) << (notify.Statuses.empty() ? "(no status)" : notify.Statuses.back());

    THeldFile held(Join(folder.Inbox, "held.txt"));
    ASSERT_TRUE(held.Watching);
    ASSERT_TRUE(notify.ReceiveStatus([&](const std::string& t) { return has(t, "1 set aside (in use)"); }));
    folder.Drop("a.txt");
    ASSERT_TRUE(notify.ReceiveStatus([&](const std::string& t) {
        return has(t, "0 changes queued, 1 set aside (in use)") && has(t, "last handled ");
    }));
    held.Release();
    ASSERT_TRUE(notify.ReceiveStatus([&](const std::string& t) { return has(t, "0 set aside (in use)"); }));

    std::filesystem::create_directory(later);
    ASSERT_TRUE(notify.ReceiveStatus([&](const std::string& t) {
        return has(t, "2 folders watched;") && !has(t, "not watched");
    })) << notify.Statuses.back();
    EXPECT_TRUE(service.Stop());

    for (std::size_t i = 1; i < notify.Statuses.size(); ++i) {
        EXPECT_NE(notify.Statuses[i], notify.Statuses[i - 1]) << "sent again unchanged: " << notify.Statuses[i];
    }
}

// A manager that reads its socket late, or not at all, holds up neither the work nor the
// stop: a status text that finds the queue full is given again once there is room, and
// a stop ends with the queue still full.
TEST(ServiceStatus, AManagerThatDoesNotReadHoldsUpNeitherTheWorkNorTheStop) {
    TServiceFolder folder;
    TRunningService service(folder);
    ASSERT_TRUE(service.Ready());
    TNotifySocket& notify = service.Notify();
    ASSERT_GT(notify.Fill(), 0u);
    folder.Drop("a.txt");
    ASSERT_TRUE(WaitUntil([&] { return folder.Logged("a.txt"); }, std::chrono::seconds(30)));
    notify.Drain();
    EXPECT_TRUE(notify.ReceiveStatus([](const std::string& t) { return t.find("last handled ") != std::string::npos; }))
        << "a status that found no room was not given again";
    ASSERT_GT(notify.Fill(), 0u);
    EXPECT_TRUE(service.Stop(SIGTERM, std::chrono::seconds(15)));
    EXPECT_EQ(service.Child().ExitCode(), 0);
}

// A kill leaves no chance to clean up: what the journal held is handled after the restart.
TEST(ServiceNeverLoses, AJournaledChangeSurvivesAKill) {
    TServiceFolder folder;
    {
        TRunningService service(folder);
        ASSERT_TRUE(service.Ready());
        THeldFile held(Join(folder.Inbox, "held.txt"));
        ASSERT_TRUE(held.SeenByTheWorker());
        for (int i = 0; i < 20; ++i) folder.Drop("free" + std::to_string(i) + ".txt");
        // The twenty go on while the held file waits.
        ASSERT_TRUE(WaitUntil([&] { return folder.LoggedNames().size() == 20; }, std::chrono::seconds(30)));
        EXPECT_FALSE(folder.Logged("held.txt"));
        ASSERT_TRUE(service.Stop(SIGKILL));
        held.Release();
    }
    // The held file, and at most a change the kill caught between its log line and its
    // done mark: at least once, not at most once.
    std::vector<std::string> journaled = folder.Journaled();
    ASSERT_FALSE(journaled.empty());
    EXPECT_EQ(journaled.front(), "held.txt");
    for (size_t i = 1; i < journaled.size(); ++i) EXPECT_TRUE(folder.Logged(journaled[i])) << journaled[i];
    EXPECT_LE(journaled.size(), 2u);
    TRunningService again(folder);
    ASSERT_TRUE(again.Ready());
    EXPECT_TRUE(WaitUntil([&] { return folder.Logged("held.txt"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(again.Stop());
    EXPECT_EQ(folder.LoggedNames().size(), 21u);
}

// A burst cut short by a kill or a stop: after the restart every file has been handled,
// from the queue journal, from the intake journal what the watcher had taken in and not
// yet handed on (at the one-second pace it hands on one buffer a second), and, in a
// folder whose files are deleted once handled, from the catch-up. Without the delete
// nothing but the journals can know of the files. The same holds when changes go on at
// once and programs run side by side in slots; there a program (one that records its
// start, after LingerMs) makes each file take long enough for the kill to find some left.
struct TInterruption {
    const char* Label;
    int Signal;
    bool DeleteSource;
    const char* ServerValues = "";
    int Files = 300;
    int LingerMs = -1;  // -1: no program
};
class ServiceInterruptedBurst : public testing::TestWithParam<TInterruption> {};
constexpr const char* Immediate = "<DeliveryPace>Immediate</DeliveryPace>";
constexpr const char* ImmediateInSlots = "<DeliveryPace>Immediate</DeliveryPace><ProgramSlots>8</ProgramSlots>";

TEST_P(ServiceInterruptedBurst, ARestartHandlesEveryFile) {
    const int signal = GetParam().Signal;
    testutil::TempDir programFolder("veltrane-program");
    std::string program;
    if (GetParam().LingerMs >= 0) {
        program = testutil::CopyHelperInto("argrecorder", programFolder.Path());
        testutil::SetRecorderBehaviour(program, GetParam().LingerMs, 0);
    }
    TServiceFolder folder(GetParam().DeleteSource, GetParam().ServerValues, program);
    std::set<std::string> dropped;
    {
        TRunningService service(folder);
        ASSERT_TRUE(service.Ready());
        for (int i = 0; i < GetParam().Files; ++i) {
            std::string name = "burst" + std::to_string(i) + ".txt";
            folder.Drop(name);
            dropped.insert(name);
        }
        ASSERT_TRUE(WaitUntil([&] { return folder.LoggedNames().size() >= 30; }, std::chrono::seconds(60)));
        ASSERT_TRUE(service.Stop(signal));
        if (signal == SIGTERM) {
            EXPECT_EQ(service.Child().ExitCode(), 0);
        }
    }
    if (signal == SIGKILL) {
        EXPECT_LT(folder.LoggedNames().size(), dropped.size()) << "the kill came too late to show anything";
    } else {
        // A stop marks done what it handled: what the journal still holds was not handled.
        std::set<std::string> logged = folder.LoggedNames();
        for (const std::string& name : folder.Journaled()) EXPECT_EQ(logged.count(name), 0u) << name;
    }
    TRunningService again(folder);
    ASSERT_TRUE(again.Ready());
    EXPECT_TRUE(WaitUntil([&] { return folder.LoggedNames() == dropped; }, std::chrono::seconds(120)))
        << folder.LoggedNames().size() << " of " << dropped.size();
    if (GetParam().DeleteSource) {
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::is_empty(folder.Inbox); }));
    }
    EXPECT_TRUE(again.Stop());
    // Everything handed on and handled: neither journal holds anything any more.
    EXPECT_TRUE(folder.Journaled().empty());
    EXPECT_TRUE(DecodeJournal(testutil::ReadFileBytes(folder.Dir / "intake.journal")).Pending.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceInterruptedBurst,
                         testing::Values(TInterruption{"SigkillDeleting", SIGKILL, true},
                                         TInterruption{"SigtermDeleting", SIGTERM, true},
                                         TInterruption{"SigkillKeeping", SIGKILL, false},
                                         TInterruption{"SigtermKeeping", SIGTERM, false},
                                         TInterruption{"ImmediateSigkillDeleting", SIGKILL, true, Immediate, 2000, 0},
                                         TInterruption{"ImmediateSigkillKeeping", SIGKILL, false, Immediate, 2000, 0},
                                         TInterruption{"SlotsSigkillDeleting", SIGKILL, true, ImmediateInSlots, 300, 50},
                                         TInterruption{"SlotsSigtermKeeping", SIGTERM, false, ImmediateInSlots, 300, 50}),
                         [](const testing::TestParamInfo<TInterruption>& i) { return std::string(i.param.Label); });

// The stop itself loses nothing: every file is handled before the service ends or is still
// in the journal after it. The watchers hand over, at their stop, every change they have
// taken in without waiting for their one-second pace.
TEST(ServiceNeverLoses, ASigtermInTheMiddleOfABurstLeavesEveryFileHandledOrJournaled) {
    TServiceFolder folder;
    std::set<std::string> dropped;
    TRunningService service(folder);
    ASSERT_TRUE(service.Ready());
    for (int i = 0; i < 1000; ++i) {
        std::string name = "burst" + std::to_string(i) + ".txt";
        folder.Drop(name);
        dropped.insert(name);
    }
    ASSERT_TRUE(WaitUntil([&] { return folder.LoggedNames().size() >= 30; }, std::chrono::seconds(60)));
    ASSERT_TRUE(service.Stop(SIGTERM));
    std::set<std::string> accounted = folder.LoggedNames();
    for (const std::string& name : folder.Journaled()) accounted.insert(name);
    EXPECT_EQ(accounted, dropped);
}

TEST(ServiceNeverLoses, FilesDroppedWhileStoppedAreCaughtUpAtStart) {
    TServiceFolder folder(true);
    {
        TRunningService service(folder);
        ASSERT_TRUE(service.Ready());
        ASSERT_TRUE(service.Stop());
    }
    std::set<std::string> dropped;
    for (int i = 0; i < 10; ++i) {
        dropped.insert("while-stopped" + std::to_string(i) + ".txt");
        folder.Drop(*dropped.rbegin());
    }
    folder.Drop("not-ours.dat");
    TRunningService service(folder);
    ASSERT_TRUE(service.Ready());
    EXPECT_TRUE(WaitUntil([&] { return folder.LoggedNames() == dropped; }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitUntil([&] {
        return std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder.Inbox), {}) ==
               std::vector<std::filesystem::path>{Join(folder.Inbox, "not-ours.dat")};
    }));
    EXPECT_TRUE(service.Stop());
}

// A service folder the service cannot write into (the daily logs, the journals, the
// lock): every change is still handled at the usual pace, its log line going whole into the
// event log; only the first line spends the time of a retry. The service runs as root
// without the right to override file permissions, so the folder's mode binds it.
TEST(ServiceWithoutItsLog, AReadOnlyServiceFolderHandlesTwentyFilesAtTheUsualPace) {
    TServiceFolder folder;
    testutil::TempDir records("veltrane-records");
    const std::string recorder = testutil::CopyHelperInto("argrecorder", records.Path());
    folder.WriteSettings(
        "<WatcherList><Watcher><WatcherPath>" + folder.Inbox + "</WatcherPath><FileFilters>*.txt</FileFilters>"
        "<IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters>"
        "<ExcuteApplicationPath>" + recorder + "</ExcuteApplicationPath>"
        "<ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters></Watcher></WatcherList>");
    namespace fs = std::filesystem;
    fs::permissions(folder.Dir.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string errors = records / "stderr.txt";
    {
        TRunningService service(folder, "/RUN", {"/usr/bin/setpriv", "--bounding-set=-dac_override", "--"}, errors);
        ASSERT_TRUE(service.Ready()) << testutil::ReadFileBytes(errors);
        std::set<std::string> dropped;
        for (int i = 0; i < 20; ++i) {
            dropped.insert(Join(folder.Inbox, "file" + std::to_string(i) + ".txt"));
            folder.Drop("file" + std::to_string(i) + ".txt");
        }
        // At three seconds a line this would take a minute.
        EXPECT_TRUE(WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() >= 20; },
                              std::chrono::seconds(30)))
            << testutil::ReadRecordedStarts(recorder).size() << " of 20 programs started";
        // Each line, whole, in the event log: nothing of a line is lost.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string said = testutil::ReadFileBytes(errors);
                for (const std::string& name : dropped) {
                    if (said.find("its line was: ") == std::string::npos ||
                        said.find(" Added \"" + name + "\"\n") == std::string::npos)
                        return false;
                }
                return true;
            },
            std::chrono::seconds(10)))
            << testutil::ReadFileBytes(errors);
        EXPECT_TRUE(service.Stop());
    }
    fs::permissions(folder.Dir.Path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(folder.Logs().empty());
    std::set<std::string> started;
    for (const auto& start : testutil::ReadRecordedStarts(recorder)) {
        if (!start.Arguments.empty()) started.insert(start.Arguments[0]);
    }
    EXPECT_EQ(started.size(), 20u);
}

// Started a second time from the same folder, as the service or with RUN, it refuses at
// once with status 1 and leaves the first alone.
TEST(ServiceNeverLoses, ASecondCopyFromTheSameFolderIsRefused) {
    TServiceFolder folder;
    TRunningService first(folder);
    ASSERT_TRUE(first.Ready());
    for (const char* sw : {"", "/RUN"}) {
        TRunningService second(folder, sw);
        ASSERT_TRUE(WaitUntil([&] { return second.Child().Exited(); }, std::chrono::seconds(30))) << sw;
        EXPECT_EQ(second.Child().ExitCode(), 1) << sw;
    }
    folder.Drop("once.txt");
    ASSERT_TRUE(WaitUntil([&] { return folder.Logged("once.txt"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(first.Stop());
    const std::string logs = folder.Logs();
    const std::string line = "Added \"" + Join(folder.Inbox, "once.txt") + "\"";
    EXPECT_EQ(logs.find(line), logs.rfind(line)) << "handled twice";
}

// The service ended while writing the journal's last record: the whole records before it
// are handled, the torn one is skipped, and the service runs on.
TEST(ServiceNeverLoses, ATornJournalTailIsSkipped) {
    TServiceFolder folder;
    folder.Drop("a.txt");
    folder.Drop("b.txt");
    const std::string dir = folder.Inbox + "/";
    std::string bytes(JournalHeader);
    bytes += EncodeJournalEntry({1, 0, folder.Inbox, foAdded, Join(folder.Inbox, "a.txt"), dir});
    bytes += EncodeJournalEntry({2, 0, folder.Inbox, foAdded, Join(folder.Inbox, "b.txt"), dir});
    std::string torn = EncodeJournalEntry({3, 0, folder.Inbox, foAdded, Join(folder.Inbox, "c.txt"), dir});
    bytes += torn.substr(0, torn.size() - 7);
    testutil::WriteFileBytes(folder.JournalFile(), bytes);

    TRunningService service(folder);
    ASSERT_TRUE(service.Ready());
    EXPECT_TRUE(WaitUntil([&] { return folder.LoggedNames() == std::set<std::string>{"a.txt", "b.txt"}; }));
    folder.Drop("later.txt");
    EXPECT_TRUE(WaitUntil([&] { return folder.Logged("later.txt"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(service.Stop());
    EXPECT_FALSE(folder.Logged("c.txt"));
    EXPECT_EQ(testutil::ReadFileBytes(folder.JournalFile()), std::string(JournalHeader));
}

TEST(ServiceNeverLoses, AnUnreadableJournalIsMovedAsideAndTheServiceStarts) {
    TServiceFolder folder;
    testutil::WriteFileBytes(folder.JournalFile(), "not a journal");
    TRunningService service(folder);
    ASSERT_TRUE(service.Ready());
    folder.Drop("works.txt");
    EXPECT_TRUE(WaitUntil([&] { return folder.Logged("works.txt"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(service.Stop());
    int asideCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Dir.Path())) {
        if (entry.path().filename().string().rfind("queue.journal.unreadable-", 0) == 0) {
            ++asideCount;
            EXPECT_EQ(testutil::ReadFileBytes(entry.path().string()), "not a journal");
        }
    }
    EXPECT_EQ(asideCount, 1);
}

}  // namespace
