#pragma once
// Base64 (RFC 4648, standard alphabet, with padding), the text form of protected values.

#include <string>

std::string Base64Encode(const std::string& Bytes);
// Decodes canonical Base64 only: no blanks or line breaks, padding exactly as encoded.
// False for anything else, leaving Bytes unspecified.
bool Base64Decode(const std::string& Text, std::string& Bytes);
