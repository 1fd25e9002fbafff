#pragma once
// The byte layout of the queue journal, as pure functions on bytes: what one record
// looks like, and what a whole journal file says is still to be done. The file that
// holds the records is events/journal.h.
//
// A journal is a header followed by records. Each record is
//     payload length (4 bytes, little-endian), CRC-32 of the payload (4 bytes), payload
// and the payload is one of
//     'E' sequence(8) definition index(4) operation(1) watched folder, new name, old name
//     'D' sequence(8)
// where each text is its length (4 bytes) and its bytes exactly as the system gave them:
// a name is never converted, so a file the service could not name in any code page is
// still the same file after a restart.
//
// A crash in the middle of a write leaves a prefix of the last record (or, on some file
// systems after a power cut, zeros in its place): that tail is skipped. Damage anywhere
// else means the file is not what this service wrote, and it is called unreadable.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "watch/change_types.h"

// The first bytes of every journal.
inline constexpr std::string_view JournalHeader{"VLTJRNL1", 8};
// No record of ours comes near this; a larger length is damage, not a record.
inline constexpr std::uint32_t MaxJournalPayload = 1u << 20;

// One queued change as the journal keeps it. The definition is named by its position in
// set.ini's WatcherList together with its WatcherPath, so that an edited set.ini cannot
// send a change to another folder's program.
struct TJournalEntry {
    std::uint64_t Sequence = 0;
    std::uint32_t DefinitionIndex = 0;
    std::string WatcherPath;
    TFileOperation FileOperation = foAdded;
    std::string NewFileName;
    std::string OldFileName;

    bool operator==(const TJournalEntry&) const = default;
};

std::string EncodeJournalEntry(const TJournalEntry& Entry);
std::string EncodeJournalDone(std::uint64_t Sequence);

enum class TJournalCondition {
    jcClean,       // every byte is a whole, intact record
    jcTornTail,    // the last record is incomplete; everything before it is intact
    jcUnreadable,  // damage before the end, or not a journal at all
};

struct TJournalContents {
    TJournalCondition Condition = TJournalCondition::jcClean;
    // The entries without a done mark, in the order they were written. For an unreadable
    // journal: those read before the damage.
    std::vector<TJournalEntry> Pending;
    // Bytes from the start that hold the header and whole records (the torn tail excluded).
    std::uint64_t ValidBytes = 0;
    // One above the highest sequence number seen; 1 for an empty journal.
    std::uint64_t NextSequence = 1;
    // What was wrong, and where; empty for a clean journal.
    std::string Fault;
};

TJournalContents DecodeJournal(std::string_view Bytes);

// CRC-32 (the polynomial of zip and Ethernet) of Bytes.
std::uint32_t Crc32(std::string_view Bytes);
