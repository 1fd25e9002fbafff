// Test helper: records how it was started (working directory, raw command line, show
// value, every argument, and on Windows the command line as CommandLineToArgvW cuts it)
// by appending one record to "<own executable>.record".
// Texts are written in hex so that any byte, line feeds included, survives.

#include <cstdio>
#include <string>
#include <vector>

std::string OwnExecutablePath(const char* argv0);
std::string RawCommandLine();
std::string WorkingDirectory();
int StartupShowWindow();
std::vector<std::string> ShellArguments();

namespace {
std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    std::string record = "begin\n";
    record += "cwd " + Hex(WorkingDirectory()) + "\n";
    record += "cmdline " + Hex(RawCommandLine()) + "\n";
    record += "show " + std::to_string(StartupShowWindow()) + "\n";
    for (int i = 1; i < argc; ++i) record += "arg " + Hex(argv[i]) + "\n";
    for (const std::string& argument : ShellArguments()) record += "shellarg " + Hex(argument) + "\n";
    record += "end\n";
    std::string path = OwnExecutablePath(argc > 0 ? argv[0] : "") + ".record";
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return 1;
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
    return 0;
}
