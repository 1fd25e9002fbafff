#pragma once
// Decoding of one buffer of directory change records (the FILE_NOTIFY_INFORMATION layout)
// into the changes a watcher reports, and the per-delivery choices made on them: repeats
// dropped, names filtered by extension. Pure functions on bytes, so every rule here can be
// shown on a synthetic buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "watch/change_types.h"

// One change as the records tell it; names are relative to the watched directory.
struct TDecodedChange {
    TFileOperation FileOperation = foAdded;
    std::string NewName;
    std::string OldName;  // empty unless FileOperation is foRenamed
    // The position of the record that completes the change (for a rename, its new-name
    // record), counting the buffer's records from 0: whoever hands the change on knows by
    // it which records are done with.
    std::size_t Record = 0;
    // Empty unless a name of the change (the new one, or a rename's old one) cannot be
    // carried exactly in the system's text: then that name as a warning shows it
    // (ShownName), and the change is never acted on, since any name it could be given
    // would be another file's.
    std::string UnrepresentableName;
};

// Walks the records of Buffer from offset 0, in record order. Never reads past Size: a
// record whose header or name would reach beyond it ends the walk. Names are taken
// exactly as the records give them: a blank at either end is part of the name, and
// dropping it could name another file.
std::vector<TDecodedChange> DecodeChangeRecords(const unsigned char* Buffer, std::size_t Size);

// The extension rule: the part of RelativeName from its last "." on, provided no path
// delimiter follows that dot, must occur inside FilterText (both lowered); an empty
// filter and "*.*" pass everything.
bool ExtensionPasses(const std::string& RelativeName, const std::string& FilterText);

// A change as it reaches the handler: full names.
struct TReportedChange {
    TFileOperation FileOperation = foAdded;
    std::string NewFileName;
    std::string OldFileName;
    std::size_t Record = 0;  // as in TDecodedChange
};

// Whether two names below the watched directory, relative to it and differing only in the
// letter case of ASCII letters, name two different items; asked only for such pairs.
using TCaseVariantsDistinct = std::function<bool(const std::string& FirstName, const std::string& SecondName)>;

// Everything one delivery of Buffer reports for a watcher of Directory (ending in its
// delimiter) with FilterText: repeats within the buffer and names the extension filter
// rejects are dropped. A repeat is a change of the same kind with the same new and old
// names; names that differ only in letter case are one name unless Distinct says the
// names lead to two items, so a change to one of them never hides a change to the other.
// A change with a name that cannot be carried exactly is not reported; when
// Unrepresentable is given and the extension filter would have passed the change,
// Directory followed by that name as shown goes there, once.
std::vector<TReportedChange> SelectChanges(const unsigned char* Buffer, std::size_t Size,
                                           const std::string& Directory, const std::string& FilterText,
                                           const TCaseVariantsDistinct& Distinct,
                                           std::vector<std::string>* Unrepresentable = nullptr);

// A fixed answer for every such pair: ncIgnored takes them for one name, ncSignificant
// for two.
enum class TNameCase { ncIgnored, ncSignificant };
std::vector<TReportedChange> SelectChanges(const unsigned char* Buffer, std::size_t Size,
                                           const std::string& Directory, const std::string& FilterText,
                                           TNameCase NameCase, std::vector<std::string>* Unrepresentable = nullptr);
// The same with the answer of the file system the names are on (CaseVariantsDistinct):
// on Linux "R1.pdf" and "r1.pdf" are always two files; on Windows they are two in a
// case-sensitive folder, or wherever both names lead to different files.
std::vector<TReportedChange> SelectChanges(const unsigned char* Buffer, std::size_t Size,
                                           const std::string& Directory, const std::string& FilterText,
                                           std::vector<std::string>* Unrepresentable = nullptr);

// The FILE_NOTIFY_CHANGE_* mask of a set of notify filters.
std::uint32_t NotifyMaskOf(TNotifyFilters Filters);
