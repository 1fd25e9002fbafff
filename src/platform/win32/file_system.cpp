#include "platform/file_system.h"

#include <windows.h>

#include "platform/paths.h"
#include "platform/text_encoding.h"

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
// is neither listed nor entered: what it leads to is outside the watched folder. The wide
// listing gives every name as the system has it; the 8-bit listing would have given a
// best-fit look-alike ("a.txt" for "ａ.txt") that names another file.
void ListInto(const std::string& Prefix, bool Recursive, std::vector<TFolderFile>& Files,
              std::vector<std::string>* Unrepresentable) {
    std::u16string pattern;
    if (!SystemToWideExact(Prefix + "*", pattern)) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::u16string wide(reinterpret_cast<const char16_t*>(found.cFileName));
        if (wide == u"." || wide == u".." || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((folder && !Recursive) || (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) continue;
        std::string name;
        if (!WideToSystemExact(wide, name)) {
            if (Unrepresentable) Unrepresentable->push_back(Prefix + ShownName(wide));
            continue;
        }
        if (folder) {
            ListInto(Prefix + name + "\\", Recursive, Files, Unrepresentable);
        } else {
            Files.push_back({Prefix + name, FileTimeValue(found.ftLastWriteTime)});
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

bool ListFolderFiles(const std::string& Folder, bool Recursive, std::vector<TFolderFile>& Files,
                     std::vector<std::string>* Unrepresentable) {
    if (!DirectoryExists(Folder)) return false;
    ListInto(IncludeTrailingPathDelimiter(Folder), Recursive, Files, Unrepresentable);
    return true;
}

// A share's changes made by other hosts are reported to a watcher of it like any others.
std::string NetworkFileSystemName(const std::string&) { return std::string(); }
