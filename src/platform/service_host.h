#pragma once
// The running side of the service: the connection to the service manager's dispatcher,
// the control handler, the state reports, and the console's stop request.
//
// Windows: StartServiceCtrlDispatcherA, RegisterServiceCtrlHandlerA, SetServiceStatus and
// SetConsoleCtrlHandler. Linux: the process itself is the service that systemd (or a
// terminal) runs; SIGTERM and SIGINT arrive as the stop code, SIGHUP as the parameter
// change code, and the states that systemd knows are sent over NOTIFY_SOCKET.

#include <cstdint>
#include <string>

#include "platform/service_states.h"

using TServiceEntryProc = void (*)();
using TServiceControlProc = void (*)(uint32_t ControlCode);

// Connects to the dispatcher and runs Entry for the service ServiceName on a thread that
// the dispatcher provides; returns when the service has stopped. False, with the
// system's reason in ErrorText, when the connection cannot be made.
bool RunServiceDispatcher(const std::string& ServiceName, TServiceEntryProc Entry, std::string& ErrorText);

// Called from Entry: routes the control codes of ServiceName to Handler from now on.
bool RegisterServiceControlHandler(const std::string& ServiceName, TServiceControlProc Handler);

struct TServiceStatusReport {
    TCurrentStatus State = csUnknown;
    bool AcceptStop = false;
    bool AcceptPauseContinue = false;
    bool AcceptShutdown = false;
    bool AcceptParamChange = false;
    uint32_t CheckPoint = 0;
    uint32_t WaitHintMs = 0;
    bool Failed = false;  // the service stopped because it could not do its work
};
// Tells the service manager the state of the service whose handler was registered last.
void ReportServiceStatus(const TServiceStatusReport& Report);

// Calls Handler (on a thread of the backend's) with the stop code when the user asks the
// console program to end (Ctrl+C or closing the console on Windows, SIGINT or SIGTERM on
// Linux), and on Linux with the parameter change code for SIGHUP.
void InstallConsoleControlHandler(TServiceControlProc Handler);
void RemoveConsoleControlHandler();
