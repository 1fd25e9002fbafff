// The actions for one change: the delete waits for the program and needs its exit status
// 0, a program that cannot start is reported and its file kept, and a log line that
// cannot be written reaches the event log whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "config/watcher.h"
#include "events/log_files.h"
#include "events/result_actions.h"
#include "platform/paths.h"
#include "test_event_log.h"
#include "test_util.h"

namespace {

class ResultActionsTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(FWatched);
        FDefinition.WatcherPath = FWatched;
        FDefinition.IsDeleteSourceFile = true;
        FSettings.ProgramTimeoutSeconds = 20;
        FSettings.LogRetryTime = std::chrono::milliseconds(300);
    }

    TWatchResultClass Change(const std::string& Name) {
        TWatchResultClass result;
        // The fixture owns the definition; the result only refers to it.
        result.FDefinition = std::shared_ptr<const TVeltraneClass>(&FDefinition, [](const TVeltraneClass*) {});
        result.FFileOperation = foAdded;
        result.FNewFileName = testutil::Join(FWatched, Name);
        result.FOldFileName = IncludeTrailingPathDelimiter(FWatched);
        testutil::WriteFileBytes(result.FNewFileName, "data");
        return result;
    }
    std::vector<std::pair<TEventLogKind, std::string>> Entries() { return FLog.Entries(); }
    bool LogHas(const std::string& Name) {
        return testutil::ReadFileBytes(DailyLogFileName()).find("Added \"" + Name + "\"\r\n") != std::string::npos;
    }

    testutil::TempDir FApp{"veltrane-actions"};
    testutil::ScopedApplicationDirectory FAppDir{FApp.Path()};
    std::string FWatched = FApp / "watched";
    TVeltraneClass FDefinition{nullptr};
    TChangeActionSettings FSettings;
    testutil::TEventLogRecorder FLog{TEventLogCategory::ecHandling};
};

struct ProgramEndCase {
    const char* Name;
    int ExitCode;
    bool Deleted;
    const char* Warning;  // a text the warning must hold; empty: no warning
};

class DeleteAfterProgram : public ResultActionsTest, public testing::WithParamInterface<ProgramEndCase> {};

TEST_P(DeleteAfterProgram, DeletesOnlyAfterTheProgramEndedWithStatusZero) {
    const ProgramEndCase& c = GetParam();
    std::string recorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
    // Long enough that a delete which did not wait would land while the program runs.
    testutil::SetRecorderBehaviour(recorder, 700, c.ExitCode);
    FDefinition.ExcuteApplicationPath = recorder;
    FDefinition.ExcuteApplicationParameters = "%fullfile%";
    TWatchResultClass change = Change("in.txt");

    EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coHandled);

    // The program has ended when the actions return, so its record is complete.
    auto starts = testutil::ReadRecordedStarts(recorder);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].ArgumentExists.size(), 1u);
    EXPECT_TRUE(starts[0].ArgumentExists[0]) << "the file was gone before the program was done with it";
    EXPECT_EQ(testutil::PathExists(change.FNewFileName), !c.Deleted);
    EXPECT_TRUE(LogHas(change.FNewFileName));
    auto entries = Entries();
    if (*c.Warning) {
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, TEventLogKind::elWarning);
        EXPECT_NE(entries[0].second.find(change.FNewFileName), std::string::npos) << entries[0].second;
        EXPECT_NE(entries[0].second.find(recorder), std::string::npos) << entries[0].second;
        EXPECT_NE(entries[0].second.find(c.Warning), std::string::npos) << entries[0].second;
    } else {
        EXPECT_TRUE(entries.empty()) << entries.front().second;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DeleteAfterProgram,
                         testing::Values(ProgramEndCase{"ExitZero", 0, true, ""},
                                         ProgramEndCase{"ExitThree", 3, false, "exit status 3"}),
                         [](const testing::TestParamInfo<ProgramEndCase>& info) { return info.param.Name; });

TEST_F(ResultActionsTest, FileOfAProgramStillRunningIsKept) {
    std::string sleeper = testutil::HelperProgram("sleeper");
    FDefinition.ExcuteApplicationPath = sleeper;
    FDefinition.ExcuteApplicationParameters = "5";
    FSettings.ProgramTimeoutSeconds = 1;
    TWatchResultClass change = Change("slow.txt");

    EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coHandled);

    EXPECT_TRUE(testutil::PathExists(change.FNewFileName));
    EXPECT_TRUE(LogHas(change.FNewFileName));
    auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, TEventLogKind::elWarning);
    EXPECT_NE(entries[0].second.find(change.FNewFileName), std::string::npos) << entries[0].second;
    EXPECT_NE(entries[0].second.find(sleeper), std::string::npos) << entries[0].second;
    EXPECT_NE(entries[0].second.find("still running"), std::string::npos) << entries[0].second;
}

// The delete after the program removes only the file the program was run for: another
// file put under the name meanwhile stays, for its own change, and an information entry
// says so.
TEST_F(ResultActionsTest, AFileReplacedWhileItsProgramRanIsNotDeleted) {
    FDefinition.ExcuteApplicationPath = testutil::HelperProgram("sleeper");
    FDefinition.ExcuteApplicationParameters = "1";
    TWatchResultClass change = Change("report.csv");
    TProcess program;
    ASSERT_EQ(HandleChange(change, FSettings, &program).Outcome, TChangeOutcome::coAwaitingProgram);
    std::string staged = FApp / "staged.csv";
    testutil::WriteFileBytes(staged, "second version");
    std::error_code refused;
    std::filesystem::rename(staged, change.FNewFileName, refused);
    TProcessEnd end = program.WaitForEnd(std::chrono::seconds(20));
    if (refused) {
        // Windows holds the way to the file while the program that decides its delete
        // runs, so nothing can take its name then; what is left is the moment between the
        // end of the hold and the delete.
        EXPECT_TRUE(change.FHeld.Holds()) << refused.message();
        change.FHeld.Release();
        std::filesystem::rename(staged, change.FNewFileName);
    }

    EXPECT_EQ(CompleteAfterProgram(change, FSettings, end).Outcome, TChangeOutcome::coHandled);

    EXPECT_EQ(testutil::ReadFileBytes(change.FNewFileName), "second version");
    auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, TEventLogKind::elInformation);
    EXPECT_NE(entries[0].second.find("\"" + change.FNewFileName + "\" was not deleted"), std::string::npos)
        << entries[0].second;
}

