// The command template with Windows names: drive letters, UNC names and ":" as a
// delimiter, and the command line and working directory a started program sees.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "config/watcher.h"
#include "events/command.h"
#include "events/command_line.h"
#include "events/log_files.h"
#include "program_launch.h"
#include "test_util.h"

namespace {

using testutil::ExecuteApplication;
using testutil::StartApplicationForChange;

// One full file name and the name of its parent folder that ExtractParentFolderName should give.
struct ParentCase {
    std::string FileName;
    std::string Expected;
};

TEST(WindowsNames, ParentFolderName) {
    // A file at a drive root, a drive-relative name and a name with a ":stream" suffix all expect
    // an empty name. A UNC name gives its share, "share".
    const std::vector<ParentCase> cases = {{"C:\\Watch\\Sub\\a.txt", "Sub"},
                                           {"C:\\Watch\\a.txt", "Watch"},
                                           {"\\\\server\\share\\a.txt", "share"},
                                           {"C:\\a.txt", ""},
                                           {"C:a.txt", ""},
                                           {"C:\\Watch:stream", ""}};
    for (const ParentCase& c : cases) EXPECT_EQ(ExtractParentFolderName(c.FileName), c.Expected) << c.FileName;
}

TEST(WindowsNames, TemplateValues) {
    struct Case {
        std::string Template;
        std::string NewFileName;
        std::string Expected;
    };
    // Each value comes out in double quotes. A folder value's trailing backslash is doubled, so
    // "C:\Watch\Sub\" becomes "C:\Watch\Sub\\" and cannot escape the closing quote. For "C:a.txt"
    // the folder is "C:" and the name "a.txt".
    const std::vector<Case> cases = {
        {"%file%", "C:\\Watch\\Sub\\a b.txt", "\"a b.txt\""},
        {"%fullpath%", "C:\\Watch\\Sub\\a b.txt", "\"C:\\Watch\\Sub\\\\\""},
        {"%subfolder%", "C:\\a.txt", "\"\""},
        {"%subfolder%", "\\\\server\\share\\a.txt", "\"share\""},
        {"%fullpath%|%file%", "C:a.txt", "\"C:\"|\"a.txt\""},
        {"%oldfullfile%", "C:\\Watch\\a.txt", "\"C:\\Watch\\\\\""},
    };
    // Only WatcherPath and the template are set. The old name "C:\Watch\" passed below is what
    // %oldfullfile% expands to.
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = "C:\\Watch";
    for (const Case& c : cases) {
        definition.ExcuteApplicationParameters = c.Template;
        EXPECT_EQ(ExpandApplicationParameters(&definition, c.NewFileName, "C:\\Watch\\", foAdded), c.Expected)
            << c.Template << " " << c.NewFileName;
    }
}

// %FULLPATH% is written in capitals and still expands like %fullpath%, as the expected parameters
// show. %event% comes out unquoted as "Renamed", and %watchpath% is quoted without a trailing
// backslash.
const char* const WorkedTemplate =
    "-in %fullfile% -dir %FULLPATH% -sub %subfolder% -name %file% -old %oldfullfile% -ev %event% -root %watchpath%";
const char* const WorkedParameters =
    "-in \"D:\\Inbox\\2024\\b.csv\" -dir \"D:\\Inbox\\2024\\\\\" -sub \"2024\" -name \"b.csv\" -old "
    "\"D:\\Inbox\\2024\\a.csv\" -ev Renamed -root \"D:\\Inbox\"";

TEST(WindowsNames, WorkedExample) {
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = "D:\\Inbox";
    definition.ExcuteApplicationPath = "C:\\Tools\\import.exe";
    definition.ExcuteApplicationParameters = WorkedTemplate;
    EXPECT_EQ(ExpandApplicationParameters(&definition, "D:\\Inbox\\2024\\b.csv", "D:\\Inbox\\2024\\a.csv", foRenamed),
              WorkedParameters);
}

// Drops one trailing backslash, but only from paths longer than three characters, so a drive root
// such as "C:\" keeps it. For example, "C:\T\" becomes "C:\T".
std::string WithoutTrailingDelimiter(std::string Path) {
    if (Path.size() > 3 && Path.back() == '\\') Path.pop_back();
    return Path;
}

TEST(WindowsStart, ProgramSeesTheQuotedPathOneBlankAndTheParameters) {
    testutil::TempDir dir;
    // The recorder program is copied into the temporary folder, so that folder is both where it
    // lives and the working directory the test expects it to see.
    std::string recorder = testutil::CopyHelperInto("argrecorder", dir.Path());
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = "D:\\Inbox";
    definition.ExcuteApplicationPath = recorder;
    definition.ExcuteApplicationParameters = WorkedTemplate;
    // This start asks for show-window value 5. The second start below, with empty parameters and
    // 0, is told apart from it by that value.
    ASSERT_NE(StartApplicationForChange(&definition, "D:\\Inbox\\2024\\b.csv", "D:\\Inbox\\2024\\a.csv", foRenamed, 5),
              0u);
    ASSERT_NE(ExecuteApplication(recorder, "", 0), 0u);
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == 2; }));
    auto starts = testutil::ReadRecordedStarts(recorder);
    // Both were started at once and may have recorded in either order.
    if (starts[0].ShowWindow != 5) std::swap(starts[0], starts[1]);

    // The command line is the quoted program path, exactly one blank, then the expanded parameters
    // unchanged.
    EXPECT_EQ(starts[0].CommandLine, "\"" + recorder + "\" " + WorkedParameters);
    EXPECT_EQ(starts[0].ShowWindow, 5);
    // The program's own start-up code cuts that line into exactly the values: the
    // folder's trailing backslash is doubled, so it does not escape its closing quote.
    const std::vector<std::string> worked = {"-in", "D:\\Inbox\\2024\\b.csv", "-dir", "D:\\Inbox\\2024\\",
                                             "-sub", "2024", "-name", "b.csv", "-old", "D:\\Inbox\\2024\\a.csv",
                                             "-ev", "Renamed", "-root", "D:\\Inbox"};
    EXPECT_EQ(starts[0].Arguments, worked);
    // The C runtime's split, the shell split and SplitCommandLine must all agree on the same
    // fourteen values.
    EXPECT_EQ(starts[0].ShellArguments, worked);
    EXPECT_EQ(SplitCommandLine(WorkedParameters), worked);
    // The recorded working directory may end with a backslash, so one is trimmed before comparing
    // with the temporary folder.
    EXPECT_EQ(WithoutTrailingDelimiter(starts[0].WorkingDirectory), dir.Path());

    // Even with no parameters, the blank after the quoted path is still there.
    EXPECT_EQ(starts[1].CommandLine, "\"" + recorder + "\" ");
    EXPECT_EQ(starts[1].ShowWindow, 0);
    EXPECT_EQ(WithoutTrailingDelimiter(starts[1].WorkingDirectory), dir.Path());
}

