#pragma once
// Exact conversion between UTF-16 and the 8-bit text of a given Windows code page, the
// work behind WideToSystemExact and SystemToWideExact (which use the process's ANSI code
// page). Named code pages let a test show what a process whose code page is 1252 would
// have done with a name.

#include <string>

// False, with Out empty, when Text cannot be carried exactly in CodePage: a character it
// lacks (no best-fit look-alike and no default character is ever used), or invalid UTF-16.
bool WideToCodePageExact(unsigned CodePage, const std::u16string& Text, std::string& Out);
// False, with Out empty, when Text holds bytes that are no character of CodePage.
bool CodePageToWideExact(unsigned CodePage, const std::string& Text, std::u16string& Out);
