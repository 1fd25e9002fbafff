#pragma once
// Files made and removed by their exact names: through the "\\?\" form, which takes a
// name as written (whatever its length, a trailing dot, a device name), and, for tests
// under Wine, by the host system, for names Windows itself would fold together (case
// variants) and for links. A plain Win32 path, and so std::filesystem, would open the
// device behind "CON" or "COM1.txt" instead, and hang there.

#include <string>
#include <vector>

namespace testutil {

// Makes the folder or the file (with Bytes in it) Path, a full path, as written; false
// when the system refuses.
bool MakeFolderExactly(const std::string& Path);
bool MakeFileExactly(const std::string& Path, const std::string& Bytes = "data");
// Whether Path, taken as written, exists.
bool ExistsExactly(const std::string& Path);
// Removes everything below Folder, each entry by its exact name, so that a TempDir can go.
void RemoveContentsExactly(const std::string& Folder);

// The host system's name for a Windows name; empty where Wine cannot tell it (or on
// Windows itself).
std::string HostFileName(const std::string& Name);
// Wine's name for a host file; empty where there is no host.
std::string WineFileName(const std::string& HostPath);
// Makes a symbolic link Link (a full path) to Target, a folder's when Folder: by the
// system when it lets this account make one; under Wine, whose CreateSymbolicLink answers
// success without making anything, by the host's own ln. Waits until the link is there;
// false when it cannot be made here.
bool MakeLink(const std::string& Link, const std::string& Target, bool Folder);
// Starts the host program HostProgram (such as "/bin/ln") with Arguments, each passed
// whole. False when there is no host or the start failed. A host program's end cannot be
// waited for from here: wait for what it makes.
bool StartHostProgram(const std::string& HostProgram, const std::vector<std::string>& Arguments);

}  // namespace testutil
