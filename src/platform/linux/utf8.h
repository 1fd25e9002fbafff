#pragma once
// UTF-8, the system's text and the documents' text on Linux.

#include <string>

// Appends the UTF-8 form of the code point C (at most U+10FFFF; the caller has replaced
// anything that is no character).
void AppendUtf8(std::string& Out, char32_t C);
