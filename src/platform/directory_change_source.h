#pragma once
// The operating system's directory change facility, as the notification thread uses it:
// a directory opened for change reads, a completion port that the directory's reads
// complete on, one read at a time into a caller's 4096-byte buffer, and wake-up packets.
//
// Behind it each backend drains the system continuously into its own bounded queue
// (change_record_queue.h): Windows keeps ReadDirectoryChangesW armed on a large buffer
// at all times, Linux reads one inotify instance for the whole service. A read of the
// notification thread takes its records from that queue, in the FILE_NOTIFY_INFORMATION
// layout on both targets, so one decoder serves both.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/change_record_queue.h"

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

// Storage for the record of one pending read, where ReadDirectoryChangesW takes its
// OVERLAPPED. The reads of the notification thread are served from the directory's own
// queue and need none; it stays in the signature the notification thread arms with.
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
    TChangeLoss Loss = TChangeLoss::clNone;  // why a successful read brought no bytes
    // A successful read with no bytes because the next record needs a larger buffer: its
    // size. A read armed with that much takes it.
    std::uint32_t Needed = 0;
    // Per record of the read, the number its intake kept the change under (TChangeWrite).
    std::vector<std::uint64_t> Kept;
};

// The file identity of a folder: the same folder as long as both parts are equal
// (device and inode on Linux; volume serial number and file index on Windows).
struct TFolderIdentity {
    std::uint64_t Volume = 0;
    std::uint64_t File = 0;
    bool operator==(const TFolderIdentity& Other) const { return Volume == Other.Volume && File == Other.File; }
    bool operator!=(const TFolderIdentity& Other) const { return !(*this == Other); }
};

// The identity of the folder Path names now; false when it names none (Reason says why).
bool FolderIdentityOf(const std::string& Path, TFolderIdentity& Identity, std::string& Reason);

// A completion port: the directory's reads complete on it, and anyone may post a wake-up.
// Its owner keeps it alive while it waits on it, so a port that was replaced is freed
// only once nobody waits on it any more.
class TChangePort {
public:
    // Waits for the next packet, at most Timeout (a negative one: no time-out). A wait
    // that ends without a packet gives Dequeued false.
    TChangePacket Wait(std::chrono::milliseconds Timeout = std::chrono::milliseconds(-1));
    // Posts a wake-up packet: key 0, no bytes.
    void PostWakeUp() { Post(TChangePacket{true, true, 0, 0, TChangeLoss::clNone, 0, {}}); }
    void Post(const TChangePacket& Packet);
    // Called after each packet is posted, from the posting thread (which may hold the
    // directory's lock): for a reader that does not wait on the port but is told.
    void SetOnPosted(std::function<void()> Hook);

private:
    std::mutex FLock;
    std::condition_variable FPosted;
    std::deque<TChangePacket> FPackets;
    std::function<void()> FOnPosted;
};

// A directory opened for change reads. Destroying it closes it: a pending read then
// completes on the bound port with the port's key and a failure status, and the read
// writes nothing into its buffer any more once the destruction has returned.
//
// The records wait in the directory's own queue until a read is armed; an armed read
// completes as soon as the queue holds anything.
class TChangeDirectory {
public:
    virtual ~TChangeDirectory() = default;
    // Arms one read. Buffer must hold Length bytes and, like BytesReturned and Record,
    // stay in place until the read has completed or the directory is closed. A read
    // completes with the bytes of whole records written, a rename's two records always
    // together, with 0 bytes and a loss when changes were lost, or with 0 bytes and the
    // size a record needs when it is larger than Length. False when it cannot
    // be armed (a notify mask of 0, no port bound, the folder gone or not watchable:
    // Failure() then says why).
    bool ReadChanges(void* Buffer, std::uint32_t Length, bool WatchSubtree, std::uint32_t NotifyMask,
                     std::uint32_t* BytesReturned, TChangeReadRecord* Record);
    // The identity of the folder this directory was opened on.
    const TFolderIdentity& Identity() const { return FIdentity; }
    // Why the last read could not be armed, or why the folder is no longer watched;
    // empty when neither.
    std::string Failure();
    // True once the folder itself has gone from under the watch (removed, or moved away
    // from its path): no read can be armed on this directory any more.
    bool Gone();
    // True when the folder has been removed while this directory holds it open (Windows
    // keeps such a folder, pending its deletion, until the last handle on it is closed).
    virtual bool DeletePending() { return false; }
    // Takes into the queue every change the system has already given, without waiting
    // for the reader; for a stop that must deliver everything taken in.
    virtual void TakeInNow() {}
    // Takes the warnings that arose while watching (a subfolder that could not be
    // watched), each once.
    std::vector<std::string> TakeWarnings();
    // Every change taken in from now on is kept by Intake before it is queued; set before
    // the first read, so that nothing the system reports goes unkept.
    void SetIntake(std::shared_ptr<TChangeIntake> Intake);

protected:
    explicit TChangeDirectory(const TFolderIdentity& Identity) : FIdentity(Identity) {}
    friend std::shared_ptr<TChangePort> CreateChangePort(TChangeDirectory* Directory, std::uintptr_t Key);
    std::shared_ptr<TChangePort> BindNewPort(std::uintptr_t Key);

