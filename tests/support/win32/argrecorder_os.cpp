#include <windows.h>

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
    return (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : -1;
}
