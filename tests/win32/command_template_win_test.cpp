// The command template with Windows names: drive letters, UNC names and ":" as a
// delimiter, and the command line and working directory a started program sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/watcher.h"
#include "events/command.h"
#include "events/command_line.h"
#include "events/log_files.h"
#include "test_util.h"

namespace {

struct ParentCase {
    std::string FileName;
    std::string Expected;
};

TEST(WindowsNames, ParentFolderName) {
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
    const std::vector<Case> cases = {
        {"%file%", "C:\\Watch\\Sub\\a b.txt", "\"a b.txt\""},
        {"%fullpath%", "C:\\Watch\\Sub\\a b.txt", "\"C:\\Watch\\Sub\\\""},
        {"%subfolder%", "C:\\a.txt", "\"\""},
        {"%subfolder%", "\\\\server\\share\\a.txt", "\"share\""},
        {"%fullpath%|%file%", "C:a.txt", "\"C:\"|\"a.txt\""},
        {"%oldfullfile%", "C:\\Watch\\a.txt", "\"C:\\Watch\\\""},
    };
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = "C:\\Watch";
    for (const Case& c : cases) {
        definition.ExcuteApplicationParameters = c.Template;
        EXPECT_EQ(ExpandApplicationParameters(&definition, c.NewFileName, "C:\\Watch\\", foAdded), c.Expected)
            << c.Template << " " << c.NewFileName;
    }
}

const char* const WorkedTemplate =
    "-in %fullfile% -dir %FULLPATH% -sub %subfolder% -name %file% -old %oldfullfile% -ev %event% -root %watchpath%";
const char* const WorkedParameters =
    "-in \"D:\\Inbox\\2024\\b.csv\" -dir \"D:\\Inbox\\2024\\\" -sub \"2024\" -name \"b.csv\" -old "
    "\"D:\\Inbox\\2024\\a.csv\" -ev Renamed -root \"D:\\Inbox\"";

TEST(WindowsNames, WorkedExample) {
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = "D:\\Inbox";
    definition.ExcuteApplicationPath = "C:\\Tools\\import.exe";
    definition.ExcuteApplicationParameters = WorkedTemplate;
    EXPECT_EQ(ExpandApplicationParameters(&definition, "D:\\Inbox\\2024\\b.csv", "D:\\Inbox\\2024\\a.csv", foRenamed),
              WorkedParameters);
}

std::string WithoutTrailingDelimiter(std::string Path) {
    if (Path.size() > 3 && Path.back() == '\\') Path.pop_back();
    return Path;
}

TEST(WindowsStart, ProgramSeesTheQuotedPathOneBlankAndTheParameters) {
    testutil::TempDir dir;
    std::string recorder = testutil::CopyHelperInto("argrecorder", dir.Path());
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = "D:\\Inbox";
    definition.ExcuteApplicationPath = recorder;
    definition.ExcuteApplicationParameters = WorkedTemplate;
    ASSERT_NE(StartApplicationForChange(&definition, "D:\\Inbox\\2024\\b.csv", "D:\\Inbox\\2024\\a.csv", foRenamed, 5),
              0u);
    ASSERT_NE(ExecuteApplication(recorder, "", 0), 0u);
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == 2; }));
    auto starts = testutil::ReadRecordedStarts(recorder);
    // Both were started at once and may have recorded in either order.
    if (starts[0].ShowWindow != 5) std::swap(starts[0], starts[1]);

    EXPECT_EQ(starts[0].CommandLine, "\"" + recorder + "\" " + WorkedParameters);
    EXPECT_EQ(starts[0].ShowWindow, 5);
    // The program's own start-up code cuts that line as our splitter does; the quoted
    // folder's trailing backslash escapes its closing quote there, which is why Linux
    // builds its arguments before the names go in.
    EXPECT_EQ(starts[0].Arguments, SplitCommandLine(WorkedParameters));
    EXPECT_EQ(WithoutTrailingDelimiter(starts[0].WorkingDirectory), dir.Path());

    EXPECT_EQ(starts[1].CommandLine, "\"" + recorder + "\" ");
    EXPECT_EQ(starts[1].ShowWindow, 0);
    EXPECT_EQ(WithoutTrailingDelimiter(starts[1].WorkingDirectory), dir.Path());
}

TEST(WindowsStart, BareProgramNameStartsAndMissingProgramGivesZero) {
    // Found beside the running program, as Windows looks there first for a bare name.
    EXPECT_NE(ExecuteApplication("sleeper.exe", "1", 0), 0u);
    EXPECT_EQ(ExecuteApplication("no-such-program.exe", "1", 0), 0u);
    EXPECT_EQ(ExecuteApplication("C:\\no\\such\\folder\\program.exe", "", 5), 0u);
}

TEST(WindowsStart, LogAppendRefusedWhileAnotherProcessWritesTheFile) {
    testutil::TempDir dir;
    std::string log = dir / "07.log";
    std::string marker = log + ".holding";
    testutil::WriteFileBytes(log, "kept\r\n");
    ASSERT_NE(ExecuteApplication(testutil::HelperProgram("sleeper"), "4 \"" + log + "\"", 0), 0u);
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::PathExists(marker); }));
    bool appended = AppendLogLine(log, "refused");
    ASSERT_TRUE(testutil::PathExists(marker)) << "the holder let go before the append was tried";
    EXPECT_FALSE(appended);
    ASSERT_TRUE(testutil::WaitUntil([&] { return !testutil::PathExists(marker); }));
    EXPECT_TRUE(testutil::WaitUntil([&] { return AppendLogLine(log, "written"); }));
    EXPECT_EQ(testutil::ReadFileBytes(log), "kept\r\nwritten\r\n");
}

}  // namespace
