#include "platform/change_record_queue.h"

#include <cstring>

#include "platform/directory_change_source.h"

namespace {

constexpr std::uint32_t RecordHeaderSize = 12;

std::uint32_t RecordSize(const std::u16string& Name) {
    return RecordHeaderSize + static_cast<std::uint32_t>(Name.size() * sizeof(char16_t));
}

std::uint32_t Aligned(std::uint32_t Offset) { return (Offset + 3u) & ~3u; }

// Writes one record at Offset with NextEntryOffset 0; returns the offset after it, aligned.
std::uint32_t PutRecord(unsigned char* Buffer, std::uint32_t Length, std::uint32_t Offset, std::uint32_t Action,
                        const std::u16string& Name) {
    std::uint32_t zero = 0;
    std::uint32_t nameBytes = static_cast<std::uint32_t>(Name.size() * sizeof(char16_t));
    std::memcpy(Buffer + Offset, &zero, 4);
    std::memcpy(Buffer + Offset + 4, &Action, 4);
    std::memcpy(Buffer + Offset + 8, &nameBytes, 4);
    if (nameBytes > 0) std::memcpy(Buffer + Offset + RecordHeaderSize, Name.data(), nameBytes);
    std::uint32_t end = Offset + RecordHeaderSize + nameBytes;
    std::uint32_t padded = Aligned(end);
    if (padded > Length) padded = Length;
    if (padded > end) std::memset(Buffer + end, 0, padded - end);
    return padded;
}

void Link(unsigned char* Buffer, std::uint32_t Previous, std::uint32_t Next) {
    std::uint32_t distance = Next - Previous;
    std::memcpy(Buffer + Previous, &distance, 4);
}

}  // namespace

TChangeRecordQueue::TChangeRecordQueue(std::size_t ByteLimit) : FByteLimit(ByteLimit) {}

std::size_t TChangeRecordQueue::CostOf(const TEntry& Entry) {
    return sizeof(TEntry) + (Entry.Name.size() + Entry.NewName.size()) * sizeof(char16_t);
}

void TChangeRecordQueue::Append(TEntry Entry) {
    if (!FEntries.empty()) {
        const TEntry& last = FEntries.back();
        // A run of the same change (a file written many times, a mark after a mark) is
        // one change until something else happens.
        if (last.Action == Entry.Action && last.Loss == Entry.Loss && last.Name == Entry.Name &&
            last.NewName == Entry.NewName)
            return;
    }
    if (Entry.Loss == TChangeLoss::clNone) {
        if (FRefusing && FBytes > FByteLimit / 2) return;
        FRefusing = false;
        if (FBytes + CostOf(Entry) > FByteLimit) {
            FRefusing = true;
            Entry = TEntry{0, {}, {}, TChangeLoss::clOverflow, 0};
            if (!FEntries.empty() && FEntries.back().Loss == TChangeLoss::clOverflow) return;
        }
    }
    // Kept before it is queued: from here on it counts as taken in.
    if (Entry.Loss == TChangeLoss::clNone && FIntake) Entry.Kept = FIntake->Keep(Entry.Action, Entry.Name, Entry.NewName);
    FBytes += CostOf(Entry);
    FEntries.push_back(std::move(Entry));
}

void TChangeRecordQueue::Push(std::uint32_t Action, std::u16string Name) {
    // A record longer than one buffer is queued all the same: it is handed over in a
    // buffer of its own size (see Write).
    Append(TEntry{Action, std::move(Name), {}, TChangeLoss::clNone, 0});
}

void TChangeRecordQueue::PushRename(std::u16string OldName, std::u16string NewName) {
    Append(TEntry{ChangeActionRenamedOldName, std::move(OldName), std::move(NewName), TChangeLoss::clNone, 0});
}

void TChangeRecordQueue::PushLoss(TChangeLoss Loss) {
    if (Loss == TChangeLoss::clNone) return;
    Append(TEntry{0, {}, {}, Loss, 0});
}

TChangeWrite TChangeRecordQueue::Write(unsigned char* Buffer, std::uint32_t Length) {
    TChangeWrite result;
    std::uint32_t offset = 0;
    std::uint32_t previous = 0;
    bool any = false;
    while (!FEntries.empty()) {
        TEntry& entry = FEntries.front();
        if (entry.Loss != TChangeLoss::clNone) {
            if (!any) {
                result.Loss = entry.Loss;
                FBytes -= CostOf(entry);
                FEntries.pop_front();
            }
            break;
        }
        bool rename = entry.Action == ChangeActionRenamedOldName && !entry.NewName.empty();
        std::uint32_t size = rename ? Aligned(RecordSize(entry.Name)) + RecordSize(entry.NewName)
                                    : RecordSize(entry.Name);
        if (static_cast<std::uint64_t>(offset) + size > Length) {
            // A record that no buffer of this size can take asks for one of its own size
            // rather than being lost; one further back waits for the next buffer.
            if (!any) result.Needed = Aligned(size);
            break;
        }
        if (any) Link(Buffer, previous, offset);
        previous = offset;
        std::uint32_t next = PutRecord(Buffer, Length, offset, entry.Action, entry.Name);
        result.Bytes = offset + RecordSize(entry.Name);
        if (rename) {
            // The change is complete only with its new-name half.
            result.Kept.push_back(0);
            Link(Buffer, previous, next);
            previous = next;
            std::uint32_t after = PutRecord(Buffer, Length, next, ChangeActionRenamedNewName, entry.NewName);
            result.Bytes = next + RecordSize(entry.NewName);
            next = after;
        }
        result.Kept.push_back(entry.Kept);
        offset = next;
        any = true;
        FBytes -= CostOf(entry);
        FEntries.pop_front();
    }
    return result;
}

void TChangeRecordQueue::Clear() {
    FEntries.clear();
    FBytes = 0;
    FRefusing = false;
}
