#pragma once
// Names the system reports that the system's 8-bit text cannot carry exactly (under a
// code page such as 1252: "ａ.txt", U+FF41, which best fit would make "a.txt"; anywhere: a
// lone surrogate). Such a file is never acted on, since any name it could be given would
// be another file's. What is done instead is said once.

#include <string>

// The warning for the name ShownFullName (its folder followed by the name as ShownName
// shows it) found in the watched folder Folder: both escaped with EscapeLogName. Empty
// when the same folder and name were warned about before in this run, so that a file the
// watcher reports again, or each sweep lists again, is named once, not each time.
std::string UnrepresentableNameWarning(const std::string& Folder, const std::string& ShownFullName);
