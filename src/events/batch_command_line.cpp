#include "events/batch_command_line.h"

#include <string_view>

#include "platform/ascii_text.h"
#include "platform/paths.h"

namespace {

// The longest line the command processor reads. Counted in bytes, which are never fewer
// than the UTF-16 characters the system counts, so a line let through always fits.
constexpr std::size_t LongestCommandLine = 8191;

// Characters the command processor gives no meaning to in any place.
bool IsPlain(char C) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9')) return true;
    return std::string_view("#$*+-./:?@\\_").find(C) != std::string_view::npos;
}

bool NeedsQuotes(const TBatchArgument& Argument) {
    // Empty, it would vanish; ending in "\", it would escape a quote a batch puts after
    // "%~1" ("%~1" in quotes is how batches take an argument).
    if (Argument.HoldsName || Argument.Text.empty() || Argument.Text.back() == '\\') return true;
    for (char c : Argument.Text) {
        if (!IsPlain(c)) return true;
    }
    return false;
}

// What cannot be carried, or empty.
std::string Uncarriable(const std::string& Text) {
    for (char c : Text) {
        if (c == '\n' || c == '\r') return "a line break";
        if (c == '\0') return "a NUL character";
    }
    return std::string();
}

void AppendPercentGuarded(std::string& Line, char C, bool ExpandedTwice) {
    if (C == '%') Line += ExpandedTwice ? "%%%cd:~," : "%%cd:~,";
    Line += C;
}

void AppendArgument(std::string& Line, const TBatchArgument& Argument, bool ExpandedTwice) {
    const bool quoted = NeedsQuotes(Argument);
    if (quoted) Line += '"';
    std::size_t backslashes = 0;
    for (char c : Argument.Text) {
        if (c == '\\') {
            ++backslashes;
            Line += c;
            continue;
        }
        if (c == '"') {
            // 2n backslashes before the written pair give n, and the pair one quote.
            Line.append(backslashes, '\\');
            Line += '"';
        }
        backslashes = 0;
        AppendPercentGuarded(Line, c, ExpandedTwice);
    }
    if (quoted) {
        // Doubled before the closing quote, so that they stay backslashes.
        Line.append(backslashes, '\\');
        Line += '"';
    }
}

}  // namespace

bool IsBatchProgramPath(const std::string& ProgramPath) {
    std::string path = ProgramPath;
    while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.pop_back();
    const std::string name = ExtractFileName(path);
    if (name.size() < 4) return false;
    const std::string extension = LowerAscii(name.substr(name.size() - 4));
    return extension == ".bat" || extension == ".cmd";
}

bool BuildBatchCommandLine(const std::string& ProgramPath, const std::vector<TBatchArgument>& Arguments,
                           bool ExpandedTwice, std::string& CommandLine, std::string& Refusal) {
    CommandLine.clear();
    Refusal.clear();
    // A double quote is no character of a Windows name; in the path it would end the quoting.
    std::string problem = Uncarriable(ProgramPath);
    if (ProgramPath.find('"') != std::string::npos) problem = "a double quote";
    if (!problem.empty()) {
        Refusal = "the batch program's path \"" + EscapeLogName(ProgramPath) + "\" holds " + problem +
                  ", which the command processor (cmd.exe) cannot be given";
        return false;
    }
    for (const TBatchArgument& argument : Arguments) {
        problem = Uncarriable(argument.Text);
        if (!problem.empty()) {
            Refusal = "the argument \"" + EscapeLogName(argument.Text) + "\" holds " + problem +
                      ", which the command processor (cmd.exe), through which Windows runs a batch program, cannot "
                      "pass on";
            return false;
        }
    }
    std::string line = "cmd.exe /d /e:ON /v:OFF /c \"\"";
    // The path is read once, by the command processor itself, whatever the batch does.
    for (char c : ProgramPath) AppendPercentGuarded(line, c, false);
    line += '"';
    for (const TBatchArgument& argument : Arguments) {
        line += ' ';
        AppendArgument(line, argument, ExpandedTwice);
    }
    line += '"';
    if (line.size() > LongestCommandLine) {
        Refusal = "the command line would be " + std::to_string(line.size()) +
                  " characters long, more than the " + std::to_string(LongestCommandLine) +
                  " the command processor (cmd.exe), through which Windows runs a batch program, reads";
        return false;
    }
    CommandLine = std::move(line);
    return true;
}
