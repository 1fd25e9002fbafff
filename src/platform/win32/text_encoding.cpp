#include "platform/text_encoding.h"

#include <windows.h>

#include "platform/win32/code_page_text.h"

namespace {

const wchar_t* Wide(const std::u16string& Text) { return reinterpret_cast<const wchar_t*>(Text.data()); }

// Bytes to UTF-16 in CodePage; with Strict, bytes that are no character of it fail.
bool ToWide(unsigned CodePage, const std::string& Text, bool Strict, std::u16string& Out) {
    Out.clear();
    if (Text.empty()) return true;
    const DWORD flags = Strict ? MB_ERR_INVALID_CHARS : 0;
    const int length = static_cast<int>(Text.size());
    int n = MultiByteToWideChar(CodePage, flags, Text.data(), length, nullptr, 0);
    if (n <= 0) return false;
    Out.assign(static_cast<size_t>(n), u'\0');
    if (MultiByteToWideChar(CodePage, flags, Text.data(), length, reinterpret_cast<wchar_t*>(Out.data()), n) != n) {
        Out.clear();
        return false;
    }
    return true;
}

// UTF-16 to bytes in CodePage without best-fit look-alikes; UsedDefault tells whether a
// character had to become the default one.
bool ToBytes(unsigned CodePage, const std::u16string& Text, std::string& Out, bool& UsedDefault) {
    Out.clear();
    UsedDefault = false;
    if (Text.empty()) return true;
    const int length = static_cast<int>(Text.size());
    // UTF-8 knows no best fit and takes no default character; invalid UTF-16 (a lone
    // surrogate) fails there instead of becoming U+FFFD.
    const bool utf8 = CodePage == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* defaultedOut = utf8 ? nullptr : &defaulted;
    int n = WideCharToMultiByte(CodePage, flags, Wide(Text), length, nullptr, 0, nullptr, defaultedOut);
    if (n <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        // A few code pages (the ISO-2022 and ISCII ones) take no flags; the way back
        // below still tells whether the text survived.
        flags = 0;
        defaultedOut = nullptr;
        n = WideCharToMultiByte(CodePage, flags, Wide(Text), length, nullptr, 0, nullptr, nullptr);
    }
    if (n <= 0) return false;
    Out.assign(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(CodePage, flags, Wide(Text), length, Out.data(), n, nullptr, defaultedOut) != n) {
        Out.clear();
        return false;
    }
    UsedDefault = defaulted != FALSE;
    return true;
}

}  // namespace

bool WideToCodePageExact(unsigned CodePage, const std::u16string& Text, std::string& Out) {
    bool usedDefault = false;
    std::u16string back;
    // Converted back, the bytes must give the very text: that rules out every mapping of
    // two characters onto one, whatever the code page does.
    if (ToBytes(CodePage, Text, Out, usedDefault) && !usedDefault && ToWide(CodePage, Out, true, back) && back == Text)
        return true;
    Out.clear();
    return false;
}

bool CodePageToWideExact(unsigned CodePage, const std::string& Text, std::u16string& Out) {
    return ToWide(CodePage, Text, true, Out);
}

bool WideToSystemExact(const std::u16string& Text, std::string& Out) { return WideToCodePageExact(GetACP(), Text, Out); }

bool SystemToWideExact(const std::string& Text, std::u16string& Out) { return CodePageToWideExact(GetACP(), Text, Out); }

std::string WideToSystem(const std::u16string& Text) {
    if (Text.empty()) return std::string();
    // Without best fit: what the code page lacks becomes its default character (U+FFFD
    // in UTF-8), never a look-alike.
    const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length = static_cast<int>(Text.size());
    int n = WideCharToMultiByte(CP_ACP, flags, Wide(Text), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, flags, Wide(Text), length, out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string SystemToWide(const std::string& Text) {
    std::u16string out;
    ToWide(CP_ACP, Text, false, out);
    return out;
}
