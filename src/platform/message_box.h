#pragma once
// A message for the user who ran the program: a message box on Windows, one line on
// standard output (errors on standard error) on Linux.

#include <string>

enum class TMessageKind { mkInformation, mkError };

void ShowMessageBox(const std::string& Title, const std::string& Text, TMessageKind Kind);
