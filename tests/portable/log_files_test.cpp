// The daily log files: their names, the rollover of a file left from another month or year,
// and the append with its Ctrl+Z cut.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "events/log_files.h"
#include "platform/file_access.h"
#include "framework/application.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder stands in for the application directory.
class DailyLog : public testing::Test {
protected:
    std::string Log(const std::string& Name) const { return FDir / Name; }

    // Noon on the 15th, so the month is the same in every time zone.
    static void SetWrittenInMonth(const std::string& Path, int Year, unsigned Month) {
        using namespace std::chrono;
        sys_days day = year{Year} / month{Month} / 15;
        fs::last_write_time(Path, file_clock::from_sys(sys_seconds(day) + hours(12)));
    }

    static TLocalTime Date(int Year, int Month, int Day) { return TLocalTime{Year, Month, Day, 9, 30, 0}; }

    testutil::TempDir FDir;
    testutil::ScopedApplicationDirectory FAppDir{FDir.Path()};
};

TEST_F(DailyLog, NameIsTheTwoDigitDayInTheApplicationDirectory) {
    const std::vector<std::pair<int, std::string>> days = {{1, "01.log"}, {7, "07.log"}, {10, "10.log"}, {31, "31.log"}};
    for (const auto& [day, name] : days) {
        EXPECT_EQ(DailyLogFileName(Date(2024, 3, day)), ApplicationDirectory() + name);
    }
}

TEST(DailyLogName, IsKnownByItsDayAndExtension) {
    const std::vector<std::pair<std::string, bool>> names = {
        {"01.log", true},  {"09.log", true},   {"10.log", true},     {"31.log", true},
        {"00.log", false}, {"32.log", false},  {"39.log", false},    {"1.log", false},
        {"001.log", false}, {"01.txt", false}, {"01.log.txt", false}, {"ab.log", false},
        {"01.LOG", false}, {"0a.log", false},  {"", false},          {"sub/01.log", false}};
    for (const auto& [name, daily] : names) EXPECT_EQ(IsDailyLogName(name), daily) << name;
}

TEST_F(DailyLog, NameWithoutDateIsToday) {
    int before = LocalNow().Day;
    std::string name = DailyLogFileName();
    int after = LocalNow().Day;
    std::string expected = ExtractFileName(name);
    EXPECT_TRUE(expected == (before < 10 ? "0" : "") + std::to_string(before) + ".log" ||
                expected == (after < 10 ? "0" : "") + std::to_string(after) + ".log")
        << name;
    EXPECT_EQ(ExtractFilePath(name), ApplicationDirectory());
}

TEST_F(DailyLog, FileFromAnEarlierMonthIsReplacedThenAppendedTo) {
    std::string log = Log("07.log");
    testutil::WriteFileBytes(log, "March line\r\n");
    SetWrittenInMonth(log, 2024, 3);

    EXPECT_EQ(DailyLogFileName(Date(2024, 4, 7)), log);
    EXPECT_FALSE(testutil::PathExists(log));
    ASSERT_TRUE(AppendLogLine(log, "first of April"));
    SetWrittenInMonth(log, 2024, 4);  // as that write on the 7th of April would have left it

    EXPECT_EQ(DailyLogFileName(Date(2024, 4, 7)), log);
    ASSERT_TRUE(AppendLogLine(log, "second of April"));
    EXPECT_EQ(testutil::ReadFileBytes(log), "first of April\r\nsecond of April\r\n");
}

TEST_F(DailyLog, SameMonthOfAnotherYearIsReplacedToo) {
    // Written in April 2023, April 2024, then looked at in April 2024: only the file of
    // this very month and year is kept.
    std::string log = Log("07.log");
    for (int year : {2023, 2025}) {
        testutil::WriteFileBytes(log, "another year\r\n");
        SetWrittenInMonth(log, year, 4);
        EXPECT_EQ(DailyLogFileName(Date(2024, 4, 7)), log);
        EXPECT_FALSE(testutil::PathExists(log)) << year;
    }
    ASSERT_TRUE(AppendLogLine(log, "now"));
    SetWrittenInMonth(log, 2024, 4);
    EXPECT_EQ(DailyLogFileName(Date(2024, 4, 7)), log);
    ASSERT_TRUE(AppendLogLine(log, "later"));
    EXPECT_EQ(testutil::ReadFileBytes(log), "now\r\nlater\r\n");
}

TEST_F(DailyLog, DayAMonthLacksWaitsForThatDayToComeAgain) {
    std::string log = Log("31.log");
    testutil::WriteFileBytes(log, "January\r\n");
    SetWrittenInMonth(log, 2024, 1);
    EXPECT_EQ(DailyLogFileName(Date(2024, 2, 29)), Log("29.log"));
    EXPECT_TRUE(testutil::PathExists(log));
    EXPECT_EQ(DailyLogFileName(Date(2024, 3, 31)), log);
    EXPECT_FALSE(testutil::PathExists(log));
}

