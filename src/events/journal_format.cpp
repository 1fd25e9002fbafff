/*
 * Turns journal entries and done marks into framed records, and reads a whole journal back into
 * the entries still pending. EncodeJournalEntry and EncodeJournalDone build a payload with the Put
 * helpers and wrap it in Framed, which puts the payload's length and Crc32 in front. DecodeJournal
 * checks the header, then walks the records, verifying each frame before TPayloadReader parses its
 * payload. A done mark clears the entry with the same sequence, which it finds through a map from
 * sequence to position, so the pending list keeps file order. Decoding stops at the first fault: a
 * fault in the last record is a torn tail, and one earlier is unreadable.
 */
#include "events/journal_format.h"

#include <array>
#include <unordered_map>

namespace {

constexpr char EntryKind = 'E';
constexpr char DoneKind = 'D';
// The length and the CRC, 4 bytes each, before every payload.
constexpr std::size_t RecordHeaderBytes = 8;

// Each slot holds the CRC-32 remainder of one byte value, worked out bit by bit, so that Crc32
// needs only one table lookup per byte.
std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Least significant byte first: 0x01020304 becomes 04 03 02 01, which is the order GetU32 and
// TPayloadReader::Number read back.
void PutU32(std::string& Out, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i) Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

void PutU64(std::string& Out, std::uint64_t Value) {
    for (int i = 0; i < 8; ++i) Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

// The length is kept to 32 bits; TPayloadReader::Text reads it first and then takes that many
// bytes.
void PutText(std::string& Out, const std::string& Text) {
    PutU32(Out, static_cast<std::uint32_t>(Text.size()));
    Out += Text;
}

// The CRC covers only the payload. A damaged length is therefore caught by the range checks in
// DecodeJournal, not by the checksum.
std::string Framed(const std::string& Payload) {
    std::string record;
    record.reserve(RecordHeaderBytes + Payload.size());
    PutU32(record, static_cast<std::uint32_t>(Payload.size()));
    PutU32(record, Crc32(Payload));
    return record + Payload;
}

// Reads little-endian numbers and length-prefixed texts from a payload; every read fails
// rather than run past its end.
class TPayloadReader {
public:
    explicit TPayloadReader(std::string_view Bytes) : FBytes(Bytes) {}

    bool U8(std::uint8_t& Value) {
        // FPos only moves after such a check, so it never passes the size. Comparing the bytes
        // left therefore cannot underflow, and it avoids computing FPos + 1.
        if (FBytes.size() - FPos < 1) return false;
        Value = static_cast<std::uint8_t>(FBytes[FPos++]);
        return true;
    }
    bool U32(std::uint32_t& Value) {
        std::uint64_t v = 0;
        if (!Number(4, v)) return false;
        Value = static_cast<std::uint32_t>(v);
        return true;
    }
    bool U64(std::uint64_t& Value) { return Number(8, Value); }
    bool Text(std::string& Value) {
        std::uint32_t length = 0;
        // A length longer than the bytes left fails the read rather than giving a short text.
        if (!U32(length) || FBytes.size() - FPos < length) return false;
        // FBytes is only a view, so assign copies the bytes into Value, which then outlives the
        // decoded buffer.
        Value.assign(FBytes.substr(FPos, length));
        FPos += length;
        return true;
    }
    bool AtEnd() const { return FPos == FBytes.size(); }

private:
    bool Number(std::size_t Width, std::uint64_t& Value) {
        if (FBytes.size() - FPos < Width) return false;
        Value = 0;
        for (std::size_t i = 0; i < Width; ++i) {
            Value |= static_cast<std::uint64_t>(static_cast<unsigned char>(FBytes[FPos + i])) << (8 * i);
        }
        FPos += Width;
        return true;
    }

    std::string_view FBytes;
    std::size_t FPos = 0;
};

// Nothing is bounds-checked here. DecodeJournal calls it only after making sure the rest holds a
// full record header.
std::uint32_t GetU32(std::string_view Bytes, std::size_t At) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(Bytes[At + i])) << (8 * i);
    return v;
}

// Also true for an empty view.
bool AllZero(std::string_view Bytes) { return Bytes.find_first_not_of('\0') == std::string_view::npos; }

}  // namespace

