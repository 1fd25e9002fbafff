#pragma once
// A change source's own queue of change records, and the writer that lays them into the
// 4096-byte buffers the notification thread takes. Both backends drain the system into
// it as fast as changes come, so the system's buffer never overflows while the thread
// keeps its one-buffer-a-second pace.
//
// The queue is bounded in bytes: a folder that changes for minutes faster than the pace
// can carry costs a bounded amount of memory, and a file dropped after such a flood waits
// minutes, not hours. What does not fit is not dropped silently: a loss mark takes its
// place, and the read that reaches the mark completes with zero bytes, which the thread
// reports as lost changes naming the folder.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Why a read brought no records.
enum class TChangeLoss : std::uint8_t {
    clNone,         // records, or nothing was lost
    clOverflow,     // more happened at once than the system or the queue could hold
    clNameTooLong,  // a change whose name cannot fit one buffer
};

// What one write into a buffer brought.
struct TChangeWrite {
    std::uint32_t Bytes = 0;  // bytes of whole records written
    TChangeLoss Loss = TChangeLoss::clNone;
};

// Six to twelve minutes of backlog (short to long names) at the notification thread's pace
// of one 4096-byte buffer a second, counted with what each queued record costs in memory.
inline constexpr std::size_t ChangeQueueByteLimit = 4u << 20;

class TChangeRecordQueue {
public:
    explicit TChangeRecordQueue(std::size_t ByteLimit = ChangeQueueByteLimit);

    // Queues one record. The same record as the last one queued is folded into it.
    void Push(std::uint32_t Action, std::u16string Name);
    // Queues a rename as one unit: its old-name and new-name records always travel in
    // the same buffer.
    void PushRename(std::u16string OldName, std::u16string NewName);
    // The system lost changes here.
    void PushLoss(TChangeLoss Loss = TChangeLoss::clOverflow);

    // Lays as many whole records as fit into Buffer (Length bytes, 4-aligned), oldest
    // first, and takes them from the queue. A loss mark at the head is taken alone and
    // reported with no bytes; one further back ends the write, so it is reported by the
    // next one. Nothing queued: nothing written, no loss.
    TChangeWrite Write(unsigned char* Buffer, std::uint32_t Length);

    bool Empty() const { return FEntries.empty(); }
    // The memory the queued records are counted at, against the bound.
    std::size_t Bytes() const { return FBytes; }
    void Clear();

private:
    struct TEntry {
        std::uint32_t Action = 0;  // 0 for a loss mark
        std::u16string Name;
        std::u16string NewName;  // a rename's new name; empty otherwise
        TChangeLoss Loss = TChangeLoss::clNone;
    };
    static std::size_t CostOf(const TEntry& Entry);
    void Append(TEntry Entry);

    std::deque<TEntry> FEntries;
    std::size_t FBytes = 0;
    std::size_t FByteLimit;
    // After a loss, records are taken again only once the queue has drained to half the
    // bound, so a lasting flood costs one warning every few minutes, not one a second.
    bool FRefusing = false;
};
