#include "platform/process_start.h"

#include <windows.h>

#include <vector>

unsigned long StartProcess(const TProcessStart& Start) {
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
        return 0;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return process.dwProcessId;
}
