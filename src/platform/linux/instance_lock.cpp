// Linux: flock on a file in the service's folder. The kernel drops the lock with the last
// descriptor of its open file, so it goes when the process ends; close-on-exec keeps the
// programs the service starts (which outlive it) from holding it on.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TInstanceLock::~TInstanceLock() { Release(); }

bool TInstanceLock::Acquire(const std::string& FileName, bool& HeldElsewhere, std::string& ErrorText) {
    Release();
    HeldElsewhere = false;
    int fd = open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd < 0) {
        ErrorText = std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        close(fd);
        HeldElsewhere = e == EWOULDBLOCK;
        ErrorText = std::strerror(e);
        return false;
    }
    FHandle = fd;
    return true;
}

void TInstanceLock::Release() {
    if (FHandle < 0) return;
    close(static_cast<int>(FHandle));
    FHandle = -1;
}