    // The backend's start of watching, with the options of the first read. Called once,
    // without FLock held. False (with Failure set through SetFailure) when it cannot.
    virtual bool StartWatching(bool WatchSubtree, std::uint32_t NotifyMask) = 0;
    // Ends the reader's part: after it returns, no record is queued any more. Backends
    // call it first in their destructor.
    void EndPendingRead();

    // For the backend's reader; each takes FLock.
    void QueueRecord(std::uint32_t Action, std::u16string Name);
    void QueueRename(std::u16string OldName, std::u16string NewName);
    void QueueLoss(TChangeLoss Loss = TChangeLoss::clOverflow);
    void QueueWarning(const std::string& Warning);
    // The folder went: the pending read fails, and no further read can be armed.
    void MarkGone(const std::string& Reason);
    void SetFailure(const std::string& Reason);

    std::mutex FLock;  // guards the queue and the read state below

private:
    // Completes the pending read when the queue holds anything. FLock held.
    void TryCompleteLocked();

    TFolderIdentity FIdentity;
    TChangeRecordQueue FQueue;
    std::shared_ptr<TChangeIntake> FIntake;
    std::vector<std::string> FWarnings;
    std::string FFailure;
    bool FStarted = false;
    bool FGone = false;
    std::shared_ptr<TChangePort> FPort;
    std::uintptr_t FKey = 0;
    bool FReadPending = false;
    unsigned char* FBuffer = nullptr;
    std::uint32_t FLength = 0;
    std::uint32_t* FBytesReturned = nullptr;
};

// Opens Path for change reads. A folder that does not exist (nor its parent) gives
// dosMissing; any other failure gives dosFailed. Directory is set only with dosOpened;
// otherwise Reason says why, in words for the event log.
TDirectoryOpenStatus OpenChangeDirectory(const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory,
                                         std::string* Reason = nullptr);

// Creates a port. With a directory, every completion of that directory's reads arrives
// on it with Key; with none, the port is bound to nothing and receives only wake-ups.
std::shared_ptr<TChangePort> CreateChangePort(TChangeDirectory* Directory, std::uintptr_t Key);

// Where the watchers' folders are opened for change reads: the system's change source
// (OpenChangeDirectory), unless another has been put in its place. A test puts its own
// there (tests/support/test_change_source.h) to hand the watchers the changes, losses and
// failures of its choosing, at the moment it chooses.
using TChangeSource = std::function<TDirectoryOpenStatus(const std::string& Path,
                                                         std::unique_ptr<TChangeDirectory>& Directory,
                                                         std::string* Reason)>;
// Opens through Source from now on; an empty Source is the system's again.
void SetChangeSource(TChangeSource Source);
// Opens Path for change reads through the change source in place, as OpenChangeDirectory.
TDirectoryOpenStatus OpenWatchedDirectory(const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory,
                                          std::string* Reason = nullptr);
