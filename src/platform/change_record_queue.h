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
//
// What the queue takes in is handed to its intake before it counts as taken in, so that
// a crash before the notification thread has handed it on does not lose it: the intake
// keeps it (a journal on the disk) and numbers it, and each record laid into a buffer
// carries that number to whoever hands it on.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Why a read brought no records.
enum class TChangeLoss : std::uint8_t {
    clNone,      // records, or nothing was lost
    clOverflow,  // more happened at once than the system or the queue could hold
};

// What one write into a buffer brought.
struct TChangeWrite {
    std::uint32_t Bytes = 0;  // bytes of whole records written
    TChangeLoss Loss = TChangeLoss::clNone;
    // Nothing written because the oldest record alone is larger than the buffer: the size
    // of buffer it needs. It stays at the head until a buffer that large takes it.
    std::uint32_t Needed = 0;
    // One number per record written, in buffer order: what the intake numbered the change
    // that record completes, 0 for none (the old-name half of a rename, or nothing kept).
    std::vector<std::uint64_t> Kept;
};

// Where a change source keeps what it takes in until it has been handed on. Keep is called
// from the thread that drains the system, with the source's lock held; HandedOn from
// whoever hands the change on.
class TChangeIntake {
public:
    virtual ~TChangeIntake() = default;
    // Keeps one change: Action with Name, or, for a rename (ChangeActionRenamedOldName with
    // a NewName), both names. Returns the number it is kept under; 0 when there is nothing
    // to keep (a change the watcher's owner would never act on).
    virtual std::uint64_t Keep(std::uint32_t Action, const std::u16string& Name, const std::u16string& NewName) = 0;
    // The change kept under Number has been handed on, or dropped by the rules it met.
    virtual void HandedOn(std::uint64_t Number) = 0;
};

// Six to twelve minutes of backlog (short to long names) at the notification thread's pace
// of one 4096-byte buffer a second, counted with what each queued record costs in memory.
inline constexpr std::size_t ChangeQueueByteLimit = 4u << 20;

class TChangeRecordQueue {
public:
    explicit TChangeRecordQueue(std::size_t ByteLimit = ChangeQueueByteLimit);

    // Every change queued from now on is kept by Intake first; none: nothing is kept.
    void SetIntake(TChangeIntake* Intake) { FIntake = Intake; }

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
    // next one. A record at the head that is larger than Length is not taken: Needed says
    // what it needs. Nothing queued: nothing written, no loss.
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
        std::uint64_t Kept = 0;  // the intake's number for it
    };
    static std::size_t CostOf(const TEntry& Entry);
    void Append(TEntry Entry);

    std::deque<TEntry> FEntries;
    std::size_t FBytes = 0;
    std::size_t FByteLimit;
    TChangeIntake* FIntake = nullptr;
    // After a loss, records are taken again only once the queue has drained to half the
    // bound, so a lasting flood costs one warning every few minutes, not one a second.
    bool FRefusing = false;
};
