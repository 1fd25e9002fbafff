// Which file systems are reached over a network, where inotify sees only this host's changes.
#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/linux/network_file_systems.h"
#include "test_util.h"

namespace {

TEST(NetworkFileSystems, AreToldByTheirStatfsType) {
    struct TCase {
        unsigned long Type;
        const char* Name;
    };
    for (const TCase& c : {TCase{0x6969UL, "NFS"}, TCase{0xFF534D42UL, "SMB/CIFS"}, TCase{0xFE534D42UL, "SMB/CIFS"},
                           TCase{0x517BUL, "SMB/CIFS"}, TCase{0x65735546UL, "FUSE"}, TCase{0x01021997UL, "9P"},
                           TCase{0xEF53UL, ""} /* ext4 */, TCase{0x01021994UL, ""} /* tmpfs */,
                           TCase{0x9123683EUL, ""} /* btrfs */, TCase{0x58465342UL, ""} /* xfs */}) {
        EXPECT_EQ(NetworkFileSystemOfType(c.Type), c.Name) << std::hex << c.Type;
    }
}

TEST(NetworkFileSystems, ALocalFolderIsNone) {
    testutil::TempDir dir;
    EXPECT_EQ(NetworkFileSystemName(dir.Path()), "");
    EXPECT_EQ(NetworkFileSystemName(dir / "missing"), "");
}

}  // namespace
