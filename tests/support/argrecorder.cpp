// Test helper: records how it was started (working directory, raw command line, show
// value, whether it has a console, every argument, and on Windows the command line as CommandLineToArgvW cuts it)
// by appending one record to "<own executable>.record".
// Texts are written in hex so that any byte, line feeds included, survives.
// A file "<own executable>.behaviour" may ask for more: a line "linger MS" makes it wait
// that long before it records, "exit N" makes it end with status N. For each argument
// it also records whether an item of that name existed when it recorded, so a test can
// tell whether a file was still there while the program ran, and, for an ordinary file,
// its first 64 bytes, so a test can tell which file the program read.
// A line "runlog 1" makes it also append "start ARGS" as it begins and "end ARGS" as it
// ends (ARGS: its arguments in hex, blank-separated) to "<own executable>.runs", under a
// lock that all its runs share, so the file tells how runs overlapped. A line "hold 1"
// makes it wait, after its start, until "<own executable>.release" exists.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

std::string OwnExecutablePath(const char* argv0);
std::string RawCommandLine();
std::string WorkingDirectory();
int StartupShowWindow();
int HasConsole();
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
// Appends Line to File while holding a lock that every run of this program shares (a
// folder, whose creation is atomic on both systems): appends from several processes
// would otherwise interleave, or on Windows overwrite one another.
void AppendLocked(const std::string& File, const std::string& Line) {
    const std::filesystem::path lock = File + ".lock";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code error;
    bool locked = false;
    while (!(locked = std::filesystem::create_directory(lock, error)) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (std::FILE* f = std::fopen(File.c_str(), "ab")) {
        std::fwrite(Line.data(), 1, Line.size(), f);
        std::fclose(f);
    }
    if (locked) std::filesystem::remove(lock, error);
}

}  // namespace

int main(int argc, char** argv) {
    std::string own = OwnExecutablePath(argc > 0 ? argv[0] : "");
    long lingerMs = 0;
    int exitCode = 0;
    bool runLog = false;
    bool hold = false;
    std::ifstream behaviour(own + ".behaviour");
    for (std::string line; std::getline(behaviour, line);) {
        std::istringstream words(line);
        std::string key;
        long value = 0;
        words >> key >> value;
        if (key == "linger") lingerMs = value;
        if (key == "exit") exitCode = static_cast<int>(value);
        if (key == "runlog") runLog = value != 0;
        if (key == "hold") hold = value != 0;
    }
    std::string runArguments;
    for (int i = 1; i < argc; ++i) runArguments += std::string(i > 1 ? " " : "") + Hex(argv[i]);
    if (runLog) AppendLocked(own + ".runs", "start " + runArguments + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    // Never for good: a test that fails before it releases its runs must not leave them behind.
    const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (hold && !std::filesystem::exists(own + ".release") && std::chrono::steady_clock::now() < heldUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string record = "begin\n";
    record += "cwd " + Hex(WorkingDirectory()) + "\n";
    record += "cmdline " + Hex(RawCommandLine()) + "\n";
    record += "show " + std::to_string(StartupShowWindow()) + "\n";
    record += "console " + std::to_string(HasConsole()) + "\n";
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        record += "arg " + Hex(argv[i]) + "\n";
        record += std::string("exists ") + (std::filesystem::exists(argv[i], error) ? "1" : "0") + "\n";
        // Only an ordinary file is read: a FIFO given to the program must stay unread.
        std::string content;
        if (std::filesystem::is_regular_file(argv[i], error)) {
            std::ifstream file(argv[i], std::ios::binary);
            char bytes[64];
            file.read(bytes, sizeof bytes);
            content.assign(bytes, static_cast<std::size_t>(file.gcount()));
        }
        record += "content " + Hex(content) + "\n";
    }
    for (const std::string& argument : ShellArguments()) record += "shellarg " + Hex(argument) + "\n";
    record += "end\n";
    std::string path = own + ".record";
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return 1;
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
    if (runLog) AppendLocked(own + ".runs", "end " + runArguments + "\n");
    return exitCode;
}
