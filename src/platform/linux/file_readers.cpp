#include "platform/file_readers.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool FileReadableByOthers(const std::string& Path, std::string& Who) {
    Who.clear();
    struct stat st;
    if (Path.empty() || stat(Path.c_str(), &st) != 0) {
        Who = "its permissions cannot be read: " + std::string(std::strerror(errno));
        return false;
    }
    TPosixFileAccess access;
    access.Owner = st.st_uid;
    access.Group = st.st_gid;
    access.Mode = st.st_mode & 07777;
    access.ServiceUser = geteuid();
    // A list beyond the mode bits is kept as this attribute; without one (or on a file
    // system without lists) the mode bits say everything.
    char bytes[1024];
    ssize_t n = getxattr(Path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    if (n > 0 && !ParsePosixAcl(std::string(bytes, static_cast<size_t>(n)), access.Acl)) {
        Who = "its access list cannot be read";
        return false;
    }
    Who = PosixOtherReaders(access);
    return !Who.empty();
}
