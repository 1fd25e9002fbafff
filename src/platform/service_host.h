#pragma once
// The running side of the service: the connection to the service manager's dispatcher,
// the control handler, the state reports, and the console's stop request.
//
// Windows: StartServiceCtrlDispatcherA, RegisterServiceCtrlHandlerA, SetServiceStatus and
// SetConsoleCtrlHandler. Linux: the process itself is the service that systemd (or a
// terminal) runs; SIGTERM and SIGINT arrive as the stop code, SIGHUP as the parameter
// change code, and the states that systemd knows are sent over NOTIFY_SOCKET.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/local_time.h"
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

// What the running service is doing, as an administrator asking the service manager
// wants to see it without reading the logs.
struct TServiceStatus {
    std::size_t FoldersWatched = 0;
    std::size_t Queued = 0;            // waiting for their turn
    std::size_t SetAside = 0;          // busy files, tested again while the rest goes on
    std::size_t AwaitingPrograms = 0;  // handled up to the delete, which waits for the program
    bool AnyHandled = false;
    TLocalTime LastHandled;  // when the worker last finished with a change
    // The WatcherPath, as written, of every entry not watched at this moment.
    std::vector<std::string> NotWatched;

    bool operator==(const TServiceStatus&) const = default;
};
// Tells the service manager what the service is doing. Linux: STATUS= over NOTIFY_SOCKET,
// which "systemctl status" shows. Windows: nothing; the service control manager has no
// place for such a text (the event log and the daily logs say what happened).
// False when the text could not be given now (the manager's queue is full): send it again.
bool ReportServiceWorkStatus(const TServiceStatus& Status);

// Calls Handler (on a thread of the backend's) with the stop code when the user asks the
// console program to end (Ctrl+C or closing the console on Windows, SIGINT or SIGTERM on
// Linux), and on Linux with the parameter change code for SIGHUP.
void InstallConsoleControlHandler(TServiceControlProc Handler);
void RemoveConsoleControlHandler();
