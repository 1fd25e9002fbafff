#pragma once
// Which file system types, as statfs gives them, are reached over a network (or through a
// user-space server): inotify sees only what this host does there.

#include <string>

// The type's name for a network file system, empty for any other.
std::string NetworkFileSystemOfType(unsigned long Type);
