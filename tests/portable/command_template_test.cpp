// The command template: splitting a command line by the Windows rules, the placeholder
// expansion into a parameter text and into an argument vector, the program start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/watcher.h"
#include "events/command.h"
#include "events/command_line.h"
#include "platform/paths.h"
#include "program_launch.h"
#include "test_util.h"

namespace {

using testutil::ExecuteApplication;
using testutil::StartApplicationForChange;

using TArguments = std::vector<std::string>;

// Writes a path of the tables with the platform's delimiter: "/w/a" is "\w\a" on Windows.
// A "|" stands for the backslash that quoting adds on Windows before a closing quote:
// "\"/w/|\"" is "\"\w\\\"" there and "\"/w/\"" on Linux.
std::string P(const std::string& Path) {
    std::string out;
    for (char c : Path) {
        // A "|" adds a backslash on Windows and nothing on Linux, so the one table string fits
        // both quoting outcomes.
        if (c == '|') {
            if (PathDelimiter() == '\\') out += '\\';
        } else {
            // Only '/' is mapped. A backslash written in a table passes through unchanged on both
            // targets, which is why the splitting and quoting tables below do not use P.
            out += c == '/' ? PathDelimiter() : c;
        }
    }
    return out;
}

// One raw command line and the exact argument vector SplitCommandLine must return for it.
// Whitespace-only text gives no arguments at all.
struct SplitCase {
    std::string CommandLine;
    TArguments Expected;
};

class CommandLineSplit : public testing::TestWithParam<SplitCase> {};

// The whole vector is compared, so the count, the order and any empty arguments all have to match.
TEST_P(CommandLineSplit, CutsByTheWindowsRules) { EXPECT_EQ(SplitCommandLine(GetParam().CommandLine), GetParam().Expected); }

// Backslashes are literal unless they run into a quote. For example, a\\\"b (three backslashes,
// then a quote) gives a\"b, because the odd backslash escapes the quote. With four backslashes
// before a quote, two are kept and the quote opens quoting, so a\\\\"b c" gives a\\b c. An
// unclosed quote runs to the end of the line. Newlines and carriage returns do not separate
// arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSplit,
    testing::Values(SplitCase{"", {}}, SplitCase{" \t  ", {}}, SplitCase{"a b\tc", {"a", "b", "c"}},
                    SplitCase{"  a   b  ", {"a", "b"}}, SplitCase{"\"a b c\" d e", {"a b c", "d", "e"}},
                    SplitCase{"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
                    SplitCase{"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
                    SplitCase{"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
                    SplitCase{"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
                    SplitCase{"a\"b\"\" c d", {"ab\"", "c", "d"}}, SplitCase{"\"\"", {""}},
                    SplitCase{"\"\" x \"\"", {"", "x", ""}}, SplitCase{"\"\"\"\" x", {"\" x"}},
                    SplitCase{"\"open to the end", {"open to the end"}}, SplitCase{"a\nb\rc", {"a\nb\rc"}},
                    SplitCase{"trailing\\", {"trailing\\"}}, SplitCase{"C:\\dir\\ x", {"C:\\dir\\", "x"}},
                    SplitCase{"\"C:\\dir\\\\\" x", {"C:\\dir\\", "x"}}));

// Each name passes through P, so one row serves both targets. For foAdded and foModified,
// OldFileName holds a folder rather than an earlier name.
struct ExpandCase {
    std::string Template;
    std::string NewFileName;
    std::string OldFileName;
    TFileOperation Operation;
    std::string Expected;
};

class ParameterExpansion : public testing::TestWithParam<ExpandCase> {};

TEST_P(ParameterExpansion, ReplacesThePlaceholders) {
    const ExpandCase& c = GetParam();
    // Only the watch folder and the template are set. The fields read by the expansion are all
    // this table needs.
    TVeltraneClass definition(nullptr);
    // The path is stored without a trailing delimiter, and %watchpath% gives it back exactly so.
    definition.WatcherPath = P("/watch");
    definition.ExcuteApplicationParameters = c.Template;
    EXPECT_EQ(ExpandApplicationParameters(&definition, P(c.NewFileName), P(c.OldFileName), c.Operation),
              P(c.Expected));
}

// Path placeholders come out in double quotes, and %event% comes out bare. Placeholder names match
// in any letter case, and %user% is never replaced. %fullpath% ends with the delimiter, so on
// Windows its closing quote follows a doubled backslash. For foAdded and foModified, %oldfullfile%
// gives the folder passed as the old name.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterExpansion,
    testing::Values(
        ExpandCase{"%file%", "/watch/sub/a b.txt", "/watch/", foAdded, "\"a b.txt\""},
        ExpandCase{"%fullpath%", "/watch/sub/a b.txt", "/watch/", foAdded, "\"/watch/sub/|\""},
        ExpandCase{"%fullfile%", "/watch/sub/a b.txt", "/watch/", foAdded, "\"/watch/sub/a b.txt\""},
        ExpandCase{"%subfolder%", "/watch/sub/a.txt", "/watch/", foAdded, "\"sub\""},
        ExpandCase{"%subfolder%", "/watch/a.txt", "/watch/", foAdded, "\"watch\""},
        ExpandCase{"%subfolder%", "/a.txt", "/", foAdded, "\"\""},
        ExpandCase{"%watchpath%", "/watch/a.txt", "/watch/", foAdded, "\"/watch\""},
        ExpandCase{"%oldfullfile%", "/watch/a.txt", "/watch/", foModified, "\"/watch/|\""},
        ExpandCase{"%oldfullfile%", "/watch/b.txt", "/watch/a.txt", foRenamed, "\"/watch/a.txt\""},
        ExpandCase{"%user%;%fullfile%", "/watch/a.txt", "/watch/", foAdded, "\"/watch/a.txt\";\"/watch/a.txt\""},
        ExpandCase{"%EVENT%", "/watch/a.txt", "/watch/", foModified, "Modified"},
        ExpandCase{"%event% %Event% %event%", "/w/a", "/w/", foAdded, "Added Added Added"},
        ExpandCase{"%event%", "/w/a", "/w/", foRemoved, "Removed"},
        ExpandCase{"%event%", "/w/b", "/w/a", foRenamed, "Renamed"},
        ExpandCase{"%FullFile% %FILE%", "/w/a", "/w/", foAdded, "\"/w/a\" \"a\""},
        ExpandCase{"%file%-%file%", "/w/a", "/w/", foAdded, "\"a\"-\"a\""},
        // What a value puts in is never scanned again: a name holding a placeholder text
        // stays that name, within its one pair of quotes.
        ExpandCase{"%fullfile%", "/watch/%file%.txt", "/watch/", foAdded, "\"/watch/%file%.txt\""},
        ExpandCase{"%file% %fullpath% -x", "/w/x %file% & y.txt", "/w/", foAdded,
                   "\"x %file% & y.txt\" \"/w/|\" -x"},
        ExpandCase{"%watchpath%;%oldfullfile%;%event%", "/w/b", "/w/%EVENT% %user%", foRenamed,
                   "\"/watch\";\"/w/%EVENT% %user%\";Renamed"},
        // Order, not position, decides: %file% goes before %user%.
        ExpandCase{"%user%file%", "/w/a", "/w/", foAdded, "%user\"a\""},
        // No overlap: the scan goes on after a replaced occurrence.
        ExpandCase{"%file%file%", "/w/a", "/w/", foAdded, "\"a\"file%"},
        ExpandCase{"%files% %fil% % file% %%", "/w/a", "/w/", foAdded, "%files% %fil% % file% %%"},
        ExpandCase{"", "/w/a", "/w/", foAdded, ""},
        ExpandCase{"-in %fullfile% -dir %FULLPATH% -sub %subfolder% -name %file% -old %oldfullfile% -ev %event% "
                   "-root %watchpath%",
                   "/watch/2024/b.csv", "/watch/2024/a.csv", foRenamed,
                   "-in \"/watch/2024/b.csv\" -dir \"/watch/2024/|\" -sub \"2024\" -name \"b.csv\" -old "
                   "\"/watch/2024/a.csv\" -ev Renamed -root \"/watch\""}));

// With a trailing delimiter stored, %watchpath% keeps it, and on Windows the quoting doubles that
// last backslash.
TEST(ParameterExpansion, WatchPathIsTakenAsStored) {
    TVeltraneClass definition(nullptr);
    definition.ExcuteApplicationParameters = "%watchpath%";
    definition.WatcherPath = P("/watch/");
    EXPECT_EQ(ExpandApplicationParameters(&definition, P("/watch/a"), P("/watch/"), foAdded), P("\"/watch/|\""));
}

struct QuoteCase {
    std::string Value;
    std::string Quoted;
};

class ArgumentQuoting : public testing::TestWithParam<QuoteCase> {};

// The quoted text is exact, and the Windows rules cut it back into the one value.
TEST_P(ArgumentQuoting, GivesBackExactlyTheValueAsOneArgument) {
    const QuoteCase& c = GetParam();
    // The exact quoted form is checked first. Then the Windows split must yield the value alone,
    // and, next to other arguments, must neither swallow its neighbour nor lose its own end.
    EXPECT_EQ(QuoteCommandLineArgument(c.Value), c.Quoted);
    EXPECT_EQ(SplitCommandLine(c.Quoted), TArguments{c.Value});
    EXPECT_EQ(SplitCommandLine(c.Quoted + " next " + c.Quoted), (TArguments{c.Value, "next", c.Value}));
}

// Backslashes are doubled only where they precede a quote. For example, a\"b becomes "a\\\"b": the
// backslash is doubled and the quote is escaped. A bare trailing backslash becomes "\\", and inner
// runs such as a\b\\c stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentQuoting,
    testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"a b", "\"a b\""},
                    // A folder's trailing backslash: doubled, so it cannot escape the quote.
                    QuoteCase{"C:\\in\\", "\"C:\\in\\\\\""}, QuoteCase{"\\\\srv\\", "\"\\\\srv\\\\\""},
                    QuoteCase{"\\", "\"\\\\\""}, QuoteCase{"a\\b\\\\c", "\"a\\b\\\\c\""},
                    QuoteCase{"q\"x", "\"q\\\"x\""}, QuoteCase{"a\\\"b", "\"a\\\\\\\"b\""},
                    QuoteCase{"\"", "\"\\\"\""}, QuoteCase{"\"\"", "\"\\\"\\\"\""},
                    QuoteCase{"x %file% & y.txt", "\"x %file% & y.txt\""}, QuoteCase{"tab\there", "\"tab\there\""}));

