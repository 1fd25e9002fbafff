// The program as a user starts it from a terminal: mistyped switches refused before
// anything starts, and in a console run the event log entries and the daily log lines
// shown where the user looks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "framework/application.h"
#include "linux/test_child_process.h"
#include "linux/test_notify_socket.h"
#include "linux/test_service_folder.h"
#include "test_util.h"

namespace {

using testutil::Join;
using testutil::ReadFileBytes;
using testutil::TChildProcess;
using testutil::TNotifySocket;
using testutil::WaitUntil;

// A copy of the service in a folder of its own, with its output and error files.
struct TConsoleFolder : testutil::TServiceCopyFolder {
    std::string Output = Dir / "stdout.txt";
    std::string Errors = Dir / "stderr.txt";
    // The console run reports its states as the service does: READY=1 once it watches.
    TNotifySocket Notify{Dir / "notify.sock"};

    TConsoleFolder() : TServiceCopyFolder("veltrane-console") {}
    void WriteWatchers(const std::string& Watchers) const {
        WriteSettings("<WatcherList>" + Watchers + "</WatcherList>");
    }
    std::string InboxWatcher() const {
        return "<Watcher><WatcherPath>" + Inbox +
               "</WatcherPath><IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters>"
               "</Watcher>";
    }
    std::string Out() const { return testutil::PathExists(Output) ? ReadFileBytes(Output) : std::string(); }
    std::string Err() const { return testutil::PathExists(Errors) ? ReadFileBytes(Errors) : std::string(); }
};

struct TSwitchCase {
    const char* Label;
    const char* Arg;
};

class UnknownSwitch : public testing::TestWithParam<TSwitchCase> {};

// Nothing starts: no set.ini is written, no daily log appears; the message names the
// argument and every known switch, and the exit status is 2.
TEST_P(UnknownSwitch, IsRefusedWithStatusTwoAndNothingStarts) {
    TConsoleFolder folder;
    TChildProcess program({folder.Executable, GetParam().Arg}, {}, folder.Output, folder.Errors);
    ASSERT_GT(program.Pid(), 0);
    ASSERT_TRUE(WaitUntil([&] { return program.Exited(); }));
    EXPECT_EQ(program.ExitCode(), 2);
    const std::string errors = folder.Err();
    EXPECT_NE(errors.find(std::string("\"") + GetParam().Arg + "\""), std::string::npos) << errors;
    for (const char* known : {"/INSTALL", "/UNINSTALL", "/SILENT", "/RUN"})
        EXPECT_NE(errors.find(known), std::string::npos) << errors;
    EXPECT_FALSE(testutil::PathExists(folder.Dir / "set.ini"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnknownSwitch,
                         testing::Values(TSwitchCase{"Misspelt", "-instal"}, TSwitchCase{"Longer", "/RUNS"},
                                         TSwitchCase{"BareWord", "install"}, TSwitchCase{"DashAlone", "-"},
                                         TSwitchCase{"Empty", ""}),
                         [](const testing::TestParamInfo<TSwitchCase>& i) { return std::string(i.param.Label); });

// A known switch beside an unknown one does not rescue it.
TEST(UnknownSwitchBesideKnown, IsRefusedToo) {
    TConsoleFolder folder;
    TChildProcess program({folder.Executable, "/RUN", "-silnet"}, {}, folder.Output, folder.Errors);
    ASSERT_TRUE(WaitUntil([&] { return program.Exited(); }));
    EXPECT_EQ(program.ExitCode(), 2);
    EXPECT_NE(folder.Err().find("\"-silnet\""), std::string::npos) << folder.Err();
}

// A set.ini that could not be read completely is explained in the console, and each
// handled file shows up on standard output with its daily log line.
TEST(ConsoleRun, ShowsStartupWarningsAndEachLoggedLine) {
    TConsoleFolder folder;
    // The second entry's number does not convert: the load stops there, the first stays.
    folder.WriteWatchers(folder.InboxWatcher() +
                         "<Watcher><WatcherPath>/x</WatcherPath><FileOperationsFilters>lots</FileOperationsFilters>"
                         "</Watcher>");
    TChildProcess program({folder.Executable, "-run"}, {folder.Notify.Environment()}, folder.Output, folder.Errors);
    ASSERT_GT(program.Pid(), 0);
    ASSERT_EQ(folder.Notify.Receive(), "READY=1");
    ASSERT_TRUE(WaitUntil([&] { return folder.Err().find("FileOperationsFilters") != std::string::npos; }))
        << folder.Err();
    EXPECT_EQ(folder.Err().rfind("Warning: ", 0), 0u) << folder.Err();

    testutil::WriteFileBytes(Join(folder.Inbox, "seen.txt"), "x");
    const std::string expected = "Added \"" + Join(folder.Inbox, "seen.txt") + "\"\n";
    ASSERT_TRUE(WaitUntil([&] { return folder.Out().find(expected) != std::string::npos; },
                          std::chrono::seconds(30)))
        << folder.Out();

    ASSERT_EQ(kill(program.Pid(), SIGINT), 0);
    ASSERT_TRUE(WaitUntil([&] { return program.Exited(); }, std::chrono::seconds(30)));
    EXPECT_EQ(program.ExitCode(), 0);
}

// A FIFO dropped into an inbox whose program reads its file: the program hangs, the rest
// of the inbox goes on, and a stop says what it waits for; once the program ends well,
// the stop completes and the FIFO is deleted as any handled file.
TEST(ConsoleRun, AProgramHangingOnAFifoHoldsUpNothingAndTheStopSaysWhatItWaitsFor) {
    TConsoleFolder folder;
    folder.WriteWatchers("<Watcher><WatcherPath>" + folder.Inbox +
                         "</WatcherPath><IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters>"
                         "<ExcuteApplicationPath>/bin/cat</ExcuteApplicationPath>"
                         "<ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters>"
                         "<IsDeleteSourceFile>true</IsDeleteSourceFile></Watcher>");
    TChildProcess program({folder.Executable, "-run"}, {folder.Notify.Environment()}, folder.Output, folder.Errors);
    ASSERT_GT(program.Pid(), 0);
    ASSERT_EQ(folder.Notify.Receive(), "READY=1");
    const std::string fifo = Join(folder.Inbox, "pipe.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(WaitUntil([&] { return folder.Out().find("\"" + fifo + "\"") != std::string::npos; },
                          std::chrono::seconds(30)));
    const std::string file = Join(folder.Inbox, "after.txt");
    testutil::WriteFileBytes(file, "x");
    ASSERT_TRUE(WaitUntil([&] { return !testutil::PathExists(file); }, std::chrono::seconds(30)));

    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return folder.Err().find("The stop waits for the program") != std::string::npos; }))
        << folder.Err();
    EXPECT_NE(folder.Err().find(fifo), std::string::npos) << folder.Err();
    EXPECT_FALSE(program.Exited());
    // The writer lets cat read to the end: it exits with status 0.
    testutil::WriteFileBytes(fifo, "bye");
    ASSERT_TRUE(WaitUntil([&] { return program.Exited(); }, std::chrono::seconds(30)));
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_FALSE(testutil::PathExists(fifo));
}

