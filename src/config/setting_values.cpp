/*
 * Converts settings values between stored text and memory: booleans, checked 32-bit integers, and
 * passwords that are protected and then Base64-encoded. A password whose stored text will not
 * decode or unprotect is taken as clear text and flagged. Any bad value appears in messages only
 * through QuotedForMessage.
 */
#include "config/setting_values.h"

#include <limits>

#include "platform/ascii_text.h"
#include "platform/base64.h"
#include "platform/data_protection.h"

// Enough of a bad value to recognise it in a message, never the whole of a huge one,
// and no control character that could break a log line.
std::string QuotedForMessage(const std::string& Text) {
    constexpr size_t Limit = 40;
    std::string shown;
    for (size_t i = 0; i < Text.size() && i < Limit; ++i) {
        unsigned char c = static_cast<unsigned char>(Text[i]);
        // Control characters and DEL become '?'.
        shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    if (Text.size() > Limit) shown += "...";
    return "'" + shown + "'";
}

std::string BooleanToText(bool Value) { return Value ? "true" : "false"; }

bool TextToBoolean(const std::string& Text) {
    // Only "true", in any ASCII letter case, is true; anything else, empty included, is false.
    return SameTextAscii(Text, "true");
}

bool TextToInteger(const std::string& Text, std::int32_t& Value, std::string& ErrorText) {
    size_t i = 0;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
    // An empty text or a lone sign is rejected here.
    bool valid = i < Text.size();
    std::int64_t magnitude = 0;
    // Negatives may reach 2147483648, others 2147483647: "-2147483648" loads, "2147483648" fails.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    // The 64-bit magnitude stops at the first digit past the limit, so it cannot overflow.
    for (; valid && i < Text.size(); ++i) {
        char c = Text[i];
        if (c < '0' || c > '9') valid = false;
        else if ((magnitude = magnitude * 10 + (c - '0')) > limit) valid = false;
    }
    if (!valid) {
        ErrorText = QuotedForMessage(Text) + " is not a valid integer value";
        return false;
    }
    Value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool ProtectedTextFromPassword(const std::string& Password, std::string& Stored, std::string& ErrorText) {
    // An absent password stays absent: there is nothing to hide in it.
    if (Password.empty()) {
        Stored.clear();
        return true;
    }
    std::string protectedBytes;
    if (!ProtectSecret(Password, protectedBytes, ErrorText)) return false;
    Stored = Base64Encode(protectedBytes);
    return true;
}

std::string PasswordFromProtectedText(const std::string& Stored, bool& InClearText) {
    std::string bytes, password;
    InClearText = false;
    if (Base64Decode(Stored, bytes) && UnprotectSecret(bytes, password)) return password;
    // An empty stored text gives an empty password without the clear-text flag.
    InClearText = !Stored.empty();
    return Stored;
}
