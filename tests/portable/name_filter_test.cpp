// The file name filter: plain texts that must or must not occur in a change's full path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/name_filter.h"

namespace {

struct TFilterCase {
    const char* Include;
    const char* Exclude;
    bool Accepted;
};

TEST(FileNameFilter, DecidesEveryCaseOfTheTable) {
    const std::string name = "C:\\Data\\In\\Report.TXT";
    const TFilterCase cases[] = {
        {"", "", true},                  // both lists empty
        {".txt", "", true},              // letter case does not matter
        {"*.txt", "", false},            // "*" is an ordinary character
        {"invoice;report", ".tmp", true},
        {".txt", "report", false},       // exclusion wins
        {".doc", "", false},
        {"\\in\\", "", true},            // folder names are tested too
        {"", "c:\\data\\", false},       // the watched folder's own path
        {".doc; .txt", "", false},       // the leading blank is part of the pattern
        {".doc;.txt", "", true},
        {";", "", false},                // one empty pattern, which never occurs
        {"report;", "", true},
        {"", ";", true},                 // an empty exclude pattern excludes nothing
        {".doc\r\n.txt", "", true},      // line breaks separate patterns too
        {".doc\r.txt", "", true},
        {".doc\n.txt", "", true},
        {"report", ".doc\n\\in\\", false},
        {"data\\in\\report.txt", "", true},
        {"report.txt.", "", false},      // longer than what is there
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchFileNameFilter(name, c.Include, c.Exclude), c.Accepted)
            << "include \"" << c.Include << "\" exclude \"" << c.Exclude << "\"";
}

TEST(FileNameFilter, LettersBeyondAsciiKeepTheirCase) {
    // U+00C4 and U+00E4 in UTF-8, and the same letters in code page 1252: bytes that the
    // filter must not fold, whatever the system's code page.
    EXPECT_FALSE(MatchFileNameFilter("/in/\xC3\x84rger.txt", "\xC3\xA4rger", ""));
    EXPECT_TRUE(MatchFileNameFilter("/in/\xC3\x84rger.txt", "\xC3\x84RGER", ""));
    EXPECT_FALSE(MatchFileNameFilter("C:\\in\\\xC4rger.txt", "\xE4rger", ""));
}

TEST(FileNameFilter, SplitsPatternTextsAsWritten) {
    using V = std::vector<std::string>;
    const struct {
        const char* Text;
        V Patterns;
    } cases[] = {
        {"a;b", V{"a", "b"}},     {"a;", V{"a"}},          {";a", V{"", "a"}},
        {"a;;b", V{"a", "", "b"}}, {"a;;", V{"a", ""}},      {";", V{""}},
        {"", V{}},                 {" a ;b", V{" a ", "b"}}, {"a\r\nb\r\n", V{"a", "b"}},
        {"a\n\rb", V{"a", "", "b"}}, {"a;\nb", V{"a", "", "b"}}, {"a;a", V{"a", "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitFilterPatterns(c.Text), c.Patterns) << "\"" << c.Text << "\"";
}

bool ShiftJisLeadByte(unsigned char Byte) { return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC); }

TEST(FileNameFilter, MatchesOnlyAtCharacterBoundariesOfADoubleByteCodePage) {
    // "\x83\x5C" is one Shift-JIS character whose second byte is "\" (0x5C): a pattern
    // starting there would match half a character.
    const std::string name = "c:\\in\\\x83\x5C" "abc.txt";
    EXPECT_FALSE(PatternOccurs(name, "\\abc", ShiftJisLeadByte));
    EXPECT_TRUE(PatternOccurs(name, "\x83\x5C" "abc", ShiftJisLeadByte));
    EXPECT_TRUE(PatternOccurs(name, "abc", ShiftJisLeadByte));
    EXPECT_TRUE(PatternOccurs(name, "\\in\\", ShiftJisLeadByte));
    // Without a double-byte code page every byte is a character of its own.
    EXPECT_TRUE(PatternOccurs(name, "\\abc", [](unsigned char) { return false; }));
    EXPECT_FALSE(PatternOccurs(name, "", [](unsigned char) { return false; }));
}

}  // namespace