// A program gets a console of its own unless the settings ask for none; a batch program
// asked to run without one still runs, and the programs it starts have a console.
TEST(WindowsStart, AProgramGetsAConsoleOfItsOwnUnlessNoneIsAsked) {
    testutil::TempDir dir;
    const std::string recorder = testutil::CopyHelperInto("argrecorder", dir.Path());
    // The batch name holds a blank. The batch passes all its arguments on to the recorder, so the
    // recorder's start is recorded even when the batch is the program started.
    const std::string batch = dir / "hand on.cmd";
    testutil::WriteFileBytes(batch, "@\"" + recorder + "\" %*\r\n");
    struct TConsoleCase {
        std::string Program;
        TProgramConsole Console;
        int Expected;
    };
    // The recorder gets a console with pcNew and none with pcNone. The batch, asked for pcNone,
    // still runs, and the recorder it starts has a console.
    const std::vector<TConsoleCase> cases = {{recorder, TProgramConsole::pcNew, 1},
                                             {recorder, TProgramConsole::pcNone, 0},
                                             {batch, TProgramConsole::pcNone, 1}};
    for (const TConsoleCase& c : cases) {
        TVeltraneClass definition(nullptr);
        definition.WatcherPath = "D:\\Inbox";
        definition.ExcuteApplicationPath = c.Program;
        definition.ExcuteApplicationParameters = "%file%";
        std::string error;
        TProcess program =
            ::StartApplicationForChange(&definition, "D:\\Inbox\\a.txt", "D:\\Inbox\\", foAdded, 0, error, c.Console);
        ASSERT_TRUE(program) << error;
        // Each case waits for its program to end, so the last recorded start belongs to that case.
        EXPECT_EQ(program.WaitForEnd(std::chrono::seconds(60)).State, TProcessEnd::psExited) << c.Program;
        const auto starts = testutil::ReadRecordedStarts(recorder);
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.back().Arguments, std::vector<std::string>{"a.txt"}) << c.Program;
        EXPECT_EQ(starts.back().Console, c.Expected) << c.Program << (c.Console == TProgramConsole::pcNew ? " new" : " none");
    }
}

