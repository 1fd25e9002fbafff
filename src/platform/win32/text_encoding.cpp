#include "platform/text_encoding.h"

#include <windows.h>

std::string WideToSystem(const std::u16string& Text) {
    if (Text.empty()) return std::string();
    const wchar_t* src = reinterpret_cast<const wchar_t*>(Text.data());
    int n = WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(Text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string SystemToWide(const std::string& Text) {
    if (Text.empty()) return std::u16string();
    int n = MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}
