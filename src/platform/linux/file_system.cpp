#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

bool PathAttributesReadable(const std::string& Path) {
    struct stat st;
    return !Path.empty() && stat(Path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& Path) {
    struct stat st;
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& Path) {
    struct stat st;
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& Path) {
    struct stat st;
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveFile(const std::string& Path) { return !Path.empty() && unlink(Path.c_str()) == 0; }
