#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

std::string OwnExecutablePath(const char*) {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

std::string RawCommandLine() { return std::string(); }

std::string WorkingDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    return getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

int StartupShowWindow() { return -1; }

// Programs are given no console on Linux.
int HasConsole() { return -1; }

// The program gets its arguments from the kernel as they are; there is no line to cut.
std::vector<std::string> ShellArguments() { return {}; }
