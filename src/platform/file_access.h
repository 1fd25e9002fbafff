#pragma once
// The file accesses the actions make on files of others and on their own logs: the
// in-use test and the delete, both reached from the watched folder without following any
// link below it, and an append to the service's own logs.
//
// The service acts with the highest rights on folders other users write into. Whatever a
// name's path passes through below its watched folder is theirs to swap: a subfolder
// replaced by a link, junction or other reparse point would lead the service to a file it
// was never meant to touch. So every action reaches its file part by part from the
// watched folder (the folder itself is the administrator's choice and is taken as
// configured), refuses to pass through a link, and works on what it found, not on the
// name again.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What a file is, whatever name it goes by: the device and inode on Linux, the volume
// serial number and file index on Windows. A name can be given to another file at any
// moment; this cannot.
struct TFileIdentity {
    std::uint64_t Volume = 0;
    std::uint64_t Index = 0;
    // False when nothing was looked at: such an identity matches any file.
    bool Known = false;
    // What tells the file from an earlier one given the same index when that one was
    // removed: a file system hands an inode number on at once. Linux: the file system's
    // handle of the file, which carries the inode's generation, hashed (0 where the file
    // system has none). Windows: 0, the file index of NTFS carries its own sequence number.
    std::uint64_t Version = 0;

    friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

// The identity of what Path names, links followed as the system would follow them; false
// when it cannot be reached.
bool IdentityOfPath(const std::string& Path, TFileIdentity& Identity);

// What a name below a watched folder turned out to be.
enum class TBeneathItem {
    biMissing,     // nothing of that name, or a folder on its way is gone
    biNotBeneath,  // the way leads through a link or reparse point, or out of the folder
    biFolder,
    biSpecial,     // a link, FIFO, device or socket: never opened
    biFile,        // a plain file
    biTrouble,     // the system failed on the way for a passing reason (an I/O error, a stale
                   // handle, no descriptors or memory left): nothing is known, so try again
};

struct TBeneathProbe {
    TBeneathItem Item = TBeneathItem::biMissing;
    // For a plain file: whether another process has it open right now. Windows: an open
    // without sharing fails. Linux: no write lease can be had, or, where leases are not
    // granted, another process's descriptor refers to the same file.
    bool InUse = false;
    // For a plain file (and on Linux a link, FIFO, device or socket): the very item looked at.
    TFileIdentity Identity;
    // For biTrouble: the system's text.
    std::string Reason;
};

// Looks at the item that Parts (as SplitBeneath gives them) name below Folder. A link,
// FIFO, device or socket is recognised without being opened; only a plain file is
// opened, and only for the moment of the in-use test.
TBeneathProbe ProbeBeneath(const std::string& Folder, const std::vector<std::string>& Parts);

// What Parts name below Folder, reached the same way, without the in-use test: nothing
// but the item's own attributes is looked at, and a plain file is never opened.
TBeneathItem ItemBeneath(const std::string& Folder, const std::vector<std::string>& Parts);

// Whether FullName is a folder below Folder, reached without passing a link (a link to a
// folder elsewhere must never have that folder taken for one that arrived).
bool IsFolderBeneath(const std::string& Folder, const std::string& FullName);

enum class TBeneathRemoval {
    brRemoved,
    brMissing,
    brNotBeneath,
    brFolder,
    brFailed,    // the system refused for good (no right to delete it, say); Reason says why
    brReplaced,  // the name now belongs to another file than Expected: nothing was deleted
    brTrouble,   // a passing failure (the file held without delete sharing, an I/O error):
                 // nothing was deleted, try again; Reason says why
};

// Deletes the entry that Parts name below Folder, reached the same way, when it is still
// the file Expected names (any entry when Expected is not Known). A link is removed
// itself, never what it points to; a folder is never deleted (brFolder). Reason holds the
// system's text for brFailed and brTrouble.
TBeneathRemoval RemoveBeneath(const std::string& Folder, const std::vector<std::string>& Parts,
                              const TFileIdentity& Expected, std::string& Reason);

enum class THoldOutcome {
    hoHeld,     // held (on Linux: found as before, just now)
    hoBusy,     // cannot be held now: another process holds an item on the way so that it
                // cannot be held, or something on the way is no longer what was looked at
                // (swapped, gone): try again, as for a busy file
    hoTrouble,  // the system failed for a passing reason; Reason says why
};

// A hold on the way from a watched folder to an item below it, kept from the look before
// the item's program starts until the program has started (or, when the file is to be
// deleted after the program, until it has ended). The program opens the item by its path
// as text, after the look: a folder on the way renamed and replaced by a link in between
// would lead it elsewhere. Windows: each folder between the watched folder and the item,
// and the item itself when it is a plain file or folder, is held open without delete
// sharing, so none of them can be renamed, deleted or replaced while held; others may still
// read and write them. Linux has no such open: nothing is held, and taking the hold is one
// more look, right before the start. Let go when the object goes, or by Release.
class THeldPath {
public:
    THeldPath() = default;
    ~THeldPath() { Release(); }
    THeldPath(THeldPath&& Other) noexcept : FHandles(std::move(Other.FHandles)) { Other.FHandles.clear(); }
    THeldPath& operator=(THeldPath&& Other) noexcept {
        if (this != &Other) {
            Release();
            FHandles = std::move(Other.FHandles);
            Other.FHandles.clear();
        }
        return *this;
    }
    THeldPath(const THeldPath&) = delete;
    THeldPath& operator=(const THeldPath&) = delete;

