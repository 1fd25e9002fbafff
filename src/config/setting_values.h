#pragma once
// The value encodings of set.ini: booleans, the signed number of a byte set, and the
// protected text of a password.

#include <cstdint>
#include <string>

std::string BooleanToText(bool Value);
// True only for "true" in any letter case; "1", "yes" and everything else read as false.
bool TextToBoolean(const std::string& Text);

// A signed 32-bit decimal integer with an optional sign, nothing else around it. On
// failure returns false with a message that quotes (a bounded part of) Text.
bool TextToInteger(const std::string& Text, std::int32_t& Value, std::string& ErrorText);

// A value as a message shows it: quoted, bounded in length, control characters replaced.
std::string QuotedForMessage(const std::string& Text);

// The stored form of a password: protected for this machine, then Base64. On failure
// returns false with a reason that never contains the password.
bool ProtectedTextFromPassword(const std::string& Password, std::string& Stored, std::string& ErrorText);
// A stored value that does not decode and decrypt is the password itself, in clear text;
// InClearText then says so (an empty value is no password, and not in clear text).
std::string PasswordFromProtectedText(const std::string& Stored, bool& InClearText);
