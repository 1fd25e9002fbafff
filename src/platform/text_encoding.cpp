/*
 * Renders UTF-16 text for messages, converting each character or surrogate pair on its own, so
 * that one character that cannot be converted costs only itself.
 */
#include "platform/text_encoding.h"

#include <cstdio>

namespace {
bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }
}  // namespace

std::string ShownName(const std::u16string& Text) {
    std::string shown;
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t units = IsHighSurrogate(Text[i]) && i + 1 < Text.size() && IsLowSurrogate(Text[i + 1]) ? 2 : 1;
        const std::u16string piece = Text.substr(i, units);
        std::string converted;
        if (WideToSystemExact(piece, converted)) {
            shown += converted;
        } else {
            // Example: the pair D83D DE00 gives 0x1F600, shown as <U+1F600>. An unpaired surrogate
            // is taken as one unit and, if it fails, shows its own number.
            char32_t code = units == 2 ? 0x10000 + ((piece[0] - 0xD800) << 10) + (piece[1] - 0xDC00) : piece[0];
            char stand[16];
            std::snprintf(stand, sizeof stand, "<U+%04X>", static_cast<unsigned>(code));
            shown += stand;
        }
        i += units;
    }
    return shown;
}
