/*
 * Opens an existing file or folder, turning CreateFileW's INVALID_HANDLE_VALUE into an empty owned
 * handle.
 */
#include "platform/win32/file_handle.h"

TFileHandle OpenExistingItem(const std::wstring& Name, DWORD Access, DWORD Share, DWORD Flags) {
    HANDLE h = CreateFileW(Name.c_str(), Access, Share, nullptr, OPEN_EXISTING, Flags, nullptr);
    return TFileHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}
