#pragma once
// The system's event log: the Windows event log, syslog on Linux. Used for what an
// administrator must learn about without watching the service: errors and lost work.

#include <cstdint>
#include <functional>
#include <string>

enum class TEventLogKind { elError, elWarning, elInformation };

// What an entry is about. With its kind it chooses the entry's event ID, by which Event
// Viewer can filter; the text stays the entry's own.
enum class TEventLogCategory { ecStart = 1, ecStop = 2, ecSettings = 3, ecWatching = 4, ecHandling = 5 };

// The ID of the message an entry of Kind and Category uses in the program's message table
// (event_messages.mc): the event ID that Event Viewer shows, 100 times the kind (1
// information, 2 warning, 3 error) plus the category, with the kind's severity in the top
// two bits, as the message compiler numbers it.
std::uint32_t EventLogMessageId(TEventLogKind Kind, TEventLogCategory Category);

// Registers the program at ExecutablePath as the message file of the event source Source,
// for all three kinds of entry, so the event viewer shows each entry's text under its ID.
// False with the system's reason in ErrorText. Where the log has no message files
// (syslog) there is nothing to register.
bool InstallEventLogSource(const std::string& Source, const std::string& ExecutablePath, std::string& ErrorText);
// Removes what InstallEventLogSource registered; a source that is not there is no failure.
bool RemoveEventLogSource(const std::string& Source, std::string& ErrorText);

// Writes one entry of Kind about Category under Source, and with the console echo on also
// one line "Kind: Message" on standard error. Never raises; a log that cannot be written
// is ignored.
void WriteEventLog(TEventLogKind Kind, TEventLogCategory Category, const std::string& Source,
                   const std::string& Message);

// Where WriteEventLog sends what it is given. Everything the service reports, whichever
// part reports it, goes through WriteEventLog: so a test that wants to see what was
// reported sets one sink (tests/support/test_event_log.h) and sees all of it, in place of
// the system's log.
using TEventLogSink = std::function<void(TEventLogKind Kind, TEventLogCategory Category, const std::string& Source,
                                         const std::string& Message)>;
// Sends every entry written from now on to Sink; an empty Sink sends them to the system's
// log again.
void SetEventLogSink(TEventLogSink Sink);

// The system's part of WriteEventLog: the Windows event log, under the event ID of Kind
// and Category; or syslog, whose entries are their text alone.
void WriteSystemEventLog(TEventLogKind Kind, TEventLogCategory Category, const std::string& Source,
                         const std::string& Message);

// In a console run the user watches the console, not the event log (and a machine without
// a syslog daemon keeps nothing): every entry is then shown on standard error too.
void SetEventLogConsoleEcho(bool On);

// "Error", "Warning" or "Information".
const char* EventLogKindName(TEventLogKind Kind);
