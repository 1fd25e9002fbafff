#pragma once
// The file name filter of a watcher definition: plain texts that must, or must not,
// occur in a change's full path, compared without regard to ASCII letter case.

#include <string>
#include <vector>

// True when FileName passes: IncludeText is empty or one of its patterns occurs in
// FileName, and none of ExcludeText's patterns does. Patterns are separated by ";" or
// line breaks; "*" and "?" are ordinary characters. Pure: keeps no state.
bool MatchFileNameFilter(const std::string& FileName, const std::string& IncludeText, const std::string& ExcludeText);

// The patterns of one pattern text, in order, exactly as written: a separator at the
// very end adds none, every other separator ends one, even an empty one.
std::vector<std::string> SplitFilterPatterns(const std::string& PatternText);

// True when the non-empty Pattern occurs in Name at a character boundary, IsLeadByte
// telling which bytes begin a two-byte character of the code page.
bool PatternOccurs(const std::string& Name, const std::string& Pattern, bool (*IsLeadByte)(unsigned char));
