/*
 * Turns bytes into Base64 text, three bytes to four characters, and back, four characters at a
 * time, through a 256-entry table that maps each character to its 6-bit value or -1. Decoding
 * accepts only text that Base64Encode could have made.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every entry starts at -1, so any byte outside the 64-character alphabet, '=' included, makes a
// decode fail.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(Alphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr std::array<int8_t, 256> DecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64Encode(const std::string& Bytes) {
    std::string out;
    // The output length is the byte count rounded up to a multiple of three, times 4/3.
    out.reserve((Bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(Bytes[k])); };
    for (; i + 3 <= Bytes.size(); i += 3) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += Alphabet[v & 63];
    }
    size_t rest = Bytes.size() - i;
    // A one-byte tail makes two characters and "==": "M" (0x4D) gives the 6-bit groups 010011 and
    // 010000, that is "TQ==".
    if (rest == 1) {
        uint32_t v = byte(i) << 16;
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool Base64Decode(const std::string& Text, std::string& Bytes) {
    Bytes.clear();
    if (Text.size() % 4 != 0) return false;
    Bytes.reserve(Text.size() / 4 * 3);
    for (size_t i = 0; i < Text.size(); i += 4) {
        bool last = i + 4 == Text.size();
        int padding = 0;
        // Padding is looked for only in the last group; "xx=x" counts as none, and its '=' then
        // fails the table lookup.
        if (last) padding = (Text[i + 3] == '=') + (Text[i + 2] == '=' && Text[i + 3] == '=');
        uint32_t v = 0;
        for (int k = 0; k < 4 - padding; ++k) {
            int8_t d = DecodeTable[static_cast<unsigned char>(Text[i + static_cast<size_t>(k)])];
            if (d < 0) return false;
            // Each digit holds six bits, the first the highest, so four digits fill 24 bits.
            v |= static_cast<uint32_t>(d) << (18 - 6 * k);
        }
        Bytes += static_cast<char>(v >> 16);
        if (padding < 2) Bytes += static_cast<char>((v >> 8) & 0xFF);
        if (padding < 1) Bytes += static_cast<char>(v & 0xFF);
        // Bits beyond the last whole byte must be zero, so every byte string has exactly
        // one encoding and nothing else passes for one.
        if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) return false;
    }
    return true;
}
