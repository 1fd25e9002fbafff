#pragma once
#include <string>

// The message translation lookup. No language is ever selected by the service, so
// every text comes back as written; the call marks the texts that are the program's own.
std::string Translated(const std::string& Text);
