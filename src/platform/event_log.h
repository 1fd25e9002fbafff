#pragma once
// The system's event log: the Windows event log, syslog on Linux. Used for what an
// administrator must learn about without watching the service: errors and lost work.

#include <string>

enum class TEventLogKind { elError, elWarning, elInformation };

// Writes one entry under Source. Never raises; a log that cannot be written is ignored.
void WriteEventLog(TEventLogKind Kind, const std::string& Source, const std::string& Message);
