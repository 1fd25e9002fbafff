/*
 * Turns one buffer of directory change records into the changes a watcher reports.
 * DecodeChangeRecords walks the records, pairing rename halves and marking names with no exact
 * 8-bit form. SelectChanges then drops repeats within the buffer and names the extension filter
 * rejects, and it prefixes the watched directory. The two SelectChanges overloads that take no
 * callback only supply the case-distinctness answer, either fixed or from the file system.
 * NotifyMaskOf converts the watcher's filter set into the system's notify mask.
 */
#include "watch/change_records.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/ascii_text.h"
#include "platform/directory_change_source.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace {

// The three 32-bit header fields of a record: next-entry offset, action and name length in bytes.
constexpr std::size_t HeaderSize = 12;

// Copied out rather than cast, so a record at an unaligned offset is still read correctly.
std::uint32_t ReadU32(const unsigned char* At) {
    std::uint32_t value;
    std::memcpy(&value, At, sizeof value);
    return value;
}

}  // namespace

std::vector<TDecodedChange> DecodeChangeRecords(const unsigned char* Buffer, std::size_t Size) {
    std::vector<TDecodedChange> changes;
    std::string oldName;
    std::string oldUnrepresentable;
    bool renamePending = false;
    std::size_t offset = 0;
    // Testing offset <= Size first keeps Size - offset from wrapping when a next offset jumps past
    // the end of the buffer.
    for (std::size_t index = 0; offset <= Size && Size - offset >= HeaderSize; ++index) {
        const unsigned char* record = Buffer + offset;
        std::uint32_t next = ReadU32(record);
        std::uint32_t action = ReadU32(record + 4);
        std::uint32_t nameBytes = ReadU32(record + 8);
        // A name length reaching past the buffer ends the walk, and the changes decoded so far are
        // kept.
        if (nameBytes > Size - offset - HeaderSize) break;
        // Names are UTF-16, so an odd trailing byte of nameBytes is ignored.
        std::u16string wide(nameBytes / 2, u'\0');
        if (!wide.empty()) std::memcpy(wide.data(), record + HeaderSize, wide.size() * sizeof(char16_t));
        std::string name;
        // A name with no exact 8-bit form keeps its place in the walk, so that a rename
        // pair stays a pair, but goes no further than a warning.
        std::string unrepresentable = WideToSystemExact(wide, name) ? std::string() : ShownName(wide);
        switch (action) {
            case ChangeActionAdded:
            case ChangeActionRemoved:
            case ChangeActionModified:
                renamePending = false;
                // Subtracting 1 relies on the added, removed and modified action codes being
                // consecutive and one above foAdded, foRemoved and foModified.
                changes.push_back(TDecodedChange{static_cast<TFileOperation>(action - 1), name, std::string(), index,
                                                 unrepresentable});
                break;
            case ChangeActionRenamedOldName:
                oldName = name;
                oldUnrepresentable = unrepresentable;
                renamePending = true;
                break;
            case ChangeActionRenamedNewName:
                // Only the new half of a pair counts; one with no old half before it is dropped.
                if (renamePending) {
                    // The rename is unrepresentable if either half is, and the new name's warning
                    // text comes first.
                    changes.push_back(TDecodedChange{foRenamed, name, oldName, index,
                                                     unrepresentable.empty() ? oldUnrepresentable : unrepresentable});
                }
                break;
            default:
                break;
        }
        // A next offset of 0 marks the last record.
        if (next == 0) break;
        offset += next;
    }
    return changes;
}

// Examples: "R1.PDF" with filter "*.pdf" gives ".pdf", which is found in "*.pdf", so it passes.
// "old.v2\readme" has a delimiter after its dot, so it has no extension and fails any filter
// except the empty one and "*.*".
bool ExtensionPasses(const std::string& RelativeName, const std::string& FilterText) {
    if (FilterText.empty() || FilterText == "*.*") return true;
    std::string extension;
    std::size_t dot = RelativeName.rfind('.');
    if (dot != std::string::npos) {
        bool delimiterAfter = false;
        for (std::size_t i = dot + 1; i < RelativeName.size(); ++i) {
            if (IsPathDelimiter(RelativeName[i])) delimiterAfter = true;
        }
        if (!delimiterAfter) extension = RelativeName.substr(dot);
    }
    if (extension.empty()) return false;
    return LowerAscii(FilterText).find(LowerAscii(extension)) != std::string::npos;
}

