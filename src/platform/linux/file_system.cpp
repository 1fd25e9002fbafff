#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/network_file_systems.h"
#include "platform/linux/unique_fd.h"
#include "platform/paths.h"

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

// A folder with ext4's case folding would make them one; taking them for two then costs
// only a second handling of the same file, never a change left out.
bool CaseVariantsDistinct(const std::string&, const std::string&, const std::string&) { return true; }

bool IsRegularFile(const std::string& Path) {
    struct stat st;
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveFile(const std::string& Path) { return !Path.empty() && unlink(Path.c_str()) == 0; }

namespace {

// Lists the folder open as Fd (which the listing takes over) under the name Prefix, which
// ends with "/". Every step below it goes by descriptor and never follows a link, so a
// folder swapped for a link while the listing runs leads nowhere.
void ListOpenFolder(int Fd, const std::string& Prefix, bool Recursive, std::vector<TFolderFile>& Files) {
    DIR* dir = fdopendir(Fd);
    if (!dir) {
        close(Fd);
        return;
    }
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            Files.push_back({Prefix + name, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
        } else if (S_ISDIR(st.st_mode) && Recursive) {
            int sub = openat(dirfd(dir), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) ListOpenFolder(sub, Prefix + name + "/", Recursive, Files);
        }
    }
    closedir(dir);
}

}  // namespace

bool MoveFileReplacing(const std::string& From, const std::string& To) {
    if (From.empty() || To.empty() || rename(From.c_str(), To.c_str()) != 0) return false;
    // The rename lives in the folder; it survives a power cut once the folder is flushed.
    std::string folder = ExtractFilePath(To);
    TUniqueFd dir(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Get() >= 0 && fsync(dir.Get()) == 0;
}

bool ListFolderFiles(const std::string& Folder, bool Recursive, std::vector<TFolderFile>& Files,
                     std::vector<std::string>*) {
    if (Folder.empty()) return false;
    int fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ListOpenFolder(fd, IncludeTrailingPathDelimiter(Folder), Recursive, Files);
    return true;
}

std::string NetworkFileSystemName(const std::string& Path) {
    struct statfs fs;
    if (Path.empty() || statfs(Path.c_str(), &fs) != 0) return std::string();
    return NetworkFileSystemOfType(static_cast<unsigned long>(fs.f_type));
}
