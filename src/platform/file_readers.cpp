/*
 * Decodes the bytes of a POSIX access list and decides who, besides the service's account and the
 * administrators, can read a file. The Linux rules read the mode bits, the owner, the group and
 * the access list; the Windows rules read allow and deny entries for broad groups. Each function
 * returns a few words naming the first reader found, or an empty string when there is none.
 */
#include "platform/file_readers.h"

namespace {

// The read bit, as found both in an entry's Perm and in the mask.
constexpr std::uint16_t permRead = 4;

// Bytes lowest first, with no bounds check of its own. For example, the bytes 02 00 00 00 give 2.
std::uint32_t LittleEndian(const std::string& Bytes, std::size_t At, std::size_t Size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < Size; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(Bytes[At + i])) << (8 * i);
    return value;
}

// Four octal digits, from bit 9 down: mode 0644 gives "0644".
std::string OctalMode(std::uint32_t Mode) {
    std::string text;
    for (int shift = 9; shift >= 0; shift -= 3) text += static_cast<char>('0' + ((Mode >> shift) & 7));
    return text;
}

}  // namespace

bool ParsePosixAcl(const std::string& Bytes, std::vector<TPosixAclEntry>& Entries) {
    constexpr std::size_t header = 4, entrySize = 8;
    Entries.clear();
    // A header alone is accepted and gives an empty list. On false, Entries stays empty because it
    // was cleared first.
    if (Bytes.size() < header || (Bytes.size() - header) % entrySize != 0 || LittleEndian(Bytes, 0, 4) != 2) return false;
    for (std::size_t at = header; at < Bytes.size(); at += entrySize) {
        // Each entry is a 2-byte tag, a 2-byte Perm and a 4-byte Id.
        Entries.push_back({static_cast<std::uint16_t>(LittleEndian(Bytes, at, 2)),
                           static_cast<std::uint16_t>(LittleEndian(Bytes, at + 2, 2)), LittleEndian(Bytes, at + 4, 4)});
    }
    return true;
}

std::string PosixOtherReaders(const TPosixFileAccess& Access) {
    // When the owner is the service or root, the owner's read right reveals nothing to others.
    const bool owned = Access.Owner == Access.ServiceUser || Access.Owner == 0;
    if (Access.Acl.empty()) {
        if (Access.Mode & 0004) return "every user, by its mode " + OctalMode(Access.Mode);
        if ((Access.Mode & 0040) && Access.Group != 0) {
            return "the group " + std::to_string(Access.Group) + ", by its mode " + OctalMode(Access.Mode);
        }
        // For example, mode 0600 with owner 1000 and service user 998 gives "its owner, user
        // 1000".
        if ((Access.Mode & 0400) && !owned) return "its owner, user " + std::to_string(Access.Owner);
        return std::string();
    }
    // With a list, the group bits of the mode are its mask: what it grants named users
    // and groups, and the owning group, goes no further than the mask.
    std::uint16_t mask = 7;
    for (const TPosixAclEntry& e : Access.Acl) {
        if (e.Tag == aclMask) mask = e.Perm;
    }
    // Entries are checked in list order, and the first that grants a counted reader decides the
    // text. Other and owner entries ignore the mask.
    for (const TPosixAclEntry& e : Access.Acl) {
        const bool reads = (e.Perm & permRead) != 0;
        const bool masked = reads && (mask & permRead) != 0;
        if (e.Tag == aclOther && reads) return "every user, by its access list";
        if (e.Tag == aclUserObj && reads && !owned) return "its owner, user " + std::to_string(Access.Owner);
        if (e.Tag == aclGroupObj && masked && Access.Group != 0) {
            return "the group " + std::to_string(Access.Group) + ", by its access list";
        }
        // Named entries for the service's account or root are not others.
        if (e.Tag == aclUser && masked && e.Id != Access.ServiceUser && e.Id != 0) {
            return "user " + std::to_string(e.Id) + ", by its access list";
        }
        if (e.Tag == aclGroup && masked && e.Id != 0) return "the group " + std::to_string(e.Id) + ", by its access list";
    }
    return std::string();
}

std::string WindowsOtherReaders(bool HasDacl, const std::vector<TWindowsAce>& Aces) {
    if (!HasDacl) return "everyone, as the file has no access list";
    for (const TWindowsAce& ace : Aces) {
        // Entries naming no broad group, or not about reading, neither allow nor deny here.
        if (ace.Subject == TBroadGroup::bgNone || !ace.Read) continue;
        // Every local user is in all three groups: a deny for one of them, met first, denies them all.
        if (!ace.Allows) return std::string();
        switch (ace.Subject) {
            case TBroadGroup::bgEveryone: return "Everyone, by its access list";
            case TBroadGroup::bgUsers: return "Users, by its access list";
            case TBroadGroup::bgAuthenticatedUsers: return "Authenticated Users, by its access list";
            case TBroadGroup::bgNone: break;
        }
    }
    return std::string();
}