// A FIFO in place of set.ini would block the read, the start and then every stop: it is
// refused at once with a message, and a stop is answered.
TEST(ConsoleRun, RefusesASettingsFileThatIsNotARegularFile) {
    TConsoleFolder folder;
    ASSERT_EQ(mkfifo((folder.Dir / "set.ini").c_str(), 0600), 0);
    TChildProcess program({folder.Executable, "-run"}, {}, folder.Output, folder.Errors);
    ASSERT_GT(program.Pid(), 0);
    ASSERT_TRUE(WaitUntil([&] { return folder.Err().find("is not a regular file") != std::string::npos; }))
        << folder.Err();
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return program.Exited(); }, std::chrono::seconds(30)));
    EXPECT_EQ(program.ExitCode(), 0);
}

// SIGHUP (systemctl reload) reads set.ini again: the new entry is watched, the process
// goes on; a broken file is reported and the entries in use stay.
TEST(ConsoleRun, HangupReadsTheSettingsAgain) {
    TConsoleFolder folder;
    folder.WriteWatchers(folder.InboxWatcher());
    const std::string second = folder.Dir / "second";
    std::filesystem::create_directory(second);
    TChildProcess program({folder.Executable, "-run"}, {folder.Notify.Environment()}, folder.Output, folder.Errors);
    ASSERT_GT(program.Pid(), 0);
    ASSERT_EQ(folder.Notify.Receive(), "READY=1");
    testutil::WriteFileBytes(Join(folder.Inbox, "one.txt"), "x");
    ASSERT_TRUE(WaitUntil([&] { return folder.Out().find("one.txt") != std::string::npos; }, std::chrono::seconds(30)));

    folder.WriteWatchers("<Watcher><WatcherPath>" + second +
                         "</WatcherPath><FileOperationsFilters>1</FileOperationsFilters></Watcher>");
    ASSERT_EQ(kill(program.Pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitUntil([&] { return folder.Err().find("Information: The settings file was read again") !=
                                       std::string::npos; }))
        << folder.Err();
    testutil::WriteFileBytes(Join(second, "two.txt"), "x");
    ASSERT_TRUE(WaitUntil([&] { return folder.Out().find(Join(second, "two.txt")) != std::string::npos; },
                          std::chrono::seconds(30)))
        << folder.Out();

    testutil::WriteFileBytes(folder.Dir / "set.ini", "<Server><WatcherList>");
    ASSERT_EQ(kill(program.Pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitUntil([&] { return folder.Err().find("settings in use are kept") != std::string::npos; }))
        << folder.Err();
    testutil::WriteFileBytes(Join(second, "three.txt"), "x");
    ASSERT_TRUE(WaitUntil([&] { return folder.Out().find(Join(second, "three.txt")) != std::string::npos; },
                          std::chrono::seconds(30)))
        << folder.Out();
    EXPECT_FALSE(program.Exited());

    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return program.Exited(); }, std::chrono::seconds(30)));
    EXPECT_EQ(program.ExitCode(), 0);
}

}  // namespace
