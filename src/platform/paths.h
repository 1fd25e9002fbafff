#pragma once
// Path facts of the platform: which characters end a directory part, what makes a path
// full, whether letter case tells names apart, and the executable's own full name.

#include <string>
#include <vector>

// The delimiter appended to a directory: "\" on Windows, "/" on Linux.
char PathDelimiter();
// True for every character that ends a directory part: "\" and ":" on Windows, "/" on Linux.
bool IsPathDelimiter(char C);
// True for a path that names its place without help from a current directory or drive:
// "/..." on Linux; "X:\..." (or "X:/...") and "\\server\share..." on Windows.
bool IsFullPath(const std::string& Path);
// True where names that differ only in letter case are different files (Linux); false
// where they are one file (Windows).
bool FileNamesCaseSensitive();
// The text through the last delimiter; empty when there is none.
std::string ExtractFilePath(const std::string& FileName);
// The text after the last delimiter; the whole text when there is none.
std::string ExtractFileName(const std::string& FileName);
// Adds the delimiter when the text does not already end in one.
std::string IncludeTrailingPathDelimiter(const std::string& Path);
// The parts of FileName below Folder, in order: FileName must begin with Folder and its
// delimiter, and no part may be empty, "." or "..", or hold a delimiter of the system's
// ("/" and ":" on Windows as well), since any of those could lead the system elsewhere
// than the part names. False when FileName is not so made.
bool SplitBeneath(const std::string& Folder, const std::string& FileName, std::vector<std::string>& Parts);
// Why a program of this system could not open RelativeName (a name below a watched folder,
// its parts split by the delimiter) as the very file it names; empty when nothing stands in
// the way. Windows reads some names as something else, so a program given the full path
// would open a device, or a file of another name, or fail:
// - a part Windows takes for a device: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and
//   LPT with a superscript 1, 2 or 3, CONIN$ and CONOUT$, in any letter case, also with
//   blanks after it and with any extension ("com1.txt", "NUL .tar.gz");
// - a part that ends with a dot or a blank, which Windows drops;
// - a control character or one of < > : " / | ? *, which Windows does not allow in a name.
// Parts that are empty, "." or ".." are left to SplitBeneath. On Linux every name opens
// as the file it names: always empty.
std::string UnopenableNameReason(const std::string& RelativeName);
// Full name of the running executable; empty when it cannot be had, or (Windows) cannot
// be carried exactly in the system's text.
std::string ExecutableFileName();
