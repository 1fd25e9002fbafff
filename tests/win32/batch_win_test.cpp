// A batch program (".cmd", ".bat") gets every name exactly, through the real command
// processor: the batch hands its arguments (%*) to the argument recorder, which records
// them as its C runtime cuts them. No name runs a command of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/watcher.h"
#include "events/command.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

class BatchProgram : public testing::Test {
protected:
    void SetUp() override {
        FRecorder = testutil::CopyHelperInto("argrecorder", FDir.Path());
        testutil::WriteFileBytes(FDir / "hand-on.cmd", "@\"%~dp0argrecorder.exe\" %*\r\n");
        FDefinition.WatcherPath = "C:\\In";
        FDefinition.ExcuteApplicationPath = FDir / "hand-on.cmd";
        FDefinition.ExcuteApplicationParameters = "%file% -full %fullfile%";
    }

    // Runs the batch for NewFileName and waits for it to end; the recorder has then
    // recorded.
    void RunFor(const std::string& NewFileName) {
        std::string error;
        TProcess program = StartApplicationForChange(&FDefinition, NewFileName, "C:\\In\\", foAdded, 0, error);
        ASSERT_TRUE(program) << error;
        EXPECT_EQ(program.WaitForEnd(std::chrono::seconds(60)).State, TProcessEnd::psExited) << NewFileName;
    }

    // Whatever a name could have made the command processor write into its working folder.
    std::vector<std::string> Injected() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) {
            std::string name = entry.path().filename().string();
            if (name.find("pwned") != std::string::npos || name.find("INJECTED") != std::string::npos)
                found.push_back(name);
        }
        return found;
    }

    testutil::TempDir FDir{"veltrane-batch"};
    std::string FRecorder;
    TVeltraneClass FDefinition{nullptr};
};

TEST_F(BatchProgram, EveryNameArrivesExactlyAndRunsNothing) {
    const std::vector<std::string> names = {
        "%OS%.txt",
        "100% & x.txt",
        "a^b (c) !x!.txt",
        "b\xEF\xBC\x82 & echo INJECTED> pwned.txt & \xEF\xBC\x82.txt",  // fullwidth quotes
        "%CMDCMDLINE:~-1%&echo INJECTED>pwned2.txt&rem .txt",
        "%%PATH%% %1 %* %~dp0 %cd:~,%.txt",
        "x & echo INJECTED> pwned3.txt | more < in.txt.txt",
        "'single' ,;= tab\there.txt",
        "\xEF\xBD\x81.txt",  // "ａ.txt"
    };
    const std::vector<std::string> folders = {"C:\\In\\", "C:\\In\\R&D (1) %OS% ^!\\"};
    std::vector<std::vector<std::string>> expected;
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            RunFor(folder + name);
            // ":" ends a folder part for the template, as "\" does.
            expected.push_back({ExtractFileName(folder + name), "-full", folder + name});
        }
    }
    auto starts = testutil::ReadRecordedStarts(FRecorder);
    ASSERT_EQ(starts.size(), expected.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i].Arguments, expected[i]) << starts[i].CommandLine;
        EXPECT_EQ(starts[i].ShellArguments, expected[i]) << starts[i].CommandLine;
    }
    EXPECT_TRUE(Injected().empty()) << Injected().front();
}

// Windows drops dots and blanks at the end of a path's name, so "hand-on.cmd." is the
// batch program, and it is run as one.
TEST_F(BatchProgram, TrailingDotsAndBlanksStillMakeABatchProgram) {
    for (const char* path : {"hand-on.cmd.", "HAND-ON.CMD . "}) {
        FDefinition.ExcuteApplicationPath = FDir / path;
        RunFor("C:\\In\\%OS% & x.txt");
    }
    auto starts = testutil::ReadRecordedStarts(FRecorder);
    ASSERT_EQ(starts.size(), 2u);
    for (const auto& start : starts)
        EXPECT_EQ(start.Arguments, (std::vector<std::string>{"%OS% & x.txt", "-full", "C:\\In\\%OS% & x.txt"}));
    EXPECT_TRUE(Injected().empty());
}

// A line break ends a command for the command processor: the rest would be lost, or run.
// Such a name is refused with the reason, and the batch does not run.
TEST_F(BatchProgram, ANameWithALineBreakIsRefusedAndNothingRuns) {
    std::string error;
    TProcess program =
        StartApplicationForChange(&FDefinition, "C:\\In\\a\r\necho INJECTED> pwned.txt", "C:\\In\\", foAdded, 0, error);
    EXPECT_FALSE(program);
    EXPECT_NE(error.find("holds a line break"), std::string::npos) << error;
    // A program that is not a batch program gets the same name as today.
    TVeltraneClass direct(nullptr);
    direct.ExcuteApplicationPath = FRecorder;
    direct.ExcuteApplicationParameters = "%file%";
    program = StartApplicationForChange(&direct, "C:\\In\\a\nb.txt", "C:\\In\\", foAdded, 0, error);
    ASSERT_TRUE(program) << error;
    program.WaitForEnd(std::chrono::seconds(60));
    auto starts = testutil::ReadRecordedStarts(FRecorder);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].Arguments, (std::vector<std::string>{"a\nb.txt"}));
    EXPECT_TRUE(Injected().empty());
}

}  // namespace
