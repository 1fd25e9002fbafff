/*
 * Linux path rules: '/' alone separates folders and starts a full path, and names are case
 * sensitive.
 */
#include "platform/paths.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

char PathDelimiter() { return '/'; }

bool IsPathDelimiter(char C) { return C == '/'; }

bool IsFullPath(const std::string& Path) { return !Path.empty() && Path[0] == '/'; }

bool FileNamesCaseSensitive() { return true; }

std::string ExecutableFileName() {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink adds no terminating zero, so n bounds the string; a failure gives an empty name.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string UnopenableNameReason(const std::string&) { return std::string(); }