TEST(ArgumentQuoting, EveryPlaceholderValueArrivesWhole) {
    // The Windows command line of a template of placeholders, cut by the Windows rules,
    // gives every value back as its own argument, trailing delimiters and all.
    TVeltraneClass definition(nullptr);
    // The trailing delimiter here makes %watchpath% come back as "/watch/", and that is the last
    // case the quoting must protect.
    definition.WatcherPath = P("/watch/");
    definition.ExcuteApplicationParameters = "%fullpath% %file% %fullfile% %watchpath% %oldfullfile% -x";
    // The names hold a space, a percent sign, a placeholder text and a quote. Each one must
    // survive both expansion and splitting.
    for (const std::string& name : {std::string("a b.txt"), std::string("x %file% & y.txt"), std::string("50%.txt"),
                                    std::string("%fullpath%"), std::string("q\"uote")}) {
        std::string full = P("/watch/d i r/") + name;
        // %fullpath% gives the folder with its trailing delimiter. %oldfullfile% gives the old
        // name argument, which for foAdded is the watched folder.
        TArguments expected = {P("/watch/d i r/"), name, full, P("/watch/"), P("/watch/"), "-x"};
        EXPECT_EQ(SplitCommandLine(ExpandApplicationParameters(&definition, full, P("/watch/"), foAdded)), expected)
            << name;
    }
}