// A folder is never deleted, so in an entry that deletes its program is not waited for
// and nothing says that it was kept.
TEST_F(ResultActionsTest, AFolderInADeletingEntryIsNeitherWaitedForNorKept) {
    std::string recorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
    testutil::SetRecorderBehaviour(recorder, 0, 1);
    FDefinition.ExcuteApplicationPath = recorder;
    TWatchResultClass change = Change("placeholder.txt");
    change.FNewFileName = testutil::Join(FWatched, "subfolder");
    std::filesystem::create_directory(change.FNewFileName);
    TProcess program;

    EXPECT_EQ(HandleChange(change, FSettings, &program).Outcome, TChangeOutcome::coHandled);

    EXPECT_FALSE(program);
    EXPECT_TRUE(LogHas(change.FNewFileName));
    EXPECT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == 1; }));
    EXPECT_TRUE(Entries().empty()) << Entries().front().second;
}

TEST_F(ResultActionsTest, WithoutDeleteTheProgramIsNotWaitedFor) {
    std::string recorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
    testutil::SetRecorderBehaviour(recorder, 3000, 0);
    FDefinition.ExcuteApplicationPath = recorder;
    FDefinition.IsDeleteSourceFile = false;
    TWatchResultClass change = Change("kept.txt");

    EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coHandled);
    // Back before the program has recorded: it was started and left to run.
    EXPECT_TRUE(testutil::ReadRecordedStarts(recorder).empty());
    EXPECT_TRUE(LogHas(change.FNewFileName));
    EXPECT_TRUE(testutil::PathExists(change.FNewFileName));
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == 1; }));
}

TEST_F(ResultActionsTest, ProgramThatCannotStartIsReportedAndItsFileKept) {
    std::string notAProgram = FApp / "notes.exe";
    testutil::WriteFileBytes(notAProgram, "just text\n");
    const std::vector<std::string> programs = {FApp / "no-such-program", FApp.Path(), notAProgram};
    for (const std::string& program : programs) {
        FLog.Clear();
        FDefinition.ExcuteApplicationPath = program;
        TWatchResultClass change = Change("for-program.txt");

        EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coHandled) << program;

        EXPECT_TRUE(testutil::PathExists(change.FNewFileName)) << program;
        EXPECT_TRUE(LogHas(change.FNewFileName)) << program;
        auto entries = Entries();
        ASSERT_EQ(entries.size(), 1u) << program;
        EXPECT_EQ(entries[0].first, TEventLogKind::elError);
        const std::string& text = entries[0].second;
        EXPECT_NE(text.find("\"" + program + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"" + change.FNewFileName + "\""), std::string::npos) << text;
        // The system's reason follows the names.
        size_t colon = text.rfind(": ");
        ASSERT_NE(colon, std::string::npos) << text;
        EXPECT_GT(text.size(), colon + 4) << text;
    }
}

TEST_F(ResultActionsTest, LineForALogThatCannotBeWrittenArrivesInTheEventLog) {
    // The application directory, where the daily logs go, does not exist.
    testutil::ScopedApplicationDirectory missing(IncludeTrailingPathDelimiter(FApp / "gone"));
    FDefinition.IsDeleteSourceFile = false;
    TWatchResultClass change = Change("logged.txt");

    EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coHandled);

    auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, TEventLogKind::elError);
    EXPECT_NE(entries[0].second.find(DailyLogFileName()), std::string::npos) << entries[0].second;
    std::string lineEnd = "Added \"" + change.FNewFileName + "\"";
    ASSERT_GE(entries[0].second.size(), lineEnd.size());
    EXPECT_EQ(entries[0].second.substr(entries[0].second.size() - lineEnd.size()), lineEnd) << entries[0].second;
    EXPECT_FALSE(testutil::PathExists(FApp / "gone"));
}

TEST_F(ResultActionsTest, NameOutsideTheWatchedFolderIsNotActedOn) {
    std::string recorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
    FDefinition.ExcuteApplicationPath = recorder;
    std::string outside = FApp / "outside.txt";
    testutil::WriteFileBytes(outside, "keep");
    TWatchResultClass change = Change("inside.txt");
    for (const std::string& name :
         {outside, testutil::Join(testutil::Join(FWatched, ".."), "outside.txt"), FWatched}) {
        FLog.Clear();
        change.FNewFileName = name;
        EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coNotActedOn) << name;
        auto entries = Entries();
        ASSERT_EQ(entries.size(), 1u) << name;
        EXPECT_EQ(entries[0].first, TEventLogKind::elWarning);
        EXPECT_NE(entries[0].second.find("\"" + name + "\""), std::string::npos) << entries[0].second;
        // No link is to blame here, and the warning does not say so.
        EXPECT_EQ(entries[0].second.find("link"), std::string::npos) << entries[0].second;
    }
    EXPECT_TRUE(testutil::PathExists(outside));
    EXPECT_TRUE(testutil::ReadRecordedStarts(recorder).empty());
    EXPECT_FALSE(testutil::PathExists(DailyLogFileName()));
}

}  // namespace
