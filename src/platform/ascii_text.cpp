/*
 * Folds the case of ASCII letters only, compares and trims texts by those rules, and escapes names
 * for the logs; every other byte, each byte of a multi-byte character included, passes through
 * unchanged.
 */
#include "platform/ascii_text.h"

#include <cstdio>

char UpperAscii(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

std::string UpperAscii(std::string_view Text) {
    std::string upper(Text);
    for (char& c : upper) c = UpperAscii(c);
    return upper;
}

std::string LowerAscii(std::string_view Text) {
    std::string lower(Text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

// Texts of different lengths can never match, because folding never changes a length.
bool SameTextAscii(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
    }
    return true;
}

// The unsigned cast keeps bytes from 0x80 up, which are negative as char, from counting as
// controls; an all-control text leaves begin at end and gives an empty string.
std::string TrimControls(std::string_view Text) {
    std::size_t begin = 0, end = Text.size();
    while (begin < end && static_cast<unsigned char>(Text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(Text[end - 1]) <= 32) --end;
    return std::string(Text.substr(begin, end - begin));
}

std::string EscapeLogName(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (unsigned char c : Text) {
        if (c < 0x20 || c == 0x7F || c == '"') {
            // Room for the four characters of \xHH and the terminator; a double quote (0x22) comes
            // out as \x22.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