std::uint32_t Crc32(std::string_view Bytes) {
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    // The standard CRC-32 start value and final inversion: "123456789" gives 0xCBF43926.
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : Bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string EncodeJournalEntry(const TJournalEntry& Entry) {
    std::string payload;
    // The 26 fixed bytes are the kind (1), sequence (8), index (4), operation (1) and three text
    // lengths (4 each).
    payload.reserve(26 + Entry.WatcherPath.size() + Entry.NewFileName.size() + Entry.OldFileName.size());
    payload += EntryKind;
    PutU64(payload, Entry.Sequence);
    PutU32(payload, Entry.DefinitionIndex);
    // The operation is kept in one byte; DecodeJournal rejects any value above foRenamed.
    payload += static_cast<char>(Entry.FileOperation);
    PutText(payload, Entry.WatcherPath);
    PutText(payload, Entry.NewFileName);
    PutText(payload, Entry.OldFileName);
    return Framed(payload);
}

std::string EncodeJournalDone(std::uint64_t Sequence) {
    std::string payload;
    payload += DoneKind;
    PutU64(payload, Sequence);
    return Framed(payload);
}

TJournalContents DecodeJournal(std::string_view Bytes) {
    TJournalContents contents;
    auto fault = [&](TJournalCondition Condition, std::size_t At, const std::string& What) {
        contents.Condition = Condition;
        contents.Fault = What + " at byte " + std::to_string(At);
    };
    // An empty file is a clean journal with nothing pending and NextSequence 1.
    if (Bytes.empty()) return contents;
    if (Bytes.size() < JournalHeader.size()) {
        // The service ended while it created the file.
        if (JournalHeader.substr(0, Bytes.size()) == Bytes || AllZero(Bytes)) {
            fault(TJournalCondition::jcTornTail, 0, "incomplete header");
        } else {
            fault(TJournalCondition::jcUnreadable, 0, "not a queue journal");
        }
        return contents;
    }
    if (Bytes.substr(0, JournalHeader.size()) != JournalHeader) {
        fault(TJournalCondition::jcUnreadable, 0, "not a queue journal");
        return contents;
    }

    // Entries in file order; a done mark removes its entry from the pending ones.
    std::vector<TJournalEntry> entries;
    std::unordered_map<std::uint64_t, std::size_t> bySequence;
    std::vector<bool> done;
    std::uint64_t highest = 0;
    std::size_t pos = JournalHeader.size();
    // ValidBytes moves only past whole, verified records, so it ends where the skipped tail or the
    // damage begins.
    contents.ValidBytes = pos;
    while (pos < Bytes.size()) {
        std::string_view rest = Bytes.substr(pos);
        if (rest.size() < RecordHeaderBytes) {
            fault(TJournalCondition::jcTornTail, pos, "incomplete record");
            break;
        }
        std::uint32_t length = GetU32(rest, 0);
        std::uint32_t crc = GetU32(rest, 4);
        // Every payload has at least a kind byte, so a length of zero is never written.
        if (length == 0 || length > MaxJournalPayload || rest.size() - RecordHeaderBytes < length) {
            // A record that runs past the end, or zeros a power cut left where the last
            // write should have been, is the torn tail; a bad length inside the file is damage.
            bool torn = AllZero(rest) || (length != 0 && length <= MaxJournalPayload);
            // Worked cases: a length of 50 with 30 bytes left is torn. A length of 0, or one above
            // MaxJournalPayload, is unreadable unless every byte left is zero.
            fault(torn ? TJournalCondition::jcTornTail : TJournalCondition::jcUnreadable, pos,
                  torn ? "incomplete record" : "impossible record length");
            break;
        }
        std::string_view payload = rest.substr(RecordHeaderBytes, length);
        // Only a record that ends exactly at the end of the file counts as a torn write when its
        // CRC fails. A bad CRC with more bytes after it is damage.
        const bool last = rest.size() == RecordHeaderBytes + length;
        if (Crc32(payload) != crc) {
            fault(last ? TJournalCondition::jcTornTail : TJournalCondition::jcUnreadable, pos,
                  last ? "incomplete record" : "checksum mismatch");
            break;
        }
        TPayloadReader reader(payload);
        std::uint8_t kind = 0;
        std::uint64_t sequence = 0;
        // A record with sequence 0 is rejected as not one of ours.
        bool ok = reader.U8(kind) && reader.U64(sequence) && sequence != 0;
        if (ok && kind == static_cast<std::uint8_t>(EntryKind)) {
            TJournalEntry entry;
            entry.Sequence = sequence;
            std::uint8_t operation = 0;
            // An entry must end exactly at the end of its payload. A second entry with a sequence
            // already seen makes the file unreadable.
            ok = reader.U32(entry.DefinitionIndex) && reader.U8(operation) && operation <= foRenamed &&
                 reader.Text(entry.WatcherPath) && reader.Text(entry.NewFileName) && reader.Text(entry.OldFileName) &&
                 reader.AtEnd() && bySequence.find(sequence) == bySequence.end();
            if (ok) {
                entry.FileOperation = static_cast<TFileOperation>(operation);
                bySequence.emplace(sequence, entries.size());
                entries.push_back(std::move(entry));
                done.push_back(false);
            }
        } else if (ok && kind == static_cast<std::uint8_t>(DoneKind)) {
            // The mark must still be exactly 9 bytes: the kind and the sequence.
            ok = reader.AtEnd();
            // A mark whose entry went in a compaction has nothing left to mark.
            auto found = bySequence.find(sequence);
            if (ok && found != bySequence.end()) done[found->second] = true;
        } else {
            ok = false;
        }
        if (!ok) {
            // Intact bytes that are no record of ours: written by something else.
            fault(TJournalCondition::jcUnreadable, pos, "unknown record");
            break;
        }
        // Done marks count as well, so NextSequence never reuses a number seen anywhere in the
        // file, even one whose entry is gone.
        if (sequence > highest) highest = sequence;
        pos += RecordHeaderBytes + length;
        contents.ValidBytes = pos;
    }
    // For example, entries 1, 2 and 3 with a done mark for 2 give 1 and 3, in that order.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!done[i]) contents.Pending.push_back(std::move(entries[i]));
    }
    // Records after a fault are never read, so highest covers only the records before it.
    contents.NextSequence = highest + 1;
    return contents;
}
