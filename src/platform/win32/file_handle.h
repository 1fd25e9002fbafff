#pragma once
// An owned handle of a file or folder, and the one way the service's own opens of items
// below a watched folder are made.

#include <windows.h>

#include <memory>
#include <string>

struct TFileHandleCloser {
    void operator()(HANDLE Handle) const {
        if (Handle && Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
    }
};
// Empty, never INVALID_HANDLE_VALUE, when nothing was opened.
using TFileHandle = std::unique_ptr<void, TFileHandleCloser>;

// FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction as itself, never its target;
// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
constexpr DWORD OpenAsItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the existing item Name (a wide name, as LongPathForm gives it); empty on failure,
// with GetLastError() telling why.
TFileHandle OpenExistingItem(const std::wstring& Name, DWORD Access, DWORD Share, DWORD Flags);
