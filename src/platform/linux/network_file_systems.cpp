/*
 * Maps a statfs file system type number to the name of a network or user-space file system by a
 * linear search of a fixed table, where several numbers share one name.
 */
#include "platform/linux/network_file_systems.h"

#include <array>
#include <utility>

std::string NetworkFileSystemOfType(unsigned long Type) {
    // The magic numbers of linux/magic.h and of the file systems that keep their own.
    static constexpr std::array<std::pair<unsigned long, const char*>, 13> Types{{
        {0x6969UL, "NFS"},
        {0x517BUL, "SMB/CIFS"},
        {0xFF534D42UL, "SMB/CIFS"},
        {0xFE534D42UL, "SMB/CIFS"},
        {0x65735546UL, "FUSE"},
        {0x01021997UL, "9P"},
        {0x5346414FUL, "AFS"},
        {0x6B414653UL, "AFS"},
        {0x00C36400UL, "Ceph"},
        {0x73757245UL, "Coda"},
        {0x564CUL, "NCP"},
        {0x0BD00BD0UL, "Lustre"},
        {0x47504653UL, "GPFS"},
    }};
    // The first match wins; an unknown type, such as a local disk's, returns the empty string.
    for (const auto& [magic, name] : Types) {
        if (magic == Type) return name;
    }
    return std::string();
}
