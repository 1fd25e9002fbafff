#pragma once
// Who besides the service's own account and the administrators can read a file: the
// question behind a warning about a secret kept in clear text. The backends gather what
// the system says of the file's permissions; the rules that decide over it are plain
// functions here, the same on every machine.

#include <cstdint>
#include <string>
#include <vector>

// Whether other local users can read Path. True with Who saying whom and why, in a few
// words ("every user, by its mode 0644"); false when only the service's account and the
// administrators can, or when the file's permissions cannot be read (Who then says so).
bool FileReadableByOthers(const std::string& Path, std::string& Who);

// --- Linux: mode bits, owner and group, and a POSIX access control list.

// One entry of a POSIX access control list, as the kernel keeps it in the extended
// attribute "system.posix_acl_access".
struct TPosixAclEntry {
    std::uint16_t Tag = 0;   // the ACL_* tag: user, named user, group, named group, mask, other
    std::uint16_t Perm = 0;  // read 4, write 2, execute 1
    std::uint32_t Id = 0;    // the user or group of a named entry
};
inline constexpr std::uint16_t aclUserObj = 0x01, aclUser = 0x02, aclGroupObj = 0x04, aclGroup = 0x08,
                               aclMask = 0x10, aclOther = 0x20;

// The entries of the attribute's bytes (version 2, then 8 bytes per entry, little-endian);
// false for anything else.
bool ParsePosixAcl(const std::string& Bytes, std::vector<TPosixAclEntry>& Entries);

struct TPosixFileAccess {
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
    std::uint32_t Mode = 0;         // the permission bits of st_mode
    std::uint32_t ServiceUser = 0;  // the account the service runs as
    // Empty when the file has no access list beyond its mode bits.
    std::vector<TPosixAclEntry> Acl;
};

// Whom besides the service's account and root the permissions let read the file; empty
// when nobody. The group root (0) counts as the administrators'.
std::string PosixOtherReaders(const TPosixFileAccess& Access);

// --- Windows: the file's discretionary access list (DACL).

// The groups every local user belongs to, which an entry of the list can name.
enum class TBroadGroup { bgNone, bgEveryone, bgUsers, bgAuthenticatedUsers };

struct TWindowsAce {
    bool Allows = true;  // an allow entry; false for a deny entry
    TBroadGroup Subject = TBroadGroup::bgNone;
    bool Read = false;   // it allows or denies reading the file's data
};

// Whom of every local user the list lets read the file, in Windows' own order of
// evaluation: the first entry for such a group that decides on reading wins. HasDacl false
// is a file without a list, which everyone can read. Empty when nobody.
std::string WindowsOtherReaders(bool HasDacl, const std::vector<TWindowsAce>& Aces);
