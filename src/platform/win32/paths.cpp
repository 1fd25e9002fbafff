#include "platform/paths.h"

#include <windows.h>

#include <vector>

char PathDelimiter() { return '\\'; }

bool IsPathDelimiter(char C) { return C == '\\' || C == ':'; }

std::string ExecutableFileName() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}
