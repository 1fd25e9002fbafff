/*
 * Splits a Windows-style command line into arguments, and writes one value as a single quoted
 * argument that the splitter gives back unchanged. The splitter makes one left-to-right scan,
 * carrying a quoted flag and a count of backslashes.
 */
#include "events/command_line.h"

namespace {
bool IsSeparator(char C) { return C == ' ' || C == '\t'; }
}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& CommandLine) {
    std::vector<std::string> arguments;
    const size_t n = CommandLine.size();
    size_t i = 0;
    // Each pass skips separators, then reads one argument up to the next separator outside quotes.
    // Trailing blanks end the loop without adding an empty argument.
    for (;;) {
        while (i < n && IsSeparator(CommandLine[i])) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        // A separator inside a quoted part is kept, so "a b" stays one argument.
        while (i < n && (quoted || !IsSeparator(CommandLine[i]))) {
            char c = CommandLine[i];
            if (c == '\\') {
                size_t backslashes = 0;
                while (i < n && CommandLine[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && CommandLine[i] == '"') {
                    // Three backslashes and then a quote give one backslash and a literal quote.
                    // Two give one backslash and leave the quote to open or close quoting.
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                    // An even count leaves the quote to be read as a quote below.
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && CommandLine[i + 1] == '"') {
                    argument += '"';
                    quoted = false;
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            argument += c;
            ++i;
        }
        // An argument made only of quotes, such as "", is still pushed, as an empty string.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string QuoteCommandLineArgument(const std::string& Value) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : Value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a double quote follows them.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // With two trailing backslashes, four are written, so the closing quote stays a quote.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}
