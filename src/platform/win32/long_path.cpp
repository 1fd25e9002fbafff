/*
 * Builds the wide "\\?\" form of a path: the 8-bit text is widened, made whole by
 * GetFullPathNameW, then given the local or UNC prefix. LongPathBeneath then appends parts to it
 * unchanged.
 */
#include "platform/win32/long_path.h"

#include <windows.h>

#include "platform/text_encoding.h"

namespace {

// rfind from position 0 can match only at the start, so this is a prefix test.
bool StartsWith(const std::wstring& Text, const wchar_t* Prefix) { return Text.rfind(Prefix, 0) == 0; }

}  // namespace

std::wstring WideText(const std::string& Text) {
    const std::u16string wide = SystemToWide(Text);
    return std::wstring(wide.begin(), wide.end());
}

std::wstring LongPathForm(const std::string& FullPath) {
    const std::wstring path = WideText(FullPath);
    if (path.empty() || StartsWith(path, L"\\\\?\\")) return path;
    // The wide call makes paths of any length whole; the 8-bit one stops at 260.
    std::wstring full(path.size() + MAX_PATH, L'\0');
    // The first buffer holds the path's length plus MAX_PATH. A reply below the buffer's size is
    // the length without the null; a larger one is the size needed, so one resized retry follows.
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (n == 0) return std::wstring();
        if (n < full.size()) {
            full.resize(n);
            if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\\\?\\")) return full;
            if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
            return L"\\\\?\\" + full;
        }
        full.assign(n, L'\0');
    }
    return std::wstring();
}

std::wstring LongPathBeneath(const std::string& Folder, const std::vector<std::string>& Parts) {
    std::wstring path = LongPathForm(Folder);
    if (path.empty()) return path;
    for (const std::string& part : Parts) {
        if (path.back() != L'\\') path += L'\\';
        path += WideText(part);
    }
    return path;
}
