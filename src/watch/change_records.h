#pragma once
// Decoding of one buffer of directory change records (the FILE_NOTIFY_INFORMATION layout)
// into the changes a watcher reports, and the per-delivery choices made on them: repeats
// dropped, names filtered by extension. Pure functions on bytes, so every rule here can be
// shown on a synthetic buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "watch/change_types.h"

// One change as the records tell it; names are relative to the watched directory.
struct TDecodedChange {
    TFileOperation FileOperation = foAdded;
    std::string NewName;
    std::string OldName;  // empty unless FileOperation is foRenamed
};

// Walks the records of Buffer from offset 0, in record order. Never reads past Size: a
// record whose header or name would reach beyond it ends the walk.
std::vector<TDecodedChange> DecodeChangeRecords(const unsigned char* Buffer, std::size_t Size);

// Removes characters with codes up to 32 (blanks and control characters) from both ends.
std::string TrimName(const std::string& Name);

// The duplicate key of a change: the kind's name text, then Directory with the new name,
// then Directory with the old name.
std::string ChangeKey(TFileOperation FileOperation, const std::string& Directory, const std::string& NewName,
                      const std::string& OldName);

// The extension rule: the part of RelativeName from its last "." on, provided no path
// delimiter follows that dot, must occur inside FilterText (both lowered); an empty
// filter and "*.*" pass everything.
bool ExtensionPasses(const std::string& RelativeName, const std::string& FilterText);

// A change as it reaches the handler: full names.
struct TReportedChange {
    TFileOperation FileOperation = foAdded;
    std::string NewFileName;
    std::string OldFileName;
};

// Everything one delivery of Buffer reports for a watcher of Directory (ending in its
// delimiter) with FilterText: repeats within the buffer, compared without regard to
// letter case, and names the extension filter rejects are dropped.
std::vector<TReportedChange> SelectChanges(const unsigned char* Buffer, std::size_t Size,
                                           const std::string& Directory, const std::string& FilterText);

// The FILE_NOTIFY_CHANGE_* mask of a set of notify filters.
std::uint32_t NotifyMaskOf(TNotifyFilters Filters);
