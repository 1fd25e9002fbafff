#pragma once
// The few file system queries and actions the system makes outside its own files.

#include <string>

// True when the attributes of Path can be read (a file, a folder or anything else).
bool PathAttributesReadable(const std::string& Path);
// True when Path exists and is a folder.
bool DirectoryExists(const std::string& Path);
// True when Path exists and is not a folder.
bool FileExists(const std::string& Path);
// True when Path is an ordinary file: not a folder, FIFO, socket or device, which a read
// could block on or never finish.
bool IsRegularFile(const std::string& Path);
// Deletes the file Path; false on any failure.
bool RemoveFile(const std::string& Path);
