#pragma once
// The file accesses the actions make on files of others and on their own logs: the
// in-use test, and an append that other processes may read along but not write.

#include <cstdint>
#include <string>

// True when FileName can be opened at this moment for reading with no sharing at all,
// that is when no process (this one included) has it open. Windows: an open without
// sharing. Linux: a write lease, which the kernel grants only on a file nobody else has
// open; where no lease can be had (not the owner, a file system without leases) the open
// descriptors of every process are looked through instead.
bool CanOpenExclusively(const std::string& FileName);

// A file opened for appending lines, created when missing. While it is open other
// processes may read it but not write it: Windows shares reading only, Linux holds an
// exclusive advisory lock (flock). Every operation reports failure by its result.
class TSharedAppendFile {
public:
    TSharedAppendFile() = default;
    ~TSharedAppendFile();
    TSharedAppendFile(const TSharedAppendFile&) = delete;
    TSharedAppendFile& operator=(const TSharedAppendFile&) = delete;

    bool Open(const std::string& FileName);
    // The file's size in bytes.
    bool Size(std::uint64_t& Bytes);
    // Reads Count bytes from Offset into Data.
    bool ReadAt(std::uint64_t Offset, std::size_t Count, std::string& Data);
    // Cuts the file to Bytes.
    bool Truncate(std::uint64_t Bytes);
    // Writes Data at the end of the file, all of it.
    bool Append(const std::string& Data);
    // Returns once everything written so far is on the disk, so that a power cut keeps it.
    bool Sync();
    // Closes the file; false when the close reported an error. Closing a closed file is true.
    bool Close();

private:
    std::intptr_t FHandle = -1;
};
