// Windows: the lock file opened with no sharing at all. The system closes the handle when
// the process ends, however it ends; the handle is not inheritable, so the programs the
// service starts never hold it.
//
// Whoever opens the file first holds it, so the file grants access to the system's own
// account and to administrators alone: it is created so, and an existing one is given
// that access list once it is held, so that no other account can open it to keep the
// service from starting.
#include "platform/instance_lock.h"

#include <windows.h>
#include <aclapi.h>
#include <memory>
#include <sddl.h>

#include "platform/text_encoding.h"
#include "platform/win32/service_system_message.h"

namespace {

// Full access for LocalSystem and the Administrators group, nothing inherited.
constexpr const wchar_t* OwnersOnly = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

struct TLocalFree {
    void operator()(void* Memory) const { LocalFree(Memory); }
};

}  // namespace

TInstanceLock::~TInstanceLock() { Release(); }

bool TInstanceLock::Acquire(const std::string& FileName, bool& HeldElsewhere, std::string& ErrorText) {
    Release();
    HeldElsewhere = false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(OwnersOnly, SDDL_REVISION_1, &descriptor, nullptr)) {
        ErrorText = ServiceSystemMessage(GetLastError());
        return false;
    }
    std::unique_ptr<void, TLocalFree> owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::u16string wide = SystemToWide(FileName);
    std::wstring name(wide.begin(), wide.end());
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0, &attributes, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        HeldElsewhere = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
        ErrorText = ServiceSystemMessage(e);
        return false;
    }
    // A file that was there already keeps the access list it had: it gets ours now.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        if (GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted)) {
            SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr);
        }
    }
    FHandle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void TInstanceLock::Release() {
    if (FHandle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(FHandle));
    FHandle = -1;
}
