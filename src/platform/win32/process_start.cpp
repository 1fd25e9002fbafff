#include "platform/process_start.h"

#include <windows.h>

#include <algorithm>
#include <vector>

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

TProcess StartProcess(const TProcessStart& Start, std::string& Error) {
    TProcess started;
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> commandLine(Start.CommandLine.begin(), Start.CommandLine.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = Start.ShowWindow;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    // An empty directory text makes CreateProcessA fail (ERROR_DIRECTORY), so a bare
    // program name could never start; without a folder part the service's own is kept.
    const char* directory = Start.WorkingDirectory.empty() ? nullptr : Start.WorkingDirectory.c_str();
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, nullptr, directory, &startup, &process)) {
        Error = ServiceSystemMessage(GetLastError());
        return started;
    }
    CloseHandle(process.hThread);
    started.FId = process.dwProcessId;
    started.FHandle = reinterpret_cast<std::intptr_t>(process.hProcess);
    return started;
}

unsigned long StartProcess(const TProcessStart& Start) {
    std::string error;
    return StartProcess(Start, error).Id();
}
