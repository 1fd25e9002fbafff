// The queue journal's decoder on arbitrary bytes: a journal damaged on the disk, or a file
// that is no journal at all, must come back as a verdict, never as a crash. Whatever it
// says is pending is made of intact entries that encode back to records of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "events/journal_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
    const TJournalContents contents = DecodeJournal(bytes);
    if (contents.ValidBytes > Size) std::abort();
    if ((contents.Condition == TJournalCondition::jcClean) != contents.Fault.empty()) std::abort();
    if (contents.Condition == TJournalCondition::jcClean && contents.ValidBytes != Size) std::abort();
    for (const TJournalEntry& entry : contents.Pending) {
        if (entry.Sequence == 0 || entry.Sequence >= contents.NextSequence) std::abort();
        if (entry.FileOperation > foRenamed) std::abort();
        // Each pending entry is a record found whole within the valid bytes.
        if (bytes.substr(0, contents.ValidBytes).find(EncodeJournalEntry(entry)) == std::string_view::npos) std::abort();
    }
    return 0;
}
