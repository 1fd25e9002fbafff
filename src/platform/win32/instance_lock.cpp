// Windows: the lock file opened with no sharing at all. The system closes the handle when
// the process ends, however it ends; the handle is not inheritable, so the programs the
// service starts never hold it.
#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win32/service_system_message.h"

TInstanceLock::~TInstanceLock() { Release(); }

bool TInstanceLock::Acquire(const std::string& FileName, bool& HeldElsewhere, std::string& ErrorText) {
    Release();
    HeldElsewhere = false;
    HANDLE h = CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        HeldElsewhere = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
        ErrorText = ServiceSystemMessage(e);
        return false;
    }
    FHandle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void TInstanceLock::Release() {
    if (FHandle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(FHandle));
    FHandle = -1;
}
