#pragma once
// The system's event log: the Windows event log, syslog on Linux. Used for what an
// administrator must learn about without watching the service: errors and lost work.

#include <string>

enum class TEventLogKind { elError, elWarning, elInformation };

// Writes one entry under Source, and with the console echo on also one line "Kind:
// Message" on standard error. Never raises; a log that cannot be written is ignored.
void WriteEventLog(TEventLogKind Kind, const std::string& Source, const std::string& Message);

// The system's part of WriteEventLog: the Windows event log, or syslog.
void WriteSystemEventLog(TEventLogKind Kind, const std::string& Source, const std::string& Message);

// In a console run the user watches the console, not the event log (and a machine without
// a syslog daemon keeps nothing): every entry is then shown on standard error too.
void SetEventLogConsoleEcho(bool On);

// "Error", "Warning" or "Information".
const char* EventLogKindName(TEventLogKind Kind);
