#include "platform/file_system.h"

#include <windows.h>

#include <memory>

#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "platform/win32/file_handle.h"
#include "platform/win32/long_path.h"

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

struct TSearchCloser {
    void operator()(HANDLE Search) const { FindClose(Search); }
};
using TSearchHandle = std::unique_ptr<void, TSearchCloser>;

// Prefix ends with the delimiter; LongPrefix is the same folder in the "\\?\" form, so
// that a deep tree is listed whatever its length and a name Win32 would read otherwise (a
// trailing dot, a device name) is looked into as it is. A reparse point (symbolic link,
// junction, mount point) is neither listed nor entered: what it leads to is outside the
// watched folder. The wide listing gives every name as the system has it; one the 8-bit
// text cannot carry exactly is named in Unrepresentable rather than listed as a look-alike
// ("a.txt" for "ａ.txt") that names another file.
void ListInto(const std::string& Prefix, const std::wstring& LongPrefix, bool Recursive,
              std::vector<TFolderFile>& Files, std::vector<std::string>* Unrepresentable) {
    WIN32_FIND_DATAW found;
    HANDLE first = FindFirstFileW((LongPrefix + L"*").c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) return;
    TSearchHandle search(first);
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L".." || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((folder && !Recursive) || (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) continue;
        const std::u16string wide(name.begin(), name.end());
        std::string text;
        if (!WideToSystemExact(wide, text)) {
            if (Unrepresentable) Unrepresentable->push_back(Prefix + ShownName(wide));
            continue;
        }
        if (folder) {
            ListInto(Prefix + text + "\\", LongPrefix + name + L"\\", Recursive, Files, Unrepresentable);
        } else {
            Files.push_back({Prefix + text, FileTimeValue(found.ftLastWriteTime)});
        }
    } while (FindNextFileW(search.get(), &found));
}

// FILE_INFO_BY_HANDLE_CLASS counts FileCaseSensitiveInfo as 23; the headers give it that
// value only when built for Windows 10, which this build does not require.
constexpr FILE_INFO_BY_HANDLE_CLASS CaseSensitiveInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(23);
constexpr ULONG CaseSensitiveDirectory = 0x1;  // FILE_CS_FLAG_CASE_SENSITIVE_DIR

bool SameItem(HANDLE A, HANDLE B) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return GetFileInformationByHandle(A, &a) && GetFileInformationByHandle(B, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool CaseVariantsDistinct(const std::string& Folder, const std::string& FirstName, const std::string& SecondName) {
    const std::string prefix = IncludeTrailingPathDelimiter(Folder);
    std::vector<std::string> first, second;
    if (!SplitBeneath(Folder, prefix + FirstName, first) || !SplitBeneath(Folder, prefix + SecondName, second) ||
        first.size() != second.size()) {
        return false;
    }
    // Where both names lead somewhere, the items themselves answer: one item, one name.
    TFileHandle a = OpenExistingItem(LongPathBeneath(Folder, first), FILE_READ_ATTRIBUTES, ShareAll, OpenAsItself);
    TFileHandle b = OpenExistingItem(LongPathBeneath(Folder, second), FILE_READ_ATTRIBUTES, ShareAll, OpenAsItself);
    if (a && b) return !SameItem(a.get(), b.get());
    // Otherwise (both removed, say) the folder where the spellings part says how it
    // compares names, if it can.
    std::size_t same = 0;
    while (same < first.size() && first[same] == second[same]) ++same;
    first.resize(same);
    TFileHandle folder =
        OpenExistingItem(LongPathBeneath(Folder, first), FILE_READ_ATTRIBUTES, ShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    FILE_CASE_SENSITIVE_INFO info;
    return folder && GetFileInformationByHandleEx(folder.get(), CaseSensitiveInfoClass, &info, sizeof info) &&
           (info.Flags & CaseSensitiveDirectory) != 0;
}

bool ListFolderFiles(const std::string& Folder, bool Recursive, std::vector<TFolderFile>& Files,
                     std::vector<std::string>* Unrepresentable) {
    std::wstring folder = LongPathForm(Folder);
    if (folder.empty()) return false;
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    if (folder.back() != L'\\') folder += L'\\';
    ListInto(IncludeTrailingPathDelimiter(Folder), folder, Recursive, Files, Unrepresentable);
    return true;
}

// A share's changes made by other hosts are reported to a watcher of it like any others.
std::string NetworkFileSystemName(const std::string&) { return std::string(); }
