#pragma once
// Conversion between UTF-16 text and the system's 8-bit text. On Windows the 8-bit text is
// the process's ANSI code page: UTF-8, since every program of this system says so in its
// manifest (a Windows too old to honour that keeps its own code page, such as 1252). On
// Linux it is UTF-8, and bytes that are not valid UTF-8 travel through UTF-16 as the lone
// surrogates U+DC80..U+DCFF and come back as the same bytes, so no name is lost.
//
// A name is acted on only as the system reported it: a conversion that would change it
// (a best-fit look-alike, such as U+FF41 "ａ" becoming "a" or U+FF02 "＂" becoming a
// double quote, a default character, or a lone surrogate made into U+FFFD) is never used
// for a name. The Exact forms say when that would happen.

#include <string>

// The 8-bit form of Text. False, with Out empty, when Text holds anything the 8-bit text
// cannot carry exactly: converted back it would not be Text.
bool WideToSystemExact(const std::u16string& Text, std::string& Out);
// The UTF-16 form of Text. False, with Out empty, when Text is not valid in the system's
// code page (bytes that are no character of it).
bool SystemToWideExact(const std::string& Text, std::u16string& Out);

// The same for texts that are known to convert (the program's own texts) or are only
// shown: what cannot be carried becomes a stand-in character, never a look-alike.
std::string WideToSystem(const std::u16string& Text);
std::u16string SystemToWide(const std::string& Text);

// Text as a warning can show it: what converts exactly as itself, each UTF-16 unit (or
// pair) that does not as "<U+XXXX>". Only for messages; never a name to act on.
std::string ShownName(const std::u16string& Text);
