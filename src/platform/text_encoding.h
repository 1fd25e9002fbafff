#pragma once
// Conversion between UTF-16 text and the system's 8-bit text: the ANSI code page on
// Windows (characters without an equivalent become the default character), UTF-8 on
// Linux. On Linux, bytes that are not valid UTF-8 travel through UTF-16 as the lone
// surrogates U+DC80..U+DCFF and come back as the same bytes, so no name is lost.

#include <string>

std::string WideToSystem(const std::u16string& Text);
std::u16string SystemToWide(const std::string& Text);
