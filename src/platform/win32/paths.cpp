#include "platform/paths.h"

#include <windows.h>

#include <string_view>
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

namespace {

char16_t UpperAscii16(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - u'a' + u'A') : C; }

bool SameDeviceName(std::u16string_view Base, std::u16string_view Device) {
    if (Base.size() != Device.size()) return false;
    for (std::size_t i = 0; i < Base.size(); ++i) {
        if (UpperAscii16(Base[i]) != Device[i]) return false;
    }
    return true;
}

// The digit of a COM or LPT port as Windows counts it: 0 to 9, and the superscripts one,
// two and three, which Windows folds onto 1, 2 and 3.
bool IsPortDigit(char16_t C) { return (C >= u'0' && C <= u'9') || C == u'\u00B9' || C == u'\u00B2' || C == u'\u00B3'; }

// Windows looks for a device in the part before its first dot, blanks at its end dropped,
// so "nul", "NUL.txt" and "Nul .tar.gz" all open the null device.
bool IsDeviceName(std::u16string_view Part) {
    std::u16string_view base = Part.substr(0, Part.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
    for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
        if (SameDeviceName(base, device)) return true;
    }
    return base.size() == 4 && (SameDeviceName(base.substr(0, 3), u"COM") || SameDeviceName(base.substr(0, 3), u"LPT")) &&
           IsPortDigit(base[3]);
}

std::string PartReason(std::u16string_view Part) {
    if (Part.empty() || Part == u"." || Part == u"..") return std::string();
    for (char16_t c : Part) {
        if (c < 0x20) return "it holds a control character, which Windows does not allow in a name";
        if (std::u16string_view(u"<>:\"/|?*").find(c) != std::u16string_view::npos) {
            return std::string("it holds the character '") + static_cast<char>(c) +
                   "', which Windows does not allow in a name";
        }
    }
    const std::string text = "\"" + WideToSystem(std::u16string(Part)) + "\"";
    if (Part.back() == u'.') return text + " ends with a dot, which Windows drops from a name";
    if (Part.back() == u' ') return text + " ends with a blank, which Windows drops from a name";
    if (IsDeviceName(Part)) return "Windows takes " + text + " for a device";
    return std::string();
}

}  // namespace

// Read on the UTF-16 form: under a double-byte code page the second byte of a character
// may have the code of "\" or "|" without being one.
std::string UnopenableNameReason(const std::string& RelativeName) {
    const std::u16string wide = SystemToWide(RelativeName);
    std::u16string_view rest = wide;
    for (;;) {
        const std::size_t end = rest.find(u'\\');
        std::string reason = PartReason(rest.substr(0, end));
        if (!reason.empty() || end == std::u16string_view::npos) return reason;
        rest.remove_prefix(end + 1);
    }
}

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
