// Who besides the service's account and the administrators can read a file: the rules over
// what the system says of its permissions, on both targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_readers.h"

namespace {

// The attribute's bytes for Entries: version 2, then tag, perm and id, little-endian.
std::string AclBytes(const std::vector<TPosixAclEntry>& Entries) {
    // The four header bytes come first. Each entry then adds eight bytes: a two-byte tag, a
    // two-byte perm and a four-byte id.
    std::string bytes("\x02\x00\x00\x00", 4);
    for (const TPosixAclEntry& e : Entries) {
        bytes += static_cast<char>(e.Tag & 0xFF);
        bytes += static_cast<char>(e.Tag >> 8);
        bytes += static_cast<char>(e.Perm & 0xFF);
        bytes += static_cast<char>(e.Perm >> 8);
        // The id is written lowest byte first, so 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((e.Id >> (8 * i)) & 0xFF);
    }
    return bytes;
}

TEST(FileReaders, PosixModeOwnerGroupAndAccessList) {
    // root and service share id 0. The cases show that a reader who is root or the service's
    // account is never reported.
    constexpr std::uint32_t root = 0, service = 0, alice = 1000;
    // The list setfacl leaves for "u::rw,g::---,o::---" plus a named entry, with its mask.
    const auto listWith = [](TPosixAclEntry Named, std::uint16_t Mask) {
        return std::vector<TPosixAclEntry>{
            {aclUserObj, 6, 0}, Named, {aclGroupObj, 0, 0}, {aclMask, Mask, 0}, {aclOther, 0, 0}};
    };
    struct Case {
        const char* Label;
        TPosixFileAccess Access;
        std::string Readers;
    } cases[] = {
        {"root's, 0600", {root, 0, 0600, service, {}}, ""},
        {"root's, 0640 with group root", {root, 0, 0640, service, {}}, ""},
        {"0644: everyone", {root, 0, 0644, service, {}}, "every user, by its mode 0644"},
        {"0604: everyone", {root, 0, 0604, service, {}}, "every user, by its mode 0604"},
        {"0640 with another group", {root, 100, 0640, service, {}}, "the group 100, by its mode 0640"},
        {"0600 but another user's file", {alice, 0, 0600, service, {}}, "its owner, user 1000"},
        {"0200, write only, another user's", {alice, 0, 0200, service, {}}, ""},
        {"the service's own account", {alice, alice, 0600, alice, {}}, ""},
        {"a list naming a user", {root, 0, 0640, service, listWith({aclUser, 4, 1234}, 4)},
         "user 1234, by its access list"},
        {"a list naming a group", {root, 0, 0640, service, listWith({aclGroup, 4, 50}, 4)},
         "the group 50, by its access list"},
        {"a named user the mask holds back", {root, 0, 0600, service, listWith({aclUser, 4, 1234}, 2)}, ""},
        {"a list naming root only", {root, 0, 0640, service, listWith({aclUser, 4, 0}, 4)}, ""},
        {"a list naming the service's own account", {root, 0, 0640, alice, listWith({aclUser, 4, alice}, 4)}, ""},
        {"a list whose other entry reads",
         {root, 0, 0604, service, {{aclUserObj, 6, 0}, {aclGroupObj, 0, 0}, {aclMask, 0, 0}, {aclOther, 4, 0}}},
         "every user, by its access list"},
    };
    // The mode's octal digits decide when no list is given. Other-read (0644, 0604) reports every
    // user. Group-read under a group other than root reports that group, and an owner other than
    // the service reports the owner. Write-only 0200 grants no read and reports nothing.
    for (const Case& c : cases) EXPECT_EQ(PosixOtherReaders(c.Access), c.Readers) << c.Label;
}

TEST(FileReaders, PosixAccessListBytes) {
    // The id 0xFFFFFFFF checks that all four bytes come back unsigned. The id 0x01020304 checks
    // the byte order.
    const std::vector<TPosixAclEntry> entries = {{aclUserObj, 6, 0xFFFFFFFF}, {aclUser, 4, 0x01020304}, {aclOther, 0, 0}};
    std::vector<TPosixAclEntry> parsed;
    ASSERT_TRUE(ParsePosixAcl(AclBytes(entries), parsed));
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[1].Tag, aclUser);
    EXPECT_EQ(parsed[1].Perm, 4);
    EXPECT_EQ(parsed[1].Id, 0x01020304u);
    EXPECT_EQ(parsed[0].Id, 0xFFFFFFFFu);
    const std::string bad[] = {
        "",                                                 // nothing
        std::string("\x01\x00\x00\x00", 4),                 // another version
        AclBytes(entries).substr(0, 4 + 8 + 3),             // cut inside an entry
    };
    for (const std::string& bytes : bad) EXPECT_FALSE(ParsePosixAcl(bytes, parsed)) << bytes.size();
    // A header with no entries parses. parsed held three entries before this call, so it must be
    // replaced rather than appended to.
    EXPECT_TRUE(ParsePosixAcl(AclBytes({}), parsed));
    EXPECT_TRUE(parsed.empty());
}

TEST(FileReaders, WindowsAccessListInItsOrder) {
    using enum TBroadGroup;
    // A full entry for a group outside the broad ones, which never makes a reader on its own.
    const TWindowsAce systemFull{true, bgNone, true};
    struct Case {
        const char* Label;
        bool HasDacl;
        std::vector<TWindowsAce> Aces;
        std::string Readers;
    } cases[] = {
        {"no list at all", false, {}, "everyone, as the file has no access list"},
        {"an empty list", true, {}, ""},
        {"administrators and SYSTEM only", true, {systemFull, {true, bgNone, true}}, ""},
        {"Users may read", true, {systemFull, {true, bgUsers, true}}, "Users, by its access list"},
        {"Everyone may read", true, {{true, bgEveryone, true}}, "Everyone, by its access list"},
        {"Authenticated Users may read", true, {{true, bgAuthenticatedUsers, true}},
         "Authenticated Users, by its access list"},
        {"Users may only write", true, {{true, bgUsers, false}}, ""},
        {"a deny first wins", true, {{false, bgEveryone, true}, {true, bgUsers, true}}, ""},
        {"an allow first wins", true, {{true, bgUsers, true}, {false, bgEveryone, true}}, "Users, by its access list"},
        {"a deny of writing decides nothing", true, {{false, bgEveryone, false}, {true, bgUsers, true}},
         "Users, by its access list"},
    };
    // With no list at all, everyone may read. With an empty list, nobody beyond the service and
    // administrators may. Otherwise the first entry that touches reading for a broad group
    // decides, so a deny of writing only leaves a later allow in force.
    for (const Case& c : cases) EXPECT_EQ(WindowsOtherReaders(c.HasDacl, c.Aces), c.Readers) << c.Label;
}

}  // namespace
