#include "platform/event_log.h"

#include <syslog.h>

#include <mutex>

// syslog keeps no event IDs: the category goes nowhere, the text is the entry.
void WriteSystemEventLog(TEventLogKind Kind, TEventLogCategory, const std::string& Source, const std::string& Message) {
    // openlog keeps a pointer to the ident, so it must outlive the call; entries from
    // several threads are serialised so that each one carries its own source.
    static std::mutex lock;
    static std::string ident;
    std::lock_guard<std::mutex> guard(lock);
    ident = Source;
    int priority = Kind == TEventLogKind::elError     ? LOG_ERR
                   : Kind == TEventLogKind::elWarning ? LOG_WARNING
                                                      : LOG_INFO;
    openlog(ident.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    syslog(priority, "%s", Message.c_str());
    closelog();
}

// syslog has no message files: its entries carry their text.
bool InstallEventLogSource(const std::string&, const std::string&, std::string& ErrorText) {
    ErrorText.clear();
    return true;
}

bool RemoveEventLogSource(const std::string&, std::string& ErrorText) {
    ErrorText.clear();
    return true;
}
