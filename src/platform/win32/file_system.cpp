#include "platform/file_system.h"

#include <windows.h>

#include "platform/paths.h"

bool PathAttributesReadable(const std::string& Path) {
    return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DirectoryExists(const std::string& Path) {
    DWORD a = GetFileAttributesA(Path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::string& Path) {
    DWORD a = GetFileAttributesA(Path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsRegularFile(const std::string& Path) {
    DWORD a = GetFileAttributesA(Path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool RemoveFile(const std::string& Path) { return DeleteFileA(Path.c_str()) != 0; }

bool MoveFileReplacing(const std::string& From, const std::string& To) {
    return !From.empty() && !To.empty() &&
           MoveFileExA(From.c_str(), To.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {

std::int64_t FileTimeValue(const FILETIME& Time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime);
}

// Prefix ends with the delimiter. A reparse point (symbolic link, junction, mount point)
// is neither listed nor entered: what it leads to is outside the watched folder.
void ListInto(const std::string& Prefix, bool Recursive, std::vector<TFolderFile>& Files) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((Prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == ".." || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (Recursive) ListInto(Prefix + name + "\\", Recursive, Files);
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
            Files.push_back({Prefix + name, FileTimeValue(found.ftLastWriteTime)});
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace

bool ListFolderFiles(const std::string& Folder, bool Recursive, std::vector<TFolderFile>& Files) {
    if (!DirectoryExists(Folder)) return false;
    ListInto(IncludeTrailingPathDelimiter(Folder), Recursive, Files);
    return true;
}

// A share's changes made by other hosts are reported to a watcher of it like any others.
std::string NetworkFileSystemName(const std::string&) { return std::string(); }
