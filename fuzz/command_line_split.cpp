// Splitting a command line by the Windows rules: any text is cut without fault, and any
// argument vector quoted by those rules comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "events/command_line.h"

namespace {

// Quotes one argument so the Windows rules give it back as it is.
std::string Quote(const std::string& Argument) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : Argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::string text(reinterpret_cast<const char*>(Data), Size);
    for (const std::string& argument : SplitCommandLine(text)) {
        if (argument.size() > text.size()) std::abort();
    }
    // The input read as arguments separated by NUL bytes.
    std::vector<std::string> arguments(1);
    for (char c : text) {
        if (c == '\0') {
            arguments.emplace_back();
        } else {
            arguments.back() += c;
        }
    }
    std::string line;
    for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + Quote(argument);
    if (SplitCommandLine(line) != arguments) std::abort();
    return 0;
}