std::vector<TReportedChange> SelectChanges(const unsigned char* Buffer, std::size_t Size,
                                           const std::string& Directory, const std::string& FilterText,
                                           const TCaseVariantsDistinct& Distinct,
                                           std::vector<std::string>* Unrepresentable) {
    std::vector<TReportedChange> reported;
    // The changes taken so far, by kind and lowered names, each with the spellings met. The
    // parts of the key are kept apart by a byte no name holds, so no two splits of the same
    // text into a new and an old name can meet.
    std::unordered_map<std::string, std::vector<const TDecodedChange*>> seen;
    std::unordered_set<std::string> refused;
    // Kept const and alive for the whole loop, so the pointers stored in seen stay valid.
    const std::vector<TDecodedChange> changes = DecodeChangeRecords(Buffer, Size);
    for (const TDecodedChange& change : changes) {
        if (!change.UnrepresentableName.empty()) {
            if (Unrepresentable && ExtensionPasses(change.UnrepresentableName, FilterText) &&
                refused.insert(change.UnrepresentableName).second) {
                Unrepresentable->push_back(Directory + change.UnrepresentableName);
            }
            continue;
        }
        std::string key = std::string(FileOperationNames[change.FileOperation]) + '\0' + LowerAscii(change.NewName) +
                          '\0' + LowerAscii(change.OldName);
        // Example: Modified "A.txt" then Modified "a.txt" share a key. The names differ, so
        // Distinct is asked, and only a true answer lets the second one be reported.
        std::vector<const TDecodedChange*>& spellings = seen[key];
        bool repeat = false;
        for (const TDecodedChange* earlier : spellings) {
            // Only a name that differs from the earlier one needs asking about.
            const bool newApart = earlier->NewName != change.NewName && Distinct(earlier->NewName, change.NewName);
            const bool oldApart = earlier->OldName != change.OldName && Distinct(earlier->OldName, change.OldName);
            if (!newApart && !oldApart) {
                repeat = true;
                break;
            }
        }
        if (repeat) continue;
        // Recorded before the filter is checked. Names with the same lowered key get the same
        // filter verdict, so this does not change what is reported.
        spellings.push_back(&change);
        if (!ExtensionPasses(change.NewName, FilterText)) continue;
        reported.push_back(TReportedChange{change.FileOperation, Directory + change.NewName, Directory + change.OldName,
                                           change.Record});
    }
    return reported;
}

std::vector<TReportedChange> SelectChanges(const unsigned char* Buffer, std::size_t Size,
                                           const std::string& Directory, const std::string& FilterText,
                                           TNameCase NameCase, std::vector<std::string>* Unrepresentable) {
    // The fixed answer makes ncIgnored drop every case-only variant and makes ncSignificant keep
    // them all.
    const bool apart = NameCase == TNameCase::ncSignificant;
    return SelectChanges(
        Buffer, Size, Directory, FilterText, [apart](const std::string&, const std::string&) { return apart; },
        Unrepresentable);
}

std::vector<TReportedChange> SelectChanges(const unsigned char* Buffer, std::size_t Size,
                                           const std::string& Directory, const std::string& FilterText,
                                           std::vector<std::string>* Unrepresentable) {
    return SelectChanges(
        Buffer, Size, Directory, FilterText,
        [&Directory](const std::string& FirstName, const std::string& SecondName) {
            return CaseVariantsDistinct(Directory, FirstName, SecondName);
        },
        Unrepresentable);
}

std::uint32_t NotifyMaskOf(TNotifyFilters Filters) {
    std::uint32_t mask = 0;
    // The first seven filters map bit for bit onto the system mask.
    for (unsigned ordinal = 0; ordinal <= nfCreationDateChange; ++ordinal) {
        if (Filters & (1u << ordinal)) mask |= 1u << ordinal;
    }
    // The security filter is translated by name, since its bit is not taken over by position.
    if (Filters & NotifyFilterBit(nfSecurityChange)) mask |= NotifyChangeSecurity;
    return mask;
}
