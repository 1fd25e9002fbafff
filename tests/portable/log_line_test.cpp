// The daily log's line: time stamp, event name and quoted names.
#include <gtest/gtest.h>

#include <algorithm>

#include "events/log_line.h"

namespace {

const TLocalTime kAfternoon{2026, 3, 7, 14, 5, 9};
const TLocalTime kMidnight{2026, 3, 7, 0, 0, 0};
const TLocalTime kOneSecondPast{2026, 3, 7, 0, 0, 1};

TEST(LogTimeStamp, ShortDateThenLongTimeExceptAtMidnightExactly) {
    ASSERT_FALSE(ShortDateText(kAfternoon).empty());
    ASSERT_FALSE(LongTimeText(kAfternoon).empty());
    EXPECT_EQ(LogTimeStamp(kAfternoon), ShortDateText(kAfternoon) + " " + LongTimeText(kAfternoon));
    EXPECT_EQ(LogTimeStamp(kMidnight), ShortDateText(kMidnight));
    EXPECT_EQ(LogTimeStamp(kOneSecondPast), ShortDateText(kOneSecondPast) + " " + LongTimeText(kOneSecondPast));
}

TEST(LogTimeStamp, DateAndTimeTextsCarryTheirFields) {
    // Whatever the locale's order, the day, the year's last two digits, minutes and
    // seconds appear in the texts.
    std::string date = ShortDateText(kAfternoon);
    std::string time = LongTimeText(kAfternoon);
    EXPECT_NE(date.find("7"), std::string::npos) << date;
    EXPECT_NE(date.find("26"), std::string::npos) << date;
    EXPECT_NE(time.find("05"), std::string::npos) << time;
    EXPECT_NE(time.find("09"), std::string::npos) << time;
}

TEST(LogLine, FormatsForEachKind) {
    const std::string date = ShortDateText(kMidnight);
    struct Case {
        TFileOperation Operation;
        std::string NewName, OldName, Expected;
    } cases[] = {
        {foAdded, "/in/a b.txt", "/in/", date + " Added \"/in/a b.txt\""},
        {foRemoved, "C:\\In\\x.csv", "C:\\In\\", date + " Removed \"C:\\In\\x.csv\""},
        {foModified, "/in/\"q\".txt", "/in/", date + " Modified \"/in/\\x22q\\x22.txt\""},
        {foRenamed, "/in/new.txt", "/in/old.txt", date + " Renamed \"/in/old.txt\" -> \"/in/new.txt\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildLogLine(kMidnight, c.Operation, c.NewName, c.OldName), c.Expected);
    }
}

TEST(LogLine, ControlCharactersInNamesCannotForgeALine) {
    std::string line = BuildLogLine(kMidnight, foRenamed, "/in/a\nb\r.txt", "/in/\x01old\x7F");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line, ShortDateText(kMidnight) + " Renamed \"/in/\\x01old\\x7F\" -> \"/in/a\\x0Ab\\x0D.txt\"");
}

TEST(LogLine, QuotesInNamesCannotImitateARename) {
    // Unescaped, this added file would read as a rename of "/in/a" to "/in/b".
    std::string line = BuildLogLine(kMidnight, foAdded, "/in/a\" -> \"/in/b", "/in/");
    EXPECT_EQ(line, ShortDateText(kMidnight) + " Added \"/in/a\\x22 -> \\x22/in/b\"");
    // The line holds exactly the two quotes around the name; a rename line exactly four.
    EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 2);
    line = BuildLogLine(kMidnight, foRenamed, "/in/\"new\"", "/in/\" -> \"");
    EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 4);
    EXPECT_EQ(line, ShortDateText(kMidnight) + " Renamed \"/in/\\x22 -> \\x22\" -> \"/in/\\x22new\\x22\"");
}

TEST(LogLine, BytesBeyondAsciiStayAsTheyAre) {
    EXPECT_EQ(EscapeLogName("caf\xC3\xA9 \xFF ' \\ %"), "caf\xC3\xA9 \xFF ' \\ %");
}

}  // namespace
