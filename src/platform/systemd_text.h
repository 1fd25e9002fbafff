#pragma once
// The texts the Linux service host exchanges with systemd: the unit file, the answers of
// "systemctl show", the readiness messages and the notification socket's address. Kept
// apart from the backend so that every choice in them is plain, testable code.

#include <cstdint>
#include <map>
#include <string>

#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "platform/service_states.h"

// File name of the unit that holds the service ServiceName.
std::string SystemdUnitFileName(const std::string& ServiceName);

// One word of an ExecStart line, in double quotes, that systemd reads back as exactly
// Word: quotes and backslashes escaped, "%" and "$" doubled so that no specifier or
// variable is expanded, control characters and bytes above 127 as \xNN.
std::string SystemdQuoteWord(const std::string& Word);

// The unit file for the service: Type=notify, ExecStart the quoted program path,
// ExecReload sending SIGHUP, Description the display name, WantedBy=multi-user.target when
// it starts with the system. KillMode=process, so the programs the service started outlive
// its stop as they do on Windows; TimeoutStopSec from the definition; with
// RestartAfterCrash, Restart=on-failure a few seconds later, except after a start the
// service refused (exit status 1), which a restart would only repeat.
std::string SystemdUnitText(const TServiceEntryDefinition& Definition);

// True when UnitText (a unit file's content) starts exactly ExecutablePath: a unit an
// earlier build of this same program wrote, which an install may bring up to date.
bool SystemdUnitRunsProgram(const std::string& UnitText, const std::string& ExecutablePath);

// "Key=Value" lines as "systemctl show" prints them.
std::map<std::string, std::string> ParseSystemctlShow(const std::string& Output);

// The service state (stopped, start pending, stop pending, running) for systemd's
// LoadState, ActiveState and SubState; csUnknown when the unit is unknown or the state is
// not one of these.
TCurrentStatus ServiceStateFromSystemd(const std::string& LoadState, const std::string& ActiveState,
                                 const std::string& SubState);

// What to tell systemd when the service enters State; empty when systemd has no such state.
std::string SystemdNotifyText(TCurrentStatus State);

// The text after "STATUS=" for what the service is doing, one line that "systemctl status"
// shows: the folders watched, the changes queued, set aside and waiting for programs, when
// the last change was finished with, and the first few folders not watched now.
std::string SystemdStatusText(const TServiceStatus& Status);

// The sun_path bytes for NOTIFY_SOCKET's value: a path, or for "@name" the abstract name
// with its leading zero byte. False for an empty value, another address family, or a name
// longer than an AF_UNIX address holds (MaxLength bytes).
bool NotifySocketPath(const std::string& Value, size_t MaxLength, std::string& PathBytes);