TEST_F(DailyLog, FolderOfThatNameIsLeftAlone) {
    std::string log = Log("07.log");
    fs::create_directory(log);
    // Whatever month the folder carries, today is another one.
    TLocalTime written;
    ASSERT_TRUE(FileLastWriteLocalTime(log, written));
    EXPECT_EQ(DailyLogFileName(Date(2024, written.Month % 12 + 1, 7)), log);
    EXPECT_TRUE(fs::is_directory(log));
    EXPECT_FALSE(AppendLogLine(log, "x"));
}

TEST_F(DailyLog, TwoLinesInCallOrderWithoutByteOrderMark) {
    std::string log = Log("02.log");
    ASSERT_TRUE(AppendLogLine(log, "one"));
    ASSERT_TRUE(AppendLogLine(log, "two"));
    ASSERT_TRUE(AppendLogLine(log, ""));
    EXPECT_EQ(testutil::ReadFileBytes(log), "one\r\ntwo\r\n\r\n");
}

TEST_F(DailyLog, CtrlZNearTheEndIsOverwritten) {
    struct Case {
        std::string Before;
        std::string After;
    };
    const std::string a72(72, 'a'), a71(71, 'a'), b127(127, 'b'), b128(128, 'b');
    const std::vector<Case> cases = {
        {"x\r\n\x1A", "x\r\nnew\r\n"},
        {"\x1A", "new\r\n"},
        {"ab\x1A" "cd\x1A" "ef", "abnew\r\n"},
        // The first Ctrl+Z among the last 128 bytes: at size - 128 it counts, before it not.
        {a72 + "\x1A" + b127, a72 + "new\r\n"},
        {a71 + "\x1A" + b128, a71 + "\x1A" + b128 + "new\r\n"},
        {"plain\r\n", "plain\r\nnew\r\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string log = Log("case" + std::to_string(i) + ".log");
        testutil::WriteFileBytes(log, cases[i].Before);
        ASSERT_TRUE(AppendLogLine(log, "new")) << i;
        EXPECT_EQ(testutil::ReadFileBytes(log), cases[i].After) << i;
    }
}

TEST_F(DailyLog, MissingFolderOrNoNameFails) {
    std::string folder = Log("missing");
    EXPECT_FALSE(AppendLogLine(testutil::Join(folder, "07.log"), "x"));
    EXPECT_FALSE(testutil::PathExists(folder));
    EXPECT_FALSE(AppendLogLine("", "x"));
}

// Held across lines, and after a failure not tried again until its time has come: the
// lines in between are not written (the caller keeps them), and none spends a retry window.
TEST_F(DailyLog, AFailedLogIsNotTriedAgainUntilItsTimeThenWritingWorksAgain) {
    const std::string folder = FDir / "app";
    // The application directory does not exist yet: no line can be written.
    testutil::ScopedApplicationDirectory app(IncludeTrailingPathDelimiter(folder));
    TDailyLog log;
    log.SetRetryEvery(std::chrono::hours(1));
    const TDailyLog::TOutcome first = log.Append("one", std::chrono::milliseconds(0));
    EXPECT_FALSE(first.Written);
    EXPECT_FALSE(first.Reason.empty());
    EXPECT_EQ(first.FileName, DailyLogFileName());
    fs::create_directory(folder);
    // Writing would work now, but the failure holds: the line is not even tried, so no
    // file appears, and the window it is given is not spent.
    const TDailyLog::TOutcome second = log.Append("two", std::chrono::minutes(10));
    EXPECT_FALSE(second.Written);
    EXPECT_EQ(second.Reason, first.Reason);
    EXPECT_FALSE(fs::exists(second.FileName));
    log.SetRetryEvery(std::chrono::milliseconds(0));
    const TDailyLog::TOutcome third = log.Append("three", std::chrono::milliseconds(0));
    EXPECT_TRUE(third.Written) << third.Reason;
    EXPECT_TRUE(third.Recovered);
    const TDailyLog::TOutcome fourth = log.Append("four", std::chrono::milliseconds(0));
    EXPECT_TRUE(fourth.Written);
    EXPECT_FALSE(fourth.Recovered);
    EXPECT_EQ(testutil::ReadFileBytes(fourth.FileName), "three\r\nfour\r\n");
}

// What lets a held log notice that it was deleted or replaced: its name must still lead
// to the very file held, which asking cannot be refused by the file's own sharing.
TEST_F(DailyLog, AHeldFileKnowsWhetherItsNameStillLeadsToIt) {
    const std::string held = Log("held.log"), other = Log("other.log");
    testutil::WriteFileBytes(other, "x");
    TSharedAppendFile file;
    ASSERT_TRUE(file.Open(held));
    EXPECT_TRUE(file.IsNamedBy(held));
    EXPECT_FALSE(file.IsNamedBy(other));
    EXPECT_FALSE(file.IsNamedBy(Log("missing.log")));
    file.Close();
    EXPECT_FALSE(file.IsNamedBy(held));
}

}  // namespace