struct ParentCase {
    std::string FileName;
    std::string Expected;
};

class ParentFolderName : public testing::TestWithParam<ParentCase> {};

TEST_P(ParentFolderName, IsTheFolderDirectlyHoldingTheItem) {
    EXPECT_EQ(ExtractParentFolderName(P(GetParam().FileName)), GetParam().Expected);
}

// An item at the root, or one with no delimiter at all, has no parent name and gives "". A
// trailing delimiter makes the last folder the answer. So "/w/sub/" gives "sub", and
// "//server/share/a.txt" gives "share".
INSTANTIATE_TEST_SUITE_P(Table, ParentFolderName,
                         testing::Values(ParentCase{"/w/sub/a.txt", "sub"}, ParentCase{"/w/a.txt", "w"},
                                         ParentCase{"/a.txt", ""}, ParentCase{"a.txt", ""},
                                         ParentCase{"//server/share/a.txt", "share"}, ParentCase{"//a", ""},
                                         ParentCase{"/w/sub/", "sub"}));

// Names that a shell or a naive command line would take apart: each must come back as
// exactly the one argument it was, byte for byte.
const std::vector<std::string> HostileNames = {
    "a b.txt",       "q\"uote.txt",     "$(touch made-by-dollar)", "`touch made-by-backtick`",
    "a; touch made-by-semicolon", "-rf", "line\nfeed.txt", "%file%.txt",
    "tab\there",      "\"\"",          "a \"\" b"};

