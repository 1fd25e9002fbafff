/*
 * Reports to the argument-recording helper what Windows knows of its start: its own path, the raw
 * command line, the working folder, the startup show value, whether it has a console, and the
 * arguments as the shell's parser cuts them. Each function reads the process's state directly.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

std::string OwnExecutablePath(const char*) {
    std::vector<char> buffer(32768);
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::string(buffer.data(), n);
}

std::string RawCommandLine() { return GetCommandLineA(); }

std::string WorkingDirectory() {
    std::vector<char> buffer(32768);
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    return std::string(buffer.data(), n);
}

int StartupShowWindow() {
    STARTUPINFOA info;
    GetStartupInfoA(&info);
    // wShowWindow counts only when STARTF_USESHOWWINDOW is set, and -1 otherwise, as RecordedStart
    // expects.
    return (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : -1;
}

// 1 when the program has a console, 0 when it has none: only then can it open the
// console's screen buffer ("CONOUT$").
int HasConsole() {
    HANDLE screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(screen);
    return 1;
}

std::vector<std::string> ShellArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list == nullptr) return arguments;
    // Starts at 1 to leave the program name out. Each argument is converted in the ANSI code page,
    // and resize drops the terminator that the -1 length counts.
    for (int i = 1; i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_ACP, 0, list[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
        WideCharToMultiByte(CP_ACP, 0, list[i], -1, text.data(), bytes, nullptr, nullptr);
        text.resize(text.size() - 1);
        arguments.push_back(text);
    }
    LocalFree(list);
    return arguments;
}
