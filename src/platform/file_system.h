#pragma once
// The few file system queries and actions the system makes outside its own files.

#include <cstdint>
#include <string>
#include <vector>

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

// Moves From to To, replacing To, in one step: a reader sees the old file or the new one,
// never a mix, and once this returns the change survives a power cut. False on any
// failure, with both files as they were.
bool MoveFileReplacing(const std::string& From, const std::string& To);

// Whether FirstName and SecondName, names below Folder that differ only in letter case,
// lead to two different items. Linux: always, as its file systems tell such names apart.
// Windows: where both lead to an item, whether they are two; otherwise whether the folder
// holding the first part that differs is case-sensitive, where the system says so (a
// folder marked so, as for the Windows Subsystem for Linux), and not where it cannot say
// (Wine 8 does not answer the question; FAT does not know it).
bool CaseVariantsDistinct(const std::string& Folder, const std::string& FirstName, const std::string& SecondName);

// A plain file found in a watched folder.
struct TFolderFile {
    std::string FullName;
    // The last write, in the system's own units: only for putting files in order.
    std::int64_t LastWrite = 0;
};
// The plain files in Folder and, with Recursive, in every folder below it, in no
// particular order. Links (symbolic links, junctions and other reparse points) are never
// followed nor listed, and FIFOs, devices and sockets are left out. False when Folder
// itself cannot be read; what cannot be read below it is skipped. A file or folder whose
// name the system's text cannot carry exactly (see text_encoding.h) is neither listed
// nor entered; when Unrepresentable is given, its full name as ShownName shows it goes
// there. Every name Linux reports can be carried, so there it stays empty.
bool ListFolderFiles(const std::string& Folder, bool Recursive, std::vector<TFolderFile>& Files,
                     std::vector<std::string>* Unrepresentable = nullptr);

// The name of the network file system that holds Path ("NFS", "SMB/CIFS", "FUSE", ...),
// on whose folders the system reports only the changes this host makes; empty for a local
// one, and where the system reports every host's changes (Windows).
std::string NetworkFileSystemName(const std::string& Path);