    // Lets go of everything held.
    void Release() noexcept;
    // Whether anything is held (never on Linux).
    bool Holds() const { return !FHandles.empty(); }

private:
    friend THoldOutcome HoldBeneath(const std::string&, const std::vector<std::string>&, const TFileIdentity&,
                                    THeldPath&, std::string&);
    std::vector<std::intptr_t> FHandles;
};

// Takes the hold on the way to the item Parts (as SplitBeneath gives them) name below
// Folder, into Held (which lets go of what it held before). Every part is reached as the
// look reached it, without passing a link; the item must still be the one Expected names
// (any when Expected is not Known).
THoldOutcome HoldBeneath(const std::string& Folder, const std::vector<std::string>& Parts,
                         const TFileIdentity& Expected, THeldPath& Held, std::string& Reason);

// Whom a file the service appends to is shared with while the service holds it open
// (Windows; Linux takes no lock at all).
enum class TAppendSharing {
    // Readers only, as the daily log always has: nobody else may write to it or delete it
    // while it is open. A reader who comes later must itself let others write, or its open
    // fails: so a reader can never keep the service from appending to a file it holds.
    asReaders,
    // Readers and writers: for a file the service opens twice, once to write and once to
    // flush from another thread.
    asReadersAndWriters,
};

// A log file opened for appending lines, created when missing. Linux takes no lock:
// another user who can read the log must not be able to keep the service's lines out.
// Every operation reports failure by its result and leaves the system's text in
// LastError().
class TSharedAppendFile {
public:
    TSharedAppendFile() = default;
    ~TSharedAppendFile();
    TSharedAppendFile(const TSharedAppendFile&) = delete;
    TSharedAppendFile& operator=(const TSharedAppendFile&) = delete;

    bool Open(const std::string& FileName, TAppendSharing Sharing = TAppendSharing::asReaders);
    // True while the file held open is still the one FileName names: not deleted, moved
    // away or replaced since it was opened.
    bool IsNamedBy(const std::string& FileName);
    // The file's size in bytes.
    bool Size(std::uint64_t& Bytes);
    // Reads Count bytes from Offset into Data.
    bool ReadAt(std::uint64_t Offset, std::size_t Count, std::string& Data);
    // Cuts the file to Bytes.
    bool Truncate(std::uint64_t Bytes);
    // Writes Data at the end of the file in one write, so that a reader never sees half
    // of it. When the system takes only part (a full disk), that part is cut off again
    // and the result is false.
    bool Append(const std::string& Data);
    // Returns once everything written so far is on the disk, so that a power cut keeps it.
    bool Sync();
    // Closes the file; false when the close reported an error. Closing a closed file is true.
    bool Close();
    // The system's text for the last failure.
    const std::string& LastError() const { return FLastError; }

private:
    std::intptr_t FHandle = -1;
    std::string FLastError;
};
