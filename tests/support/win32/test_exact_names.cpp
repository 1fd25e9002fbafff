/*
 * Reaches files by their exact names on Windows and, under Wine, through the host system. Exact
 * puts the "\\?\" form in front of a path, so the make, test and remove functions take the path as
 * written. HostFileName and WineFileName translate between Wine's and the host's names through
 * functions looked up in kernel32. StartHostProgram and MakeLink build on those to run the host's
 * own programs.
 */
#include "win32/test_exact_names.h"

#include <windows.h>

#include <chrono>

#include "platform/process_start.h"
#include "test_util.h"

namespace testutil {

namespace {

std::wstring Exact(const std::string& Path) {
    // A path already in this form is kept as it is, so an exact path passed in again gets no
    // second prefix. Each char is widened on its own.
    std::string exact = Path.rfind("\\\\?\\", 0) == 0 ? Path : "\\\\?\\" + Path;
    return std::wstring(exact.begin(), exact.end());
}

}  // namespace

bool MakeFolderExactly(const std::string& Path) { return CreateDirectoryW(Exact(Path).c_str(), nullptr) != 0; }

bool MakeFileExactly(const std::string& Path, const std::string& Bytes) {
    // CREATE_NEW fails on an existing name, so a test never writes into a file made earlier.
    HANDLE h = CreateFileW(Exact(Path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write counts as a failure, as does a failed call.
    bool ok = WriteFile(h, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr) && written == Bytes.size();
    CloseHandle(h);
    return ok;
}

bool ExistsExactly(const std::string& Path) { return GetFileAttributesW(Exact(Path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveContentsExactly(const std::string& Folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((Exact(Folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string path = Folder + "\\" + std::string(name.begin(), name.end());
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A folder's contents go first, since a folder with anything in it cannot be removed. A
        // reparse point is removed itself and not entered, so its target is left alone.
        if (folder && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) RemoveContentsExactly(path);
        if (folder) {
            RemoveDirectoryW(Exact(path).c_str());
        } else {
            DeleteFileW(Exact(path).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::string HostFileName(const std::string& Name) {
    using TUnixName = char*(CDECL*)(const WCHAR*);
    // Looked up at run time, so where kernel32 does not export the function the result is empty.
    auto unixName = reinterpret_cast<TUnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return std::string();
    std::wstring wide(Name.begin(), Name.end());
    char* host = unixName(wide.c_str());
    if (!host) return std::string();
    std::string result(host);
    // The name comes back on the process heap and is freed once copied.
    HeapFree(GetProcessHeap(), 0, host);
    return result;
}

std::string WineFileName(const std::string& HostPath) {
    using TDosName = WCHAR*(CDECL*)(const char*);
    auto dosName = reinterpret_cast<TDosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (!dosName) return std::string();
    WCHAR* dos = dosName(HostPath.c_str());
    if (!dos) return std::string();
    std::string result;
    for (const WCHAR* c = dos; *c; ++c) result += static_cast<char>(*c);
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

bool StartHostProgram(const std::string& HostProgram, const std::vector<std::string>& Arguments) {
    const std::string program = WineFileName(HostProgram);
    if (program.empty()) return false;
    TProcessStart start;
    start.CommandLine = "\"" + program + "\"";
    for (const std::string& argument : Arguments) start.CommandLine += " \"" + argument + "\"";
    std::string error;
    // The process is not waited for, and only an error in starting it counts.
    StartProcess(start, error);
    return error.empty();
}

bool MakeLink(const std::string& Link, const std::string& Target, bool Folder) {
    DWORD flags = (Folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged create
    auto exists = [&Link] { return GetFileAttributesA(Link.c_str()) != INVALID_FILE_ATTRIBUTES; };
    if (CreateSymbolicLinkA(Link.c_str(), Target.c_str(), flags) && exists()) return true;
    const std::string hostTarget = HostFileName(Target), hostLink = HostFileName(Link);
    // Falls back to the host's ln when the system call fails or answers success with no link
    // there.
    if (hostTarget.empty() || hostLink.empty() || !StartHostProgram("/bin/ln", {"-s", hostTarget, hostLink})) {
        return false;
    }
    // ln runs on its own, so success means the link appears within five seconds.
    return WaitUntil(exists, std::chrono::seconds(5));
}

}  // namespace testutil
