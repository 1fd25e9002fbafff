/*
 * Wraps the Windows service control manager calls behind TServiceHandle, which owns an SC_HANDLE
 * through a heap-allocated TServiceHandleData and closes it on destruction or move-assignment.
 * Each failing system call records GetLastError in a thread-local value, which LastServiceError
 * and LastServiceErrorText read back. A manager handle from OpenServiceManager is needed to open
 * or create an entry. An invalid handle makes an operation fail without any system call, leaving
 * the recorded error as it was.
 */
#include "platform/service_manager.h"

#include <windows.h>

#include "platform/text_encoding.h"
#include "platform/win32/service_system_message.h"

struct TServiceHandleData {
    SC_HANDLE Handle = nullptr;
};

namespace {

// Only failures write it, so it holds this thread's last failure, not the outcome of the latest
// call.
thread_local DWORD lastError = 0;

TServiceHandle Wrap(SC_HANDLE Handle) {
    if (!Handle) {
        lastError = GetLastError();
        return TServiceHandle();
    }
    return TServiceHandle(new TServiceHandleData{Handle});
}

bool Check(BOOL Result) {
    if (!Result) lastError = GetLastError();
    return Result != FALSE;
}

}  // namespace

TServiceHandle::~TServiceHandle() {
    if (FData) CloseServiceHandle(FData->Handle);
    delete FData;
}

TServiceHandle& TServiceHandle::operator=(TServiceHandle&& Other) noexcept {
    if (this != &Other) {
        // The handle held before is closed first, so assigning over a live handle does not leak
        // it; self-assignment is skipped because it would close the very handle being kept.
        if (FData) CloseServiceHandle(FData->Handle);
        delete FData;
        FData = Other.FData;
        Other.FData = nullptr;
    }
    return *this;
}

TServiceHandle OpenServiceManager(const std::string& MachineName, uint32_t DesiredAccess) {
    // An empty machine name passes null, which means the local machine; the null database name
    // opens the active services database.
    return Wrap(OpenSCManagerA(MachineName.empty() ? nullptr : MachineName.c_str(), nullptr, DesiredAccess));
}

TServiceHandle OpenServiceEntry(const TServiceHandle& Manager, const std::string& ServiceName, uint32_t DesiredAccess) {
    if (!Manager.Valid()) return TServiceHandle();
    return Wrap(OpenServiceA(Manager.Data()->Handle, ServiceName.c_str(), DesiredAccess));
}

bool QueryServiceCurrentState(const TServiceHandle& Service, TCurrentStatus& State) {
    if (!Service.Valid()) return false;
    SERVICE_STATUS status {};
    if (!Check(QueryServiceStatus(Service.Data()->Handle, &status))) return false;
    State = static_cast<TCurrentStatus>(status.dwCurrentState);
    return true;
}

bool StartServiceEntry(const TServiceHandle& Service) {
    return Service.Valid() && Check(StartServiceA(Service.Data()->Handle, 0, nullptr));
}

bool ControlServiceEntry(const TServiceHandle& Service, TServiceControl ControlCode) {
    if (!Service.Valid()) return false;
    SERVICE_STATUS status {};
    return Check(ControlService(Service.Data()->Handle, ControlCode, &status));
}

TServiceHandle CreateServiceEntry(const TServiceHandle& Manager, const TServiceEntryDefinition& Definition) {
    if (!Manager.Valid()) return TServiceHandle();
    // The program path in quotes, so that a blank in it cannot make another program run;
    // handed over in UTF-16, converted exactly, so that the entry names this very program
    // whatever its folder is called ("Папка").
    std::u16string name, displayName, commandLine;
    if (!SystemToWideExact(Definition.Name, name) || !SystemToWideExact(Definition.DisplayName, displayName) ||
        !SystemToWideExact("\"" + Definition.ExecutablePath + "\"", commandLine)) {
        // Set by hand because no system call failed: a name, display name or path could not be
        // converted exactly from the code page.
        lastError = ERROR_NO_UNICODE_TRANSLATION;
        return TServiceHandle();
    }
    DWORD startType = Definition.StartType == TServiceStartType::stAuto ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
    TServiceHandle service = Wrap(CreateServiceW(
        Manager.Data()->Handle, reinterpret_cast<const wchar_t*>(name.c_str()),
        reinterpret_cast<const wchar_t*>(displayName.c_str()), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
        SERVICE_ERROR_NORMAL, reinterpret_cast<const wchar_t*>(commandLine.c_str()), nullptr, nullptr, nullptr, nullptr,
        nullptr));
    if (service.Valid() && Definition.RestartAfterCrash) {
        // Restarted 5 s after every crash or kill (the last action stands for every later
        // failure), with the failure count forgotten after a day.
        SC_ACTION restart {SC_ACTION_RESTART, 5000};
        SERVICE_FAILURE_ACTIONSA actions {};
        // In seconds: 86,400, so the failure count goes back to zero after a day without a
        // failure.
        actions.dwResetPeriod = 24 * 60 * 60;
        actions.cActions = 1;
        actions.lpsaActions = &restart;
        if (!Check(ChangeServiceConfig2A(service.Data()->Handle, SERVICE_CONFIG_FAILURE_ACTIONS, &actions))) {
            // An entry that would not come back after a crash is not installed.
            DWORD reason = lastError;
            // The entry is only marked for deletion; it is removed once the last handle closes,
            // which happens here when service goes out of scope on return.
            DeleteService(service.Data()->Handle);
            lastError = reason;
            return TServiceHandle();
        }
    }
    return service;
}

bool DeleteServiceEntry(const TServiceHandle& Service) {
    return Service.Valid() && Check(DeleteService(Service.Data()->Handle));
}

uint32_t LastServiceError() { return lastError; }
std::string LastServiceErrorText() { return ServiceSystemMessage(lastError); }
