#include "platform/process_start.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/text_encoding.h"
#include "platform/win32/service_system_message.h"

void TProcess::Release() {
    // Closing the handle leaves the process running on its own.
    if (FHandle != -1) CloseHandle(reinterpret_cast<HANDLE>(FHandle));
    FId = 0;
    FHandle = -1;
    FEnd = TProcessEnd();
}

TProcessEnd TProcess::WaitForEnd(std::chrono::milliseconds Timeout) {
    if (FHandle == -1 || FEnd.State != TProcessEnd::psRunning) return FEnd;
    HANDLE process = reinterpret_cast<HANDLE>(FHandle);
    DWORD wait = static_cast<DWORD>(std::clamp<long long>(Timeout.count(), 0, INFINITE - 1));
    if (WaitForSingleObject(process, wait) != WAIT_OBJECT_0) return FEnd;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    FEnd.State = TProcessEnd::psExited;
    FEnd.Code = static_cast<long>(code);
    return FEnd;
}

namespace {

// The command processor of the system folder, by its full name.
bool CommandProcessorPath(std::u16string& Path) {
    std::vector<wchar_t> folder(MAX_PATH);
    UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n >= folder.size()) {
        folder.resize(n + 1);
        n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    if (n == 0 || n >= folder.size()) return false;
    Path.assign(reinterpret_cast<const char16_t*>(folder.data()), n);
    if (Path.back() != u'\\') Path += u'\\';
    Path += u"cmd.exe";
    return true;
}

wchar_t* Wide(std::u16string& Text) { return reinterpret_cast<wchar_t*>(Text.data()); }

// A start that failed for want of the system's resources of the moment, which a start a
// little later may find again: many programs starting at once (seen under Wine as
// ERROR_INTERNAL_ERROR in a burst of a thousand starts), or a desktop heap used up by
// the consoles of a service's programs.
bool PassingStartFailure(DWORD Error) {
    switch (Error) {
        case ERROR_INTERNAL_ERROR:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_COMMITMENT_LIMIT:
        case ERROR_NOT_ENOUGH_QUOTA:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool BatchArgumentsExpandedTwice() {
    // Wine's cmd.exe stands in for Windows' own there; Wine marks its ntdll with this export.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TProcess StartProcess(const TProcessStart& Start, std::string& Error) {
    TProcess started;
    if (!Start.Refusal.empty()) {
        Error = Start.Refusal;
        return started;
    }
    // Started through the wide call with texts converted exactly: the 8-bit call would
    // put a stand-in character, silently, where a text is not valid in the code page.
    std::u16string commandLine, directory, application;
    if (!SystemToWideExact(Start.CommandLine, commandLine) || !SystemToWideExact(Start.WorkingDirectory, directory)) {
        Error = "the command line or the working folder is not valid in the system's text";
        return started;
    }
    if (Start.ThroughCommandProcessor && !CommandProcessorPath(application)) {
        Error = "the system folder, which holds the command processor (cmd.exe), cannot be found";
        return started;
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = Start.ShowWindow;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    // An empty directory text makes process creation fail (ERROR_DIRECTORY), so a bare
    // program name could never start; without a folder part the service's own is kept.
    // The command line is the process's own copy, which the call may write into.
    const bool ownConsole = Start.Console == TProgramConsole::pcNew || Start.ThroughCommandProcessor;
    // A start that failed for a passing want of resources is tried twice more, a moment
    // apart, before the change is said to have had no program.
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        // The call may write into the command line: each attempt gets it afresh.
        std::u16string line = commandLine;
        if (CreateProcessW(application.empty() ? nullptr : Wide(application), Wide(line), nullptr, nullptr, FALSE,
                           NORMAL_PRIORITY_CLASS | (ownConsole ? CREATE_NEW_CONSOLE : DETACHED_PROCESS), nullptr,
                           directory.empty() ? nullptr : Wide(directory), &startup, &process)) {
            break;
        }
        const DWORD error = GetLastError();
        if (attempt == Attempts || !PassingStartFailure(error)) {
            Error = ServiceSystemMessage(error);
            return started;
        }
        Sleep(200 * attempt);
    }
    CloseHandle(process.hThread);
    started.FId = process.dwProcessId;
    started.FHandle = reinterpret_cast<std::intptr_t>(process.hProcess);
    return started;
}
