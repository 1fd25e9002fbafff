#pragma once
// Letter case and blanks as the service's own texts use them: switches, element names,
// placeholders, folder names compared the Windows way. Only the ASCII letters fold, so a
// byte of a multi-byte character is never changed or matched by accident.

#include <string>
#include <string_view>

char UpperAscii(char C);
char LowerAscii(char C);
std::string UpperAscii(std::string_view Text);
std::string LowerAscii(std::string_view Text);
// Equal when A and B differ at most in the letter case of ASCII letters.
bool SameTextAscii(std::string_view A, std::string_view B);
// Text without the characters of code 32 and below (blanks and control characters) at
// either end.
std::string TrimControls(std::string_view Text);
// A name as the logs and the event log show it between double quotes: each byte below
// 0x20, 0x7F and the double quote written as \xHH (upper-case hex); everything else
// unchanged. A Linux name may hold a double quote, and with it could end its quotes early
// and imitate the " -> " of a rename line.
std::string EscapeLogName(const std::string& Text);