// Names another local user could give a file, with the template of the folder, the name
// and the full name: each value must reach the program as exactly one argument, as the C
// runtime cuts the line and as CommandLineToArgvW does.
TEST(WindowsStart, EveryValueArrivesAsExactlyOneArgument) {
    testutil::TempDir dir;
    std::string recorder = testutil::CopyHelperInto("argrecorder", dir.Path());
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = "C:\\In";
    definition.ExcuteApplicationPath = recorder;
    // The literal "-x" comes last, so a value split into two arguments or merged with another
    // would shift it and break the comparison.
    definition.ExcuteApplicationParameters = "%fullpath% %file% %fullfile% -x";
    struct Case {
        std::string Folder;
        std::string Name;
    };
    // These names hold blanks at the ends, template markers that must not be expanded a second
    // time, shell characters "&" and "^", a percent sign, a tab, a UNC folder and a drive root.
    const std::vector<Case> cases = {
        {"C:\\In\\", "a.txt"},
        {"C:\\In\\", "a b.txt"},
        {"C:\\In\\sub dir\\", " lead and trail .txt"},
        {"C:\\In\\", "x %file% & y.txt"},
        {"C:\\In\\a&b\\", "R&D & more.txt"},
        {"C:\\In\\", "100% sure %fullpath%.txt"},
        {"C:\\In\\%subfolder%\\", "%event%"},
        {"\\\\server\\share\\", "tab\there ^caret.txt"},
        {"C:\\", "root.txt"},
    };
    for (const Case& c : cases) {
        std::string full = c.Folder + c.Name;
        ASSERT_NE(StartApplicationForChange(&definition, full, "C:\\In\\", foAdded, 0), 0u) << full;
    }
    // The programs are started without waiting, so the test waits until every one has recorded.
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == cases.size(); }));
    auto starts = testutil::ReadRecordedStarts(recorder);
    for (const Case& c : cases) {
        std::string full = c.Folder + c.Name;
        const std::vector<std::string> expected = {c.Folder, c.Name, full, "-x"};
        // The programs ran at once and may have recorded in any order.
        auto found = std::find_if(starts.begin(), starts.end(),
                                  [&](const testutil::RecordedStart& s) { return s.Arguments.size() > 2 && s.Arguments[2] == full; });
        ASSERT_NE(found, starts.end()) << full;
        EXPECT_EQ(found->Arguments, expected) << found->CommandLine;
        EXPECT_EQ(found->ShellArguments, expected) << found->CommandLine;
    }
}

TEST(WindowsStart, BareProgramNameStartsAndMissingProgramGivesZero) {
    // Found beside the running program, as Windows looks there first for a bare name.
    EXPECT_NE(ExecuteApplication("sleeper.exe", "1", 0), 0u);
    EXPECT_EQ(ExecuteApplication("no-such-program.exe", "1", 0), 0u);
    // A missing program and a program in a missing folder both give zero, whatever show-window
    // value is asked for.
    EXPECT_EQ(ExecuteApplication("C:\\no\\such\\folder\\program.exe", "", 5), 0u);
}

TEST(WindowsStart, LogAppendRefusedWhileAnotherProcessWritesTheFile) {
    testutil::TempDir dir;
    std::string log = dir / "07.log";
    // The test takes this marker to mean the sleeper holds the log: it waits for it to appear
    // before the append and to vanish before the retries.
    std::string marker = log + ".holding";
    testutil::WriteFileBytes(log, "kept\r\n");
    // The sleeper is given "4" and the quoted log path.
    ASSERT_NE(ExecuteApplication(testutil::HelperProgram("sleeper"), "4 \"" + log + "\"", 0), 0u);
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::PathExists(marker); }));
    bool appended = AppendLogLine(log, "refused");
    // The marker is checked after the append, so the refusal cannot be put down to a holder that
    // had already let go.
    ASSERT_TRUE(testutil::PathExists(marker)) << "the holder let go before the append was tried";
    EXPECT_FALSE(appended);
    ASSERT_TRUE(testutil::WaitUntil([&] { return !testutil::PathExists(marker); }));
    EXPECT_TRUE(testutil::WaitUntil([&] { return AppendLogLine(log, "written"); }));
    // The refused line never reached the file: only the kept line and the retried one are there,
    // each ending in CR LF.
    EXPECT_EQ(testutil::ReadFileBytes(log), "kept\r\nwritten\r\n");
}

}  // namespace
