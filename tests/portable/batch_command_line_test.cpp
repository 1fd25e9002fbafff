// The command line that runs a batch program through cmd.exe: which programs are batch
// programs as Windows resolves their names, how each argument is written for the command
// processor's rules, and what cannot be carried at all. Pure text, so it is shown on both
// systems; the Windows tests run the lines through the real command processor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/batch_command_line.h"

namespace {

// The extension counts in either letter case and after trailing dots and blanks are dropped, and
// ".cmd" alone counts, but only as the last part of the name: "run.cmd.exe", "run.cmdx", a folder
// named "x.cmd" and a trailing backslash are not batch programs, and neither is an empty path.
TEST(BatchProgram, IsKnownByItsNameAsWindowsResolvesIt) {
    struct Case {
        std::string Path;
        bool Batch;
    };
    const std::vector<Case> cases = {
        {"C:\\Tools\\run.bat", true},     {"C:\\Tools\\RUN.CMD", true},     {"run.Cmd", true},
        {"C:\\Tools\\run.cmd.", true},    {"C:\\Tools\\run.bat . .", true}, {"C:\\Tools\\run.cmd  ", true},
        {"C:\\Tools\\.cmd", true},        {"C:\\Tools\\run.exe", false},    {"C:\\Tools\\run.cmd.exe", false},
        {"C:\\Tools\\run.cmdx", false},   {"C:\\Tools\\run", false},        {"C:\\x.cmd\\run.exe", false},
        {"C:\\Tools\\run.bat\\", false},  {"C:\\Tools\\bat", false},        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsBatchProgramPath(c.Path), c.Batch) << "\"" << c.Path << "\"";
}

// Each TBatchArgument is its text and a flag; a true flag quotes even a plain name, as the "a.txt"
// case shows.
struct LineCase {
    std::vector<TBatchArgument> Arguments;
    std::string Once;   // the arguments' text where the command processor expands once
    std::string Twice;  // where it expands a batch's arguments again
};

// Plain arguments are written bare, while empty ones and those with blanks or specials are quoted.
// Each "%" becomes "%%cd:~,%" for Once and "%%%cd:~,%" for Twice, so "%OS%" grows to
// "%%cd:~,%OS%%cd:~,%". Quotes are doubled, and backslashes before a quote or before the closing
// quote are doubled. ^, (, ), !, |, <, > and non-ASCII bytes pass unchanged inside the quotes.
TEST(BatchCommandLine, EachArgumentIsWrittenForTheCommandProcessor) {
    const std::vector<LineCase> cases = {
        {{{"-in", false}, {"plain_1.txt", false}, {"C:\\in\\a.txt", false}}, "-in plain_1.txt C:\\in\\a.txt",
         "-in plain_1.txt C:\\in\\a.txt"},
        {{{"a.txt", true}}, "\"a.txt\"", "\"a.txt\""},
        {{{"", false}, {"a b", false}}, "\"\" \"a b\"", "\"\" \"a b\""},
        {{{"%OS%.txt", true}}, "\"%%cd:~,%OS%%cd:~,%.txt\"", "\"%%%cd:~,%OS%%%cd:~,%.txt\""},
        {{{"100% & x.txt", true}}, "\"100%%cd:~,% & x.txt\"", "\"100%%%cd:~,% & x.txt\""},
        {{{"a^b (c) !x!.txt", true}}, "\"a^b (c) !x!.txt\"", "\"a^b (c) !x!.txt\""},
        {{{"%CMDCMDLINE:~-1%&echo x", false}}, "\"%%cd:~,%CMDCMDLINE:~-1%%cd:~,%&echo x\"",
         "\"%%%cd:~,%CMDCMDLINE:~-1%%%cd:~,%&echo x\""},
        {{{"q\"uote & x", false}}, "\"q\"\"uote & x\"", "\"q\"\"uote & x\""},
        {{{"x\\\"y", false}}, "\"x\\\\\"\"y\"", "\"x\\\\\"\"y\""},
        {{{"C:\\in\\", true}, {"tail\\", false}}, "\"C:\\in\\\\\" \"tail\\\\\"", "\"C:\\in\\\\\" \"tail\\\\\""},
        {{{"a|b<c>d", false}}, "\"a|b<c>d\"", "\"a|b<c>d\""},
        {{{"\xEF\xBC\xA1.txt", false}}, "\"\xEF\xBC\xA1.txt\"", "\"\xEF\xBC\xA1.txt\""},
    };
    // After /c the whole command is wrapped in one more pair of quotes, which is why every
    // expected line ends with an extra quote.
    const std::string head = "cmd.exe /d /e:ON /v:OFF /c \"\"C:\\Tools\\run.cmd\" ";
    for (const LineCase& c : cases) {
        for (bool twice : {false, true}) {
            // refusal starts out non-empty, so checking that it is "" shows that a success clears
            // it.
            std::string line, refusal = "not cleared";
            ASSERT_TRUE(BuildBatchCommandLine("C:\\Tools\\run.cmd", c.Arguments, twice, line, refusal));
            EXPECT_EQ(line, head + (twice ? c.Twice : c.Once) + "\"");
            EXPECT_EQ(refusal, "");
        }
    }
}

TEST(BatchCommandLine, ThePathIsReadOnceAndWithoutArgumentsTheLineStillCloses) {
    std::string line, refusal;
    for (bool twice : {false, true}) {
        ASSERT_TRUE(BuildBatchCommandLine("C:\\100% (x)\\run.bat", {}, twice, line, refusal));
        // The "%" in the path is written the Once way in both modes, and with no arguments the
        // program's closing quote is followed directly by the outer one.
        EXPECT_EQ(line, "cmd.exe /d /e:ON /v:OFF /c \"\"C:\\100%%cd:~,% (x)\\run.bat\"\"");
    }
}

TEST(BatchCommandLine, WhatTheCommandProcessorCannotCarryIsRefused) {
    struct Case {
        std::string Path;
        std::string Argument;
        std::string Says;
    };
    const std::vector<Case> cases = {
        {"C:\\t\\run.cmd", "line\nbreak.txt", "\"line\\x0Abreak.txt\" holds a line break"},
        {"C:\\t\\run.cmd", "cr\r.txt", "holds a line break"},
        {"C:\\t\\run.cmd", std::string("nul\0.txt", 8), "holds a NUL character"},
        {"C:\\t\\\"run.cmd", "a.txt", "path \"C:\\t\\\\x22run.cmd\" holds a double quote"},
        {"C:\\t\\run\n.cmd", "a.txt", "holds a line break"},
        {"C:\\t\\run.cmd", std::string(8200, 'a'), "more than the 8191"},
    };
    for (const Case& c : cases) {
        std::string line = "not cleared", refusal;
        // The bad argument comes second, after a plain one, and on refusal the line must come back
        // empty.
        EXPECT_FALSE(BuildBatchCommandLine(c.Path, {{"first", false}, {c.Argument, true}}, false, line, refusal));
        EXPECT_EQ(line, "");
        EXPECT_NE(refusal.find(c.Says), std::string::npos) << refusal;
    }
    // The longest line that fits is let through.
    std::string line, refusal;
    const std::string head = "cmd.exe /d /e:ON /v:OFF /c \"\"C:\\t\\run.cmd\" ";
    // The plain argument has 8191 - head.size() - 1 characters, so the head before it plus the
    // single closing quote after it make a line of exactly 8191 bytes, while the 8200-character
    // case above was refused.
    EXPECT_TRUE(BuildBatchCommandLine("C:\\t\\run.cmd", {{std::string(8191 - head.size() - 1, 'a'), false}}, false,
                                      line, refusal));
    EXPECT_EQ(line.size(), 8191u);
}

}  // namespace
