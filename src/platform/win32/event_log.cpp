#include "platform/event_log.h"

#include <windows.h>

void WriteSystemEventLog(TEventLogKind Kind, const std::string& Source, const std::string& Message) {
    HANDLE source = RegisterEventSourceA(nullptr, Source.c_str());
    if (!source) return;
    WORD type = Kind == TEventLogKind::elError     ? EVENTLOG_ERROR_TYPE
                : Kind == TEventLogKind::elWarning ? EVENTLOG_WARNING_TYPE
                                                   : EVENTLOG_INFORMATION_TYPE;
    const char* strings[1] = {Message.c_str()};
    ReportEventA(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}
