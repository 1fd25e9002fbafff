// Linux: flock on a file in the service's folder. The kernel drops the lock with the last
// descriptor of its open file, so it goes when the process ends; close-on-exec keeps the
// programs the service starts (which outlive it) from holding it on.
//
// flock needs no more than a descriptor open for reading, so a lock file that another
// account can open, or owns, would let that account hold the lock and keep the service from
// starting. The file is created for the service's account alone (0600), and one found
// otherwise is replaced by a fresh one that no other account can have open, unless a copy
// of the service under the same account holds it.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/unique_fd.h"

namespace {

// Whether no account but this one can have the file open: a plain file of ours, with no
// rights for group or others.
bool OnlyOurs(const struct stat& St) {
    return S_ISREG(St.st_mode) && St.st_uid == geteuid() && (St.st_mode & 077) == 0;
}

// The effective user of process Pid, from /proc; false when it cannot be read.
bool EffectiveUserOf(long Pid, uid_t& Uid) {
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 4, "Uid:") != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned long real = 0, effective = 0;
        if (!(fields >> real >> effective)) return false;
        Uid = static_cast<uid_t>(effective);
        return true;
    }
    return false;
}

enum class THolder { hOurs, hAnother, hUnknown };

// Who holds the flock on the file St describes, from /proc/locks, whose lines read
// "1: FLOCK  ADVISORY  WRITE 1234 08:02:1311 0 EOF" (waiting ones with "->" after the number).
THolder FlockHolder(const struct stat& St) {
    std::ifstream locks("/proc/locks");
    if (!locks) return THolder::hUnknown;
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(St.st_dev), minor(St.st_dev),
                  static_cast<unsigned long>(St.st_ino));
    std::string line;
    bool found = false;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        fields >> number >> kind;
        if (kind == "->") continue;  // a waiter holds nothing
        fields >> advisory >> mode >> pid >> where;
        if (kind != "FLOCK" || where != device) continue;
        found = true;
        uid_t uid;
        if (!EffectiveUserOf(std::strtol(pid.c_str(), nullptr, 10), uid)) return THolder::hUnknown;
        if (uid == geteuid()) return THolder::hOurs;
    }
    return found ? THolder::hAnother : THolder::hUnknown;
}

}  // namespace

TInstanceLock::~TInstanceLock() { Release(); }

bool TInstanceLock::Acquire(const std::string& FileName, bool& HeldElsewhere, std::string& ErrorText) {
    Release();
    HeldElsewhere = false;
    // A few rounds: a file replaced here may be replaced by a copy starting at the same time.
    for (int attempt = 0; attempt < 4; ++attempt) {
        TUniqueFd fd(open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
        if (fd.Get() < 0 && errno != ELOOP) {
            ErrorText = std::strerror(errno);
            return false;
        }
        struct stat st;
        if (fd.Get() >= 0 && fstat(fd.Get(), &st) != 0) {
            ErrorText = std::strerror(errno);
            return false;
        }
        const bool trusted = fd.Get() >= 0 && OnlyOurs(st);
        if (fd.Get() >= 0 && flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                ErrorText = std::strerror(errno);
                return false;
            }
            // Held: by another copy of the service, unless the file is one another account
            // can hold, and another account does.
            if (trusted || FlockHolder(st) != THolder::hAnother) {
                HeldElsewhere = true;
                ErrorText = std::strerror(EWOULDBLOCK);
                return false;
            }
        } else if (trusted) {
            FHandle = fd.Release();
            return true;
        }
        // A link, a file another account owns or may open: a fresh file in its place, which
        // no other account can have open.
        if (unlink(FileName.c_str()) != 0 && errno != ENOENT) {
            ErrorText = std::string("it belongs to another account or others may open it, and it cannot be replaced: ") +
                        std::strerror(errno);
            return false;
        }
        TUniqueFd fresh(open(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
        if (fresh.Get() < 0) {
            if (errno == EEXIST) continue;
            ErrorText = std::strerror(errno);
            return false;
        }
        // The mode asked for is cut by the umask only, never widened: still ours alone.
        if (flock(fresh.Get(), LOCK_EX | LOCK_NB) == 0) {
            FHandle = fresh.Release();
            return true;
        }
    }
    HeldElsewhere = true;
    ErrorText = std::strerror(EWOULDBLOCK);
    return false;
}

void TInstanceLock::Release() {
    if (FHandle < 0) return;
    close(static_cast<int>(FHandle));
    FHandle = -1;
}
