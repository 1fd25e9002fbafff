#pragma once
// The "\\?\" form of a path, in which Windows takes a name exactly as written: no limit of
// 260 characters, no trailing dot or blank dropped, no device name looked for. The
// service's own opens, listings and deletes use it, so a file is handled whatever the
// length of its path; the programs it starts get the plain path.

#include <string>
#include <vector>

// Text of the system code page as UTF-16, as the wide calls take it.
std::wstring WideText(const std::string& Text);

// FullPath as the service's own opens give it to the system. It is first made whole by the
// rules a plain path meets ("/" read as "\", "." and ".." parts resolved, a trailing dot or
// blank of its last part dropped), since the "\\?\" form applies none of them and the path
// is meant as the administrator wrote it; then "X:\..." becomes "\\?\X:\..." and
// "\\server\share\..." becomes "\\?\UNC\server\share\...". A path already in that form, or
// one that names a device ("\\.\..."), stays as it is. Empty when it cannot be made whole.
std::wstring LongPathForm(const std::string& FullPath);

// Folder in that form followed by Parts exactly as given, each after one "\": below the
// folder the system finds what the parts spell, not what Win32 would make of them.
std::wstring LongPathBeneath(const std::string& Folder, const std::vector<std::string>& Parts);
