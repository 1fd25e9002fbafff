// Starting the configured program on Linux: an argument vector without a shell, the
// child in a session of its own with /dev/null for input and output, reaped when done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/watcher.h"
#include "program_launch.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using testutil::ExecuteApplication;
using testutil::StartApplicationForChange;

std::string ProcFolder(unsigned long Pid) { return "/proc/" + std::to_string(Pid); }

// The session id, field 6 of /proc/PID/stat (the name in field 2 may hold blanks).
long SessionOf(unsigned long Pid) {
    std::string stat = testutil::ReadFileBytes(ProcFolder(Pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    rest >> state >> ppid >> pgrp >> session;
    return session;
}

bool Gone(unsigned long Pid) { return !fs::exists(ProcFolder(Pid)); }

std::set<std::string> FolderEntries(const std::string& Folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(ProgramStart, HostileNamesArriveAsSingleArgumentsAndNothingElseRuns) {
    testutil::TempDir dir;
    std::string recorder = testutil::CopyHelperInto("argrecorder", dir.Path());
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = "/watch";
    definition.ExcuteApplicationPath = recorder;
    // Worked example for "a b.txt": the helper must receive the six arguments -name, "a b.txt",
    // -in, "/watch/a b.txt", -ev and Added, with the blank kept inside one argument.
    definition.ExcuteApplicationParameters = "-name %file% -in %fullfile% -ev %event%";
    const std::vector<std::string> names = {"a b.txt",
                                            "q\"uote\".txt",
                                            "$(touch made-by-dollar)",
                                            "`touch made-by-backtick`",
                                            "x; touch made-by-semicolon; echo",
                                            "-rf",
                                            "line\nfeed.txt",
                                            "&& touch made-by-and || touch made-by-or",
                                            "back\\\"slash \\"};
    for (const std::string& name : names) {
        // A zero result means nothing was started. ASSERT stops at the first such name, so later
        // names are not tried with a broken launcher.
        ASSERT_NE(StartApplicationForChange(&definition, "/watch/" + name, "/watch/", foAdded, 0), 0u) << name;
    }
    // The children run independently of this thread, so the test waits until one record exists per
    // name before reading them.
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == names.size(); }));
    auto starts = testutil::ReadRecordedStarts(recorder);
    // The order of the starts is not fixed, so the argument vectors are compared as multisets.
    std::multiset<std::vector<std::string>> seen, expected;
    for (const auto& start : starts) {
        seen.insert(start.Arguments);
        EXPECT_EQ(start.WorkingDirectory, dir.Path());
    }
    for (const std::string& name : names) expected.insert({"-name", name, "-in", "/watch/" + name, "-ev", "Added"});
    EXPECT_EQ(seen, expected);
    // Only the helper and its record may exist. Any other entry shows that something besides the
    // helper ran.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::set<std::string>{"argrecorder", "argrecorder.record"}));
}

TEST(ProgramStart, ProgramThatCannotRunGivesZero) {
    testutil::TempDir dir;
    std::string plain = dir / "not-executable";
    testutil::WriteFileBytes(plain, "#!/bin/sh\ntouch ran\n");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    std::string script = dir / "no-interpreter-line";
    testutil::WriteFileBytes(script, "touch ran\n");
    fs::permissions(script, fs::perms::owner_all);
    // The helper sits in the same folder but is never named. Its empty record at the end shows
    // that none of the five attempts reached it.
    std::string recorder = testutil::CopyHelperInto("argrecorder", dir.Path());
    const std::vector<std::string> programs = {dir / "missing", plain, script, dir.Path(),
                                               "no-such-program-anywhere-on-the-path"};
    for (const std::string& program : programs) EXPECT_EQ(ExecuteApplication(program, "x", 0), 0u) << program;
    EXPECT_FALSE(fs::exists(dir / "ran"));
    EXPECT_TRUE(testutil::ReadRecordedStarts(recorder).empty());
}

// "true" has no slash, so it can only be found by searching PATH.
TEST(ProgramStart, BareProgramNameIsSearchedInThePath) {
    unsigned long pid = ExecuteApplication("true", "", 0);
    EXPECT_NE(pid, 0u);
    // Gone also needs the child to be reaped, so this covers both the PATH search and the wait.
    EXPECT_TRUE(testutil::WaitUntil([&] { return Gone(pid); }));
}

TEST(ProgramStart, EndedChildIsReaped) {
    testutil::TempDir dir;
    std::string recorder = testutil::CopyHelperInto("argrecorder", dir.Path());
    unsigned long pid = ExecuteApplication(recorder, "", 0);
    ASSERT_NE(pid, 0u);
    // Waiting for the record proves the child really ran, so a false Gone cannot come from a child
    // that never started.
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == 1; }));
    // A zombie keeps its /proc entry until it is waited for.
    EXPECT_TRUE(testutil::WaitUntil([&] { return Gone(pid); }));
}

TEST(ProgramStart, ChildHasItsOwnSessionAndNullInputOutput) {
    // An argument of 60 keeps the sleeper alive long enough to inspect its /proc entries.
    unsigned long pid = ExecuteApplication(testutil::HelperProgram("sleeper"), "60", 0);
    ASSERT_NE(pid, 0u);
    // The session id equals the pid only for a session leader, so this holds once the child has
    // made its own session. It is waited for because that happens after the fork.
    ASSERT_TRUE(testutil::WaitUntil([&] { return SessionOf(pid) == static_cast<long>(pid); }))
        << "session " << SessionOf(pid);
    EXPECT_EQ(fs::read_symlink(ProcFolder(pid) + "/fd/0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(ProcFolder(pid) + "/fd/1"), "/dev/null");
    // Nothing of ours leaks into the child beyond standard error. Waited for, since the
    // child's own loader briefly holds its libraries open right after the exec; a leaked
    // descriptor would stay.
    std::set<std::string> fds;
    EXPECT_TRUE(testutil::WaitUntil([&] {
        fds = FolderEntries(ProcFolder(pid) + "/fd");
        return fds == std::set<std::string>{"0", "1", "2"};
    })) << testing::PrintToString(fds);
    // SIGTERM ends the sleeper. Gone then proves it was also reaped.
    kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(testutil::WaitUntil([&] { return Gone(pid); }));
}

}  // namespace
