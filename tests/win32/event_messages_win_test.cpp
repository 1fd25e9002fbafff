// The message table the program carries: Event Viewer formats an entry's event ID from it
// with the entry's text as the one insert, and must show exactly that text.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "framework/application.h"
#include "platform/event_log.h"

namespace {

// The message Id of Module formatted with Text as its insert; false when there is none.
bool FormatFromModule(HMODULE Module, DWORD Id, const std::string& Text, std::string& Formatted) {
    char* buffer = nullptr;
    const char* inserts[1] = {Text.c_str()};
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, Module, Id, 0,
        reinterpret_cast<char*>(&buffer), 0, reinterpret_cast<va_list*>(const_cast<char**>(inserts)));
    if (n == 0 || !buffer) return false;
    Formatted.assign(buffer, n);
    LocalFree(buffer);
    return true;
}

TEST(EventMessages, TheProgramFormatsEachIdAsTheEntrysOwnText) {
    const std::string program = ApplicationDirectory() + "..\\veltraneservice.exe";
    HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << program << ": " << GetLastError();
    const std::string text = "Watching of \"C:\\In 100%\" resumed.";
    const TEventLogKind kinds[] = {TEventLogKind::elError, TEventLogKind::elWarning, TEventLogKind::elInformation};
    for (TEventLogKind kind : kinds) {
        for (int category = 1; category <= 5; ++category) {
            const DWORD id = EventLogMessageId(kind, static_cast<TEventLogCategory>(category));
            std::string formatted;
            EXPECT_TRUE(FormatFromModule(module, id, text, formatted)) << std::hex << id;
            EXPECT_EQ(formatted, text) << std::hex << id;
        }
    }
    // An ID of no entry has no message: the table holds the fifteen and no catch-all.
    std::string formatted;
    EXPECT_FALSE(FormatFromModule(module, 0, text, formatted));
    EXPECT_FALSE(FormatFromModule(module, EventLogMessageId(TEventLogKind::elError, TEventLogCategory::ecHandling) + 1,
                                  text, formatted));
    FreeLibrary(module);
}

}  // namespace