// The expected vectors show each value landing inside its template argument exactly as written.
// Quotes are never added, and spaces, quotes and newlines in a name never split or merge
// arguments.
TEST(ArgumentExpansion, EachPlaceholderStaysOneArgumentWhateverTheName) {
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = P("/watch");
    // The template's own quotes around %subfolder% are consumed by splitting, so that argument
    // becomes plain "d i r".
    definition.ExcuteApplicationParameters = "--name=%file% %fullfile% \"%subfolder%\" -e %event% %oldfullfile%";
    for (const std::string& name : HostileNames) {
        std::string full = P("/watch/d i r/") + name;
        TArguments expected = {"--name=" + name, full, "d i r", "-e", "Added", P("/watch/")};
        EXPECT_EQ(ExpandApplicationArguments(&definition, full, P("/watch/"), foAdded), expected) << name;
    }
}

TEST(ArgumentExpansion, TemplateQuotingShapesTheArgumentsValuesDoNot) {
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = P("/w");
    struct Case {
        std::string Template;
        TArguments Expected;
    };
    // The file name itself holds "%event%" and a space. In every row that text stays unreplaced
    // and unsplit, because only the template's quotes and spaces shape the arguments.
    const std::vector<Case> cases = {
        {"", {}},
        {"%fullfile%", {P("/w/%event% x")}},
        {"\"%fullpath%\"", {P("/w/")}},
        {"pre\"%file% \"post", {"pre%event% x post"}},
        {"%subfolder% %file%", {"w", "%event% x"}},
        {"\"\" %event%", {"", "Modified"}},
        {"a\\\"b %FILE%", {"a\"b", "%event% x"}},
    };
    for (const Case& c : cases) {
        definition.ExcuteApplicationParameters = c.Template;
        EXPECT_EQ(ExpandApplicationArguments(&definition, P("/w/%event% x"), P("/w/"), foModified), c.Expected)
            << c.Template;
    }
}

TEST(ArgumentExpansion, AnEmptyValueIsStillAnArgument) {
    TVeltraneClass definition(nullptr);
    definition.ExcuteApplicationParameters = "%subfolder% %file%";
    // No watch folder is set, and the item sits at the root, so %subfolder% is empty. It still
    // takes its place as the first argument rather than vanishing.
    EXPECT_EQ(ExpandApplicationArguments(&definition, P("/a"), P("/"), foAdded), (TArguments{"", "a"}));
}

TEST(ExecuteApplication, MissingProgramGivesZero) {
    testutil::TempDir dir;
    // A program that cannot be started yields 0, and so does an empty program path.
    EXPECT_EQ(ExecuteApplication(dir / "no-such-program", "x", 0), 0u);
    EXPECT_EQ(ExecuteApplication("", "", 0), 0u);
    TVeltraneClass definition(nullptr);
    definition.ExcuteApplicationPath = dir / "no-such-program";
    // StartApplicationForChange reports the same 0 when the configured program does not exist.
    EXPECT_EQ(StartApplicationForChange(&definition, dir / "a", dir.Path(), foAdded, 0), 0u);
}

TEST(ExecuteApplication, StartedProgramGetsItsFolderAsWorkingDirectory) {
    testutil::TempDir dir;
    // The helper copied here records each start's arguments and working directory.
    // ReadRecordedStarts reads those records back.
    std::string recorder = testutil::CopyHelperInto("argrecorder", dir.Path());
    // A nonzero result is expected for a program that does start. The quoted pair in the parameter
    // text must arrive as one argument.
    EXPECT_NE(ExecuteApplication(recorder, "one \"two three\"", 5), 0u);
    // The start is checked by polling until exactly one recorded start is visible.
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == 1; }));
    auto start = testutil::ReadRecordedStarts(recorder).front();
    EXPECT_EQ(start.Arguments, (TArguments{"one", "two three"}));
    // ExtractFilePath keeps the trailing delimiter, and pop_back removes it. The recorded
    // directory may or may not end in one, so it is trimmed the same way before comparing.
    std::string expected = ExtractFilePath(recorder);
    expected.pop_back();
    std::string seen = start.WorkingDirectory;
    if (!seen.empty() && IsPathDelimiter(seen.back())) seen.pop_back();
    EXPECT_EQ(seen, expected);
}

}  // namespace
