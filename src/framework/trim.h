#pragma once
// Trimming of texts that come from outside: hand-written settings values and the like.

#include <string>

// Removes the characters with codes up to 32 (blanks, tabs, line breaks and the other
// control characters) from both ends; what lies between them stays as it is.
std::string Trim(const std::string& Text);
