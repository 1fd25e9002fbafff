/*
 * Writes entries to the Windows Application event log, and registers or removes a named event
 * source in the registry. WriteSystemEventLog opens the source for each call and maps the kind to
 * an event type. It reports the message as the single insertion string under an ID from
 * EventLogMessageId. InstallEventLogSource creates the source's key and points EventMessageFile at
 * the executable, and RemoveEventLogSource deletes that key. Both turn registry failures into text
 * through ServiceSystemMessage.
 */
#include "platform/event_log.h"

#include <windows.h>

#include "platform/win32/service_system_message.h"

namespace {

// The trailing backslash lets a source name be appended directly as the subkey.
const std::string SourcesKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// An open registry key, closed when it goes.
class TRegistryKey {
public:
    TRegistryKey() = default;
    ~TRegistryKey() {
        if (FKey) RegCloseKey(FKey);
    }
    TRegistryKey(const TRegistryKey&) = delete;
    TRegistryKey& operator=(const TRegistryKey&) = delete;
    HKEY* Out() { return &FKey; }
    HKEY Get() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

}  // namespace

void WriteSystemEventLog(TEventLogKind Kind, TEventLogCategory Category, const std::string& Source,
                         const std::string& Message) {
    HANDLE source = RegisterEventSourceA(nullptr, Source.c_str());
    // When the source cannot be opened, the message is dropped without any report.
    if (!source) return;
    // Any kind other than error or warning is logged as information.
    WORD type = Kind == TEventLogKind::elError     ? EVENTLOG_ERROR_TYPE
                : Kind == TEventLogKind::elWarning ? EVENTLOG_WARNING_TYPE
                                                   : EVENTLOG_INFORMATION_TYPE;
    const char* strings[1] = {Message.c_str()};
    // The message of this ID in the program's table is the entry's text alone.
    ReportEventA(source, type, 0, EventLogMessageId(Kind, Category), nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

bool InstallEventLogSource(const std::string& Source, const std::string& ExecutablePath, std::string& ErrorText) {
    ErrorText.clear();
    TRegistryKey key;
    // RegCreateKeyExA also opens an existing key, so installing again overwrites the values
    // instead of failing.
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (SourcesKey + Source).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, key.Out(), nullptr);
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    if (error == ERROR_SUCCESS) {
        error = RegSetValueExA(key.Get(), "EventMessageFile", 0, REG_EXPAND_SZ,
                               reinterpret_cast<const BYTE*>(ExecutablePath.c_str()),
                               static_cast<DWORD>(ExecutablePath.size() + 1));
    }
    if (error == ERROR_SUCCESS) {
        error = RegSetValueExA(key.Get(), "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                               sizeof types);
    }
    // A failure skips the later steps, so error holds the first failing call's code.
    if (error != ERROR_SUCCESS) {
        ErrorText = "The event log source \"" + Source + "\" cannot be registered: " +
                    ServiceSystemMessage(static_cast<DWORD>(error));
        return false;
    }
    return true;
}

bool RemoveEventLogSource(const std::string& Source, std::string& ErrorText) {
    ErrorText.clear();
    LONG error = RegDeleteKeyA(HKEY_LOCAL_MACHINE, (SourcesKey + Source).c_str());
    // An absent key counts as removed, so removing twice still succeeds.
    if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) return true;
    ErrorText = "The event log source \"" + Source + "\" cannot be removed: " +
                ServiceSystemMessage(static_cast<DWORD>(error));
    return false;
}
