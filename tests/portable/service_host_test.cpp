// The service host's own decisions: command-line switches, the service thread's states and
// its event-log texts, and the texts exchanged with systemd.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "platform/systemd_text.h"
#include "service/service.h"
#include "service/service_application.h"
#include "platform/clock.h"
#include "test_util.h"

namespace {

using testutil::WaitUntil;

struct SwitchCase {
    std::vector<std::string> Args;
    const char* Switch;
    bool Found;
};

// A switch counts only when its argument is one '/' or '-' followed by exactly the whole name, in
// any letter case. So "--install", "/ INSTALL" and "/INSTALLX" fail, "/" alone fails, and the
// argument's place in the list does not matter.
TEST(ServiceSwitches, FoundAfterSlashOrDashInAnyCase) {
    const SwitchCase cases[] = {
        {{"/INSTALL"}, "INSTALL", true},
        {{"-install"}, "INSTALL", true},
        {{"/Silent", "-uninstall"}, "UNINSTALL", true},
        {{"-uninstall"}, "SILENT", false},
        {{"INSTALL"}, "INSTALL", false},     // no switch character
        {{"/INSTALLX"}, "INSTALL", false},   // the whole argument must match
        {{"/ INSTALL"}, "INSTALL", false},
        {{"--install"}, "INSTALL", false},
        {{"/"}, "INSTALL", false},
        {{}, "RUN", false},
        {{"x", "/run"}, "RUN", true},
    };
    // The message shows only the first argument, and prints "(none)" for an empty list because
    // front() on an empty vector must not be called.
    for (const auto& c : cases) {
        EXPECT_EQ(FindCmdLineSwitch(c.Args, c.Switch), c.Found)
            << c.Switch << " in " << (c.Args.empty() ? std::string("(none)") : c.Args.front());
    }
}

// The whole path goes in double quotes. A backslash or quote gets a backslash before it, and '%'
// and '$' are doubled so systemd does not read them as specifiers or variables. A newline or a
// non-ASCII byte becomes \x with two lower-case hex digits, one escape per byte, so a newline
// (0x0a) reads "\x0a".
TEST(SystemdText, QuotedWordReadsBackAsThePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/veltrane/veltraneservice", "\"/opt/veltrane/veltraneservice\""},
        {"/opt/my app/svc", "\"/opt/my app/svc\""},
        {"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
        {"/opt/100%/$HOME/x", "\"/opt/100%%/$$HOME/x\""},
        {"/opt/line\nbreak", "\"/opt/line\\x0abreak\""},
        {"/opt/caf\xc3\xa9", "\"/opt/caf\\xc3\\xa9\""},
    };
    for (const auto& [path, quoted] : cases) EXPECT_EQ(SystemdQuoteWord(path), quoted);
}

// The line break in the display name becomes a space and '%' is doubled. With a manual start and
// no timeout or restart set, the text ends after KillMode with no [Install] section, unlike the
// next test.
TEST(SystemdText, UnitKeepsTheDescriptionOnOneLineAndLiteral) {
    TServiceEntryDefinition d;
    d.Name = "S";
    d.DisplayName = "Watch 100%\nnow";
    d.ExecutablePath = "/x";
    d.StartType = TServiceStartType::stManual;
    EXPECT_EQ(SystemdUnitText(d),
              "[Unit]\nDescription=Watch 100%% now\n\n[Service]\nType=notify\nExecStart=\"/x\"\n"
              "ExecReload=/bin/kill -HUP $MAINPID\nKillMode=process\n");
}

// What the service needs of systemd around a stop and a crash: its started programs left
// running, a stop timeout that fits the bounded stop, a restart after a crash but not
// after a refused start.
TEST(SystemdText, UnitKeepsProgramsAtStopAndComesBackAfterACrash) {
    TServiceEntryDefinition d;
    d.Name = "S";
    d.DisplayName = "D";
    d.ExecutablePath = "/opt/v/svc";
    // The seconds appear unchanged as TimeoutStopSec=330.
    d.StopTimeoutSeconds = 330;
    // This adds the three restart lines. RestartPreventExitStatus=1 is what keeps a refused start,
    // which exits with status 1, from being restarted.
    d.RestartAfterCrash = true;
    EXPECT_EQ(SystemdUnitText(d),
              "[Unit]\nDescription=D\n\n[Service]\nType=notify\nExecStart=\"/opt/v/svc\"\n"
              "ExecReload=/bin/kill -HUP $MAINPID\nKillMode=process\n"
              "TimeoutStopSec=330\nRestart=on-failure\nRestartSec=5\nRestartPreventExitStatus=1\n\n[Install]\n"
              "WantedBy=multi-user.target\n");
}

