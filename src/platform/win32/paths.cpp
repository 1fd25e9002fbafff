#include "platform/paths.h"

#include <windows.h>

#include <vector>

#include "platform/text_encoding.h"

char PathDelimiter() { return '\\'; }

bool IsPathDelimiter(char C) { return C == '\\' || C == ':'; }

namespace {
bool IsSeparator(char C) { return C == '\\' || C == '/'; }
bool IsDriveLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
}  // namespace

// "\\x" covers UNC names and the "\\?\" and "\\.\" forms. "\x" (the current drive's
// root) and "C:x" (the current folder of drive C) depend on the process's state, so they
// are not full.
bool IsFullPath(const std::string& Path) {
    if (Path.size() >= 3 && IsDriveLetter(Path[0]) && Path[1] == ':' && IsSeparator(Path[2])) return true;
    return Path.size() >= 3 && IsSeparator(Path[0]) && IsSeparator(Path[1]) && !IsSeparator(Path[2]);
}

bool FileNamesCaseSensitive() { return false; }

// Asked for in UTF-16, as the system holds it, and carried over only when exact: a path
// the 8-bit text cannot hold gives no name rather than a look-alike of another folder.
std::string ExecutableFileName() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) {
            std::string name;
            const std::u16string wide(reinterpret_cast<const char16_t*>(buffer.data()), n);
            if (!WideToSystemExact(wide, name)) return std::string();
            return name;
        }
        buffer.resize(buffer.size() * 2);
    }
}
