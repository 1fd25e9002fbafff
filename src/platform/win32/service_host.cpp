/*
 * Connects the program to the Windows service control manager and to console control events.
 * RunServiceDispatcher stores the name and entry at file scope and blocks in the dispatcher, which
 * calls ServiceMainProc. Status reports are dropped until RegisterServiceControlHandler has stored
 * a status handle. Control codes and console events come in on other threads, so their handlers
 * are held in atomics.
 */
#include "platform/service_host.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/service_system_message.h"

namespace {

// Kept at file scope because the dispatch table points into this string's buffer for as long as
// StartServiceCtrlDispatcherA runs.
std::string serviceName;
TServiceEntryProc serviceEntry = nullptr;
std::atomic<TServiceControlProc> controlProc{nullptr};
std::atomic<SERVICE_STATUS_HANDLE> statusHandle{nullptr};
std::atomic<TServiceControlProc> consoleControl{nullptr};

VOID WINAPI ServiceMainProc(DWORD, LPSTR*) {
    try {
        serviceEntry();
    } catch (...) {
        // The entry reports its own failures; nothing may escape into the dispatcher.
    }
}

VOID WINAPI ControlProc(DWORD ControlCode) {
    TServiceControlProc handler = controlProc.load();
    if (handler) handler(ControlCode);
}

BOOL WINAPI ConsoleProc(DWORD) {
    TServiceControlProc handler = consoleControl.load();
    if (!handler) return FALSE;
    // Every console event, whatever its kind, is passed on as ctlStop; returning TRUE tells the
    // system the event was handled.
    handler(ctlStop);
    return TRUE;
}

}  // namespace

bool RunServiceDispatcher(const std::string& ServiceName, TServiceEntryProc Entry, std::string& ErrorText) {
    serviceName = ServiceName;
    serviceEntry = Entry;
    SERVICE_TABLE_ENTRYA table[2] = {{serviceName.data(), ServiceMainProc}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        ErrorText = ServiceSystemMessage(GetLastError());
        return false;
    }
    return true;
}

bool RegisterServiceControlHandler(const std::string& ServiceName, TServiceControlProc Handler) {
    controlProc.store(Handler);
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(ServiceName.c_str(), ControlProc);
    statusHandle.store(handle);
    return handle != nullptr;
}

void ReportServiceStatus(const TServiceStatusReport& Report) {
    SERVICE_STATUS_HANDLE handle = statusHandle.load();
    if (!handle) return;
    SERVICE_STATUS status {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = Report.State;
    if (Report.AcceptStop) status.dwControlsAccepted |= SERVICE_ACCEPT_STOP;
    if (Report.AcceptPauseContinue) status.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    if (Report.AcceptShutdown) status.dwControlsAccepted |= SERVICE_ACCEPT_SHUTDOWN;
    if (Report.AcceptParamChange) status.dwControlsAccepted |= SERVICE_ACCEPT_PARAMCHANGE;
    if (Report.Failed) {
        // With ERROR_SERVICE_SPECIFIC_ERROR the manager reads dwServiceSpecificExitCode instead,
        // here always 1.
        status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.dwServiceSpecificExitCode = 1;
    }
    status.dwCheckPoint = Report.CheckPoint;
    status.dwWaitHint = Report.WaitHintMs;
    SetServiceStatus(handle, &status);
}

bool ReportServiceWorkStatus(const TServiceStatus&) { return true; }

void InstallConsoleControlHandler(TServiceControlProc Handler) {
    consoleControl.store(Handler);
    SetConsoleCtrlHandler(ConsoleProc, TRUE);
}

void RemoveConsoleControlHandler() {
    SetConsoleCtrlHandler(ConsoleProc, FALSE);
    consoleControl.store(nullptr);
}
