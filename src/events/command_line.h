#pragma once
// Cutting a Windows command line into arguments, by the rules a Windows program's own
// start-up code applies (CommandLineToArgvW and the C runtime):
// - blanks and tabs outside double quotes separate arguments; other characters never do;
// - a double quote opens or closes a quoted part, which may sit inside an argument
//   ("a"b is the one argument ab, "" alone is an empty argument);
// - inside a quoted part two double quotes give one literal double quote and end the part;
// - 2n backslashes before a double quote give n backslashes and the quote acts as above;
//   2n+1 backslashes before a double quote give n backslashes and a literal double quote;
//   backslashes before anything else stay as they are.
// The whole text is taken as arguments: there is no program name at its head.

#include <string>
#include <vector>

std::vector<std::string> SplitCommandLine(const std::string& CommandLine);

// Value in double quotes, written so that SplitCommandLine, CommandLineToArgvW and the C
// runtime give it back as exactly one argument, whatever it holds: backslashes before a
// double quote and before the closing quote are doubled, and a double quote inside gets a
// backslash. So the folder C:\in\ is written "C:\in\\" and does not swallow the
// arguments after it.
std::string QuoteCommandLineArgument(const std::string& Value);