// A unit counts as the same program only if an ExecStart line is the quoted program with nothing
// after it. A CRLF line end is accepted. A shorter path, an unquoted path, extra arguments or an
// empty unit all fail.
TEST(SystemdText, AnInstallUpdatesOnlyAUnitOfTheSameProgram) {
    const std::string older =
        "[Unit]\nDescription=Veltrane\n\n[Service]\nType=notify\nExecStart=\"/opt/v/svc\"\n\n[Install]\n"
        "WantedBy=multi-user.target\n";
    struct Case {
        std::string Unit, Program;
        bool Ours;
    } cases[] = {
        {older, "/opt/v/svc", true},
        {"[Service]\r\nExecStart=\"/opt/v/svc\"\r\n", "/opt/v/svc", true},
        {older, "/opt/w/svc", false},
        {older, "/opt/v/sv", false},
        {"[Service]\nExecStart=\"/opt/v/svc\" --other\n", "/opt/v/svc", false},
        {"[Service]\nExecStart=/opt/v/svc\n", "/opt/v/svc", false},
        {"", "/opt/v/svc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemdUnitRunsProgram(c.Unit, c.Program), c.Ours) << c.Unit << c.Program;
}

// Any LoadState other than "loaded" gives csUnknown whatever the other two say, and so does an
// ActiveState the mapping does not know. "activating" counts as starting except in the sub-state
// "auto-restart", which is read as stopped.
TEST(SystemdText, StatesMapToServiceStates) {
    struct Case {
        const char *Load, *Active, *Sub;
        TCurrentStatus State;
    } cases[] = {
        {"loaded", "active", "running", csRunning},
        {"loaded", "reloading", "reload", csRunning},
        {"loaded", "activating", "start", csStartPending},
        {"loaded", "activating", "auto-restart", csStopped},
        {"loaded", "deactivating", "stop", csStopPending},
        {"loaded", "inactive", "dead", csStopped},
        {"loaded", "failed", "failed", csStopped},
        {"not-found", "inactive", "dead", csUnknown},
        {"", "", "", csUnknown},
        {"loaded", "maintenance", "", csUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(ServiceStateFromSystemd(c.Load, c.Active, c.Sub), c.State) << c.Active << "/" << c.Sub;
    // The text is split into lines and a trailing '\r' is dropped. A line needs an '=' with a
    // non-empty key before it, so "broken line" and "=x" are skipped and "SubState=" is kept with
    // an empty value, which leaves three keys.
    auto values = ParseSystemctlShow("LoadState=loaded\r\nActiveState=active\nbroken line\n=x\nSubState=\n");
    EXPECT_EQ(values["LoadState"], "loaded");
    EXPECT_EQ(values["ActiveState"], "active");
    EXPECT_EQ(values["SubState"], "");
    EXPECT_EQ(values.size(), 3u);
}

TEST(SystemdText, NotifySocketAddress) {
    std::string bytes;
    // A path starting with '/' is copied as it is; 108 is the limit passed for the address bytes.
    ASSERT_TRUE(NotifySocketPath("/run/systemd/notify", 108, bytes));
    EXPECT_EQ(bytes, "/run/systemd/notify");
    // A leading '@' becomes a NUL byte, which is the Linux abstract socket address, so "@abc"
    // gives the four bytes NUL, 'a', 'b', 'c'.
    ASSERT_TRUE(NotifySocketPath("@abc", 108, bytes));
    EXPECT_EQ(bytes, std::string("\0abc", 4));
    // An empty text, a bare '@', an address that is not a path, and a path of 109 bytes (one over
    // the limit of 108) are all refused.
    EXPECT_FALSE(NotifySocketPath("", 108, bytes));
    EXPECT_FALSE(NotifySocketPath("@", 108, bytes));
    EXPECT_FALSE(NotifySocketPath("vsock:2:1234", 108, bytes));
    EXPECT_FALSE(NotifySocketPath("/" + std::string(108, 'a'), 108, bytes));
    // Only the running and stop-pending states have a notify text; paused gives an empty one.
    EXPECT_EQ(SystemdNotifyText(csRunning), "READY=1");
    EXPECT_EQ(SystemdNotifyText(csStopPending), "STOPPING=1");
    EXPECT_EQ(SystemdNotifyText(csPaused), "");
}

// A count of 1 takes the singular ("folder", "change"). The last-handled time is written as
// YYYY-MM-DD HH:MM:SS, or "none handled yet" when the flag is false. At most three folders that
// are not watched are named in quotes, and the rest are counted, so five give three names "and 2
// more". Here '%' stays single.
TEST(SystemdText, StatusSaysWhatTheServiceIsDoingOnOneLine) {
    // This is 12:05:09 on 2024-03-07; the cases that take it print it back as "2024-03-07
    // 12:05:09".
    const TLocalTime noon{2024, 3, 7, 12, 5, 9};
    struct Case {
        const char* Label;
        TServiceStatus Status;
        std::string Text;
    } cases[] = {
        {"idle, nothing yet", {0, 0, 0, 0, false, {}, {}},
         "0 folders watched; 0 changes queued, 0 set aside (in use), 0 waiting for programs; none handled yet"},
        {"singular", {1, 1, 1, 1, true, noon, {}},
         "1 folder watched; 1 change queued, 1 set aside (in use), 1 waiting for programs; last handled "
         "2024-03-07 12:05:09"},
        {"busy", {12, 340, 2, 5, true, {2025, 12, 31, 23, 59, 58}, {}},
         "12 folders watched; 340 changes queued, 2 set aside (in use), 5 waiting for programs; last handled "
         "2025-12-31 23:59:58"},
        {"folders not watched, an empty path and a literal %", {1, 0, 0, 0, false, {}, {"/srv/gone", "", "/srv/100%"}},
         "1 folder watched; 0 changes queued, 0 set aside (in use), 0 waiting for programs; none handled yet; "
         "not watched now: \"/srv/gone\", \"\", \"/srv/100%\""},
        {"the first three named, the rest counted", {0, 0, 0, 0, false, {}, {"/a", "/b", "/c", "/d", "/e"}},
         "0 folders watched; 0 changes queued, 0 set aside (in use), 0 waiting for programs; none handled yet; "
         "not watched now: \"/a\", \"/b\", \"/c\" and 2 more"},
        // A line break would end the text, or start a variable of its own.
        {"control characters", {0, 0, 0, 0, false, {}, {"/in\nSTATUS=forged\t"}},
         "0 folders watched; 0 changes queued, 0 set aside (in use), 0 waiting for programs; none handled yet; "
         "not watched now: \"/in STATUS=forged \""},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemdStatusText(c.Status), c.Text) << c.Label;
}

// Each kind of entry and what it is about has an event ID of its own, numbered as the
// message table numbers its messages: the severity on top, 100 times the kind below.
TEST(EventLogIds, EachKindAndCategoryHasItsOwnMessage) {
    using enum TEventLogKind;
    using enum TEventLogCategory;
    struct Case {
        TEventLogKind Kind;
        TEventLogCategory Category;
        std::uint32_t Id;
    } cases[] = {
        {elInformation, ecStart, 0x40000065}, {elInformation, ecStop, 0x40000066},
        {elInformation, ecSettings, 0x40000067}, {elInformation, ecWatching, 0x40000068},
        {elInformation, ecHandling, 0x40000069}, {elWarning, ecStart, 0x800000C9},
        {elWarning, ecStop, 0x800000CA}, {elWarning, ecSettings, 0x800000CB},
        {elWarning, ecWatching, 0x800000CC}, {elWarning, ecHandling, 0x800000CD},
        {elError, ecStart, 0xC000012D}, {elError, ecStop, 0xC000012E},
        {elError, ecSettings, 0xC000012F}, {elError, ecWatching, 0xC0000130},
        {elError, ecHandling, 0xC0000131},
    };
    // Each ID is the severity in the top two bits (01 information, 10 warning, 11 error) plus 100
    // times the kind and the category's place from 1. For example, warning and watching give
    // 0x80000000 + 200 + 4 = 0x800000CC.
    for (const Case& c : cases) {
        EXPECT_EQ(EventLogMessageId(c.Kind, c.Category), c.Id)
            << EventLogKindName(c.Kind) << " " << static_cast<int>(c.Category);
    }
}

// Every step the service takes in starting, pausing, continuing or answering an interrogate is
// filed under start. Stop and shutdown are filed under stop, and a parameter change under
// settings.
TEST(ServiceTexts, EventLogEntries) {
    EXPECT_EQ(ServiceFailedText("start", "boom"), "Service failed on start: boom");
    const std::pair<const char*, TEventLogCategory> steps[] = {
        {"start", TEventLogCategory::ecStart},         {"execute", TEventLogCategory::ecStart},
        {"pause", TEventLogCategory::ecStart},         {"continue", TEventLogCategory::ecStart},
        {"interrogate", TEventLogCategory::ecStart},   {"stop", TEventLogCategory::ecStop},
        {"shutdown", TEventLogCategory::ecStop},       {"paramchange", TEventLogCategory::ecSettings},
    };
    for (const auto& [step, category] : steps) EXPECT_EQ(ServiceStepCategory(step), category) << step;
}

// A service whose handlers record what ran; Main runs on a thread of the test.
class TRecordingService : public TService {
public:
    // The handlers are set once here. OnStop counts the call before it may throw, so a failed stop
    // is still seen in Stops. OnPause only counts and leaves its flag alone.
    explicit TRecordingService(TComponent* Owner) : TService(Owner) {
        SetName("VeltraneTestService");
        OnStart = [this](TService*, bool& Started) {
            if (FailStart) throw std::runtime_error("cannot start");
            Started = true;
        };
        OnStop = [this](TService*, bool& Stopped) {
            ++Stops;
            if (FailStop) throw std::runtime_error("cannot stop");
            Stopped = true;
        };
        OnPause = [this](TService*, bool&) { ++Pauses; };
        OnShutdown = [this](TService*) { ++Shutdowns; };
    }
    // No control procedure is handed out, because the tests call Controller directly.
    TServiceControlProc GetServiceController() const override { return nullptr; }

    // These are atomic because the test thread sets the flags and reads the counts while the
    // service thread runs the handlers.
    std::atomic<bool> FailStart{false}, FailStop{false};
    std::atomic<int> Stops{0}, Pauses{0}, Shutdowns{0};
};

class ServiceThread : public testing::Test {
protected:
    void Start() {
        // Main runs on its own thread. FStarted keeps its result, and FDone is set only after it
        // returns, so the tests wait on FDone to know the service has ended.
        FRunner = std::thread([this] { FStarted = FService.Main(false); FDone = true; });
    }
    bool WaitFor(TCurrentStatus State) {
        return WaitUntil([&] { return FService.Status() == State; });
    }
    void TearDown() override {
        // If a test gave up before ending the service, a shutdown makes Main return so the join
        // cannot wait forever.
        if (!FDone) FService.Controller(ctlShutdown);
        if (FRunner.joinable()) FRunner.join();
    }
    // The service is declared before the thread and so is destroyed after it; TearDown has already
    // joined the thread by then.
    TRecordingService FService{nullptr};
    std::thread FRunner;
    std::atomic<bool> FStarted{false}, FDone{false};
};

TEST_F(ServiceThread, PauseContinueAndStopWalkTheStates) {
    Start();
    ASSERT_TRUE(WaitFor(csRunning));
    FService.Controller(ctlPause);
    ASSERT_TRUE(WaitFor(csPaused));
    // The second pause and the unknown code 12345 must change nothing, so Pauses stays 1 and a
    // continue still brings the service back to running.
    FService.Controller(ctlPause);  // paused already: nothing happens
    FService.Controller(ctlInterrogate);
    FService.Controller(12345);  // unknown codes are accepted and ignored
    FService.Controller(ctlContinue);
    ASSERT_TRUE(WaitFor(csRunning));
    EXPECT_EQ(FService.Pauses.load(), 1);
    FService.Controller(ctlStop);
    ASSERT_TRUE(WaitUntil([&] { return FDone.load(); }));
    EXPECT_TRUE(FStarted);
    EXPECT_EQ(FService.Status(), csStopped);
    EXPECT_EQ(FService.Stops.load(), 1);
}

TEST_F(ServiceThread, StopFromPausedEndsTheService) {
    Start();
    ASSERT_TRUE(WaitFor(csRunning));
    FService.Controller(ctlPause);
    ASSERT_TRUE(WaitFor(csPaused));
    FService.Controller(ctlStop);
    ASSERT_TRUE(WaitUntil([&] { return FDone.load(); }));
    EXPECT_EQ(FService.Stops.load(), 1);
}

// OnStop throws on the first stop, so the service must go back to running with Main still in its
// loop. Clearing FailStop lets the second stop end the service, so TearDown's shutdown does not do
// it.
TEST_F(ServiceThread, FailedStopRestoresTheStateBefore) {
    FService.FailStop = true;
    Start();
    ASSERT_TRUE(WaitFor(csRunning));
    FService.Controller(ctlStop);
    ASSERT_TRUE(WaitUntil([&] { return FService.Stops.load() == 1; }));
    FService.Controller(ctlInterrogate);
    EXPECT_TRUE(WaitFor(csRunning));
    EXPECT_FALSE(FDone);
    FService.FailStop = false;
    FService.Controller(ctlStop);
    EXPECT_TRUE(WaitUntil([&] { return FDone.load(); }));
}

// A shutdown calls OnShutdown and never OnStop, and still leaves the service stopped.
TEST_F(ServiceThread, ShutdownEndsWithoutTheStopHandler) {
    Start();
    ASSERT_TRUE(WaitFor(csRunning));
    FService.Controller(ctlShutdown);
    ASSERT_TRUE(WaitUntil([&] { return FDone.load(); }));
    EXPECT_EQ(FService.Stops.load(), 0);
    EXPECT_EQ(FService.Shutdowns.load(), 1);
    EXPECT_EQ(FService.Status(), csStopped);
}

// The work report runs between control codes, a second or more apart, while the service
// runs and while it is paused.
TEST_F(ServiceThread, TheSecondsHandlerRunsASecondApartWhileRunningOrPaused) {
    // The handler appends on the service thread while the test reads the count, so both sides take
    // this lock.
    std::mutex lock;
    std::vector<TClock::time_point> calls;
    FService.OnSecond = [&](TService*) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(TClock::now());
    };
    const auto count = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size();
    };
    Start();
    ASSERT_TRUE(WaitFor(csRunning));
    ASSERT_TRUE(testutil::DriveUntil([&] { return count() >= 2; }, std::chrono::seconds(30)));
    FService.Controller(ctlPause);
    ASSERT_TRUE(WaitFor(csPaused));
    // The count taken once paused must grow, which shows the handler still runs while the service
    // is paused.
    const std::size_t beforePause = count();
    ASSERT_TRUE(testutil::DriveUntil([&] { return count() > beforePause; }, std::chrono::seconds(30)));
    FService.Controller(ctlStop);
    ASSERT_TRUE(WaitUntil([&] { return FDone.load(); }));
    std::lock_guard<std::mutex> guard(lock);
    // Every gap between calls must be at least one second. Calls at 0.0 s and 1.2 s pass, while
    // calls at 0.0 s and 0.7 s fail at that index.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i] - calls[i - 1], std::chrono::seconds(1)) << i;
}

// OnStart throws, so Main returns false and the service ends stopped without the stop handler ever
// running.
TEST_F(ServiceThread, FailedStartStopsTheService) {
    FService.FailStart = true;
    Start();
    ASSERT_TRUE(WaitUntil([&] { return FDone.load(); }));
    EXPECT_FALSE(FStarted);
    EXPECT_EQ(FService.Status(), csStopped);
    EXPECT_EQ(FService.Stops.load(), 0);
}

}  // namespace
