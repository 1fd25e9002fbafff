#pragma once
// The operating system's directory change facility, as the notification thread uses it:
// a directory opened for change reads, a completion port that the directory's reads
// complete on, one read at a time into a caller's 4096-byte buffer, and wake-up packets.
//
// Windows hands this straight to CreateFileA, CreateIoCompletionPort,
// ReadDirectoryChangesW, GetQueuedCompletionStatus and PostQueuedCompletionStatus. Linux
// stands in with inotify and writes the same FILE_NOTIFY_INFORMATION records, so one
// decoder serves both.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The size of the buffer every read fills.
inline constexpr std::size_t ChangeBufferSize = 4096;

// FILE_NOTIFY_CHANGE_* bits of the notify mask.
inline constexpr std::uint32_t NotifyChangeFileName = 0x001;
inline constexpr std::uint32_t NotifyChangeDirName = 0x002;
inline constexpr std::uint32_t NotifyChangeAttributes = 0x004;
inline constexpr std::uint32_t NotifyChangeSize = 0x008;
inline constexpr std::uint32_t NotifyChangeLastWrite = 0x010;
inline constexpr std::uint32_t NotifyChangeLastAccess = 0x020;
inline constexpr std::uint32_t NotifyChangeCreation = 0x040;
inline constexpr std::uint32_t NotifyChangeSecurity = 0x100;

// FILE_ACTION_* values of a change record.
inline constexpr std::uint32_t ChangeActionAdded = 1;
inline constexpr std::uint32_t ChangeActionRemoved = 2;
inline constexpr std::uint32_t ChangeActionModified = 3;
inline constexpr std::uint32_t ChangeActionRenamedOldName = 4;
inline constexpr std::uint32_t ChangeActionRenamedNewName = 5;

// Storage for the record of one pending read (an OVERLAPPED on Windows). It must stay
// where it is while the read is pending.
struct TChangeReadRecord {
    alignas(8) unsigned char Storage[64] = {};
};

enum class TDirectoryOpenStatus { dosOpened, dosMissing, dosFailed };

// What one wait on a port brought.
struct TChangePacket {
    bool Dequeued = false;   // false: the wait ended without a packet
    bool Succeeded = false;  // the read's status, when a packet came
    std::uintptr_t Key = 0;  // 0 for a wake-up packet
    std::uint32_t Bytes = 0;
};

class TChangeDirectory;

// A completion port. Its owner keeps it alive while it waits on it, so a port that was
// replaced is closed only once nobody waits on it any more.
class TChangePort {
public:
    virtual ~TChangePort() = default;
    // Waits with no time-out for the next packet.
    virtual TChangePacket Wait() = 0;
    // Posts a wake-up packet: key 0, no bytes.
    virtual void PostWakeUp() = 0;
};

// A directory opened for change reads. Destroying it closes it: a pending read then
// completes on the bound port with the port's key and a failure status, and the read
// writes nothing into its buffer any more once the destruction has returned.
class TChangeDirectory {
public:
    virtual ~TChangeDirectory() = default;
    // Arms one read. Buffer must hold Length bytes and, like BytesReturned and Record,
    // stay in place until the read has completed or the directory is closed. A read
    // completes with the bytes of whole records written, or with 0 bytes when changes
    // were lost (the system's own buffer overflowed). False when it cannot be armed
    // (for example a notify mask of 0, or no port bound).
    virtual bool ReadChanges(void* Buffer, std::uint32_t Length, bool WatchSubtree, std::uint32_t NotifyMask,
                             std::uint32_t* BytesReturned, TChangeReadRecord* Record) = 0;

protected:
    friend std::shared_ptr<TChangePort> CreateChangePort(TChangeDirectory* Directory, std::uintptr_t Key);
    virtual std::shared_ptr<TChangePort> BindNewPort(std::uintptr_t Key) = 0;
};

// Opens Path for change reads. A folder that does not exist (nor its parent) gives
// dosMissing; any other failure gives dosFailed. Directory is set only with dosOpened.
TDirectoryOpenStatus OpenChangeDirectory(const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory);

// Creates a port. With a directory, every completion of that directory's reads arrives
// on it with Key; with none, the port is bound to nothing and receives only wake-ups.
std::shared_ptr<TChangePort> CreateChangePort(TChangeDirectory* Directory, std::uintptr_t Key);

// The folder a freshly made watcher watches: the root of drive C on Windows, "/" on Linux.
std::string DefaultWatchedDirectory();
