/*
 * Answers whether any process holds a file open by walking the numeric entries of /proc and each
 * one's fd folder, comparing the device and inode that stat gives for each descriptor with the
 * file's. The name overload stats the file once and passes its device and inode on; the first
 * holder found ends the search.
 */
#include "platform/linux/open_descriptors.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

namespace {

struct TDirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

bool IsNumber(const char* Name) {
    // An empty name is not a number, so only entries made of digits alone count, which skips "."
    // and "..".
    if (!*Name) return false;
    for (; *Name; ++Name) {
        if (!std::isdigit(static_cast<unsigned char>(*Name))) return false;
    }
    return true;
}

bool ProcessHolds(const std::string& Pid, dev_t Device, ino_t Inode) {
    std::string folder = "/proc/" + Pid + "/fd";
    TDir fds(opendir(folder.c_str()));
    if (!fds) return false;
    while (dirent* entry = readdir(fds.get())) {
        if (!IsNumber(entry->d_name)) continue;
        struct stat target;
        // stat follows the descriptor's link to the open file itself.
        if (stat((folder + "/" + entry->d_name).c_str(), &target) == 0 && target.st_dev == Device &&
            target.st_ino == Inode) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool AnyProcessHoldsOpen(const std::string& FileName) {
    struct stat file;
    // An empty name, or a file that cannot be stat'ed, counts as held by nobody.
    if (FileName.empty() || stat(FileName.c_str(), &file) != 0) return false;
    return AnyProcessHoldsOpen(file.st_dev, file.st_ino);
}

bool AnyProcessHoldsOpen(dev_t Device, ino_t Inode) {
    TDir processes(opendir("/proc"));
    if (!processes) return false;
    while (dirent* entry = readdir(processes.get())) {
        if (IsNumber(entry->d_name) && ProcessHolds(entry->d_name, Device, Inode)) return true;
    }
    return false;
}
