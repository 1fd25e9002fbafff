#include "platform/file_access.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/linux/beneath_walk.h"
#include "platform/linux/open_descriptors.h"
#include "platform/linux/unique_fd.h"

namespace {

std::atomic<bool> WalkOnly{false};

enum class TReach { rFound, rMissing, rNotBeneath, rTrouble };

// How a failed lookup reads: nothing there, a link on the way, or trouble of the moment
// (EIO, ESTALE, EMFILE, ENOMEM, ...), which says nothing about the name and is tried again.
TReach ReachOfError(int Error) {
    switch (Error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:  // no file can carry such a name
            return TReach::rMissing;
        case ELOOP:
        case EXDEV:
            return TReach::rNotBeneath;
        default:
            return TReach::rTrouble;
    }
}

// One folder below Folder by the walk: each part opened on its own, O_PATH so that
// nothing is read, O_NOFOLLOW so that a link is opened as itself and then refused.
TReach WalkBeneath(int RootFd, const std::vector<std::string>& Parts, size_t Count, TUniqueFd& Out, int& Error) {
    TUniqueFd current(fcntl(RootFd, F_DUPFD_CLOEXEC, 0));
    if (current.Get() < 0) return Error = errno, TReach::rTrouble;
    for (size_t i = 0; i < Count; ++i) {
        TUniqueFd next(openat(current.Get(), Parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0) return Error = errno, ReachOfError(errno);
        struct stat st;
        if (fstat(next.Get(), &st) != 0) return Error = errno, TReach::rTrouble;
        if (S_ISLNK(st.st_mode)) return TReach::rNotBeneath;
        if (!S_ISDIR(st.st_mode)) return TReach::rMissing;
        current.Reset(next.Release());
    }
    Out.Reset(current.Release());
    return TReach::rFound;
}

// The folder that holds the last part, opened O_PATH beneath Folder without following
// any link on the way. The folder itself is opened as configured, links and all. Error
// holds the system's error for rTrouble.
TReach OpenHoldingFolder(const std::string& Folder, const std::vector<std::string>& Parts, TUniqueFd& Out,
                         int& Error) {
    if (Folder.empty() || Parts.empty()) return TReach::rNotBeneath;
    TUniqueFd root(open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0) {
        Error = errno;
        // The watched folder is opened as configured, so a link there is no reason to refuse.
        return errno == ENOENT || errno == ENOTDIR ? TReach::rMissing : TReach::rTrouble;
    }
    size_t count = Parts.size() - 1;
    if (count == 0) {
        Out.Reset(root.Release());
        return TReach::rFound;
    }
    if (!WalkOnly.load()) {
        std::string relative;
        for (size_t i = 0; i < count; ++i) relative += (i ? "/" : "") + Parts[i];
        open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for another try.
        for (int attempt = 0; attempt < 3; ++attempt) {
            long fd = syscall(SYS_openat2, root.Get(), relative.c_str(), &how, sizeof how);
            if (fd >= 0) {
                Out.Reset(static_cast<int>(fd));
                return TReach::rFound;
            }
            if (errno == EAGAIN || errno == EINTR) continue;
            // No openat2 here (ENOSYS, E2BIG, or refused by a filter with EPERM or EINVAL): walk instead.
            if (errno == ENOSYS || errno == E2BIG || errno == EPERM || errno == EINVAL) break;
            Error = errno;
            return ReachOfError(errno);
        }
    }
    return WalkBeneath(root.Get(), Parts, count, Out, Error);
}

// The file system's handle of what Name (from Folder, AT_EMPTY_PATH with "") names,
// hashed: it carries the inode's generation, which a new file given a removed file's inode
// number does not share. 0 where the file system gives no handles.
std::uint64_t VersionOf(int Folder, const char* Name, int Flags) {
    // The handle's bytes follow its head.
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (name_to_handle_at(Folder, Name, handle, &mount, Flags) != 0) return 0;
    // FNV-1a over the type and the bytes.
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](unsigned char Byte) {
        hash ^= Byte;
        hash *= 1099511628211ull;
    };
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(handle->handle_type >> shift));
    const unsigned char* bytes = storage + sizeof(file_handle);
    for (unsigned i = 0; i < handle->handle_bytes && i < MAX_HANDLE_SZ; ++i) mix(bytes[i]);
    return hash == 0 ? 1 : hash;
}

TFileIdentity IdentityOf(const struct stat& St, std::uint64_t Version) {
    return TFileIdentity{static_cast<std::uint64_t>(St.st_dev), static_cast<std::uint64_t>(St.st_ino), true, Version};
}

// The identity of Name in Folder itself, a link not followed: looked at through one
// descriptor, so that the number and the handle are of one file. False with errno set.
bool IdentityBeneath(int Folder, const std::string& Name, struct stat& St, TFileIdentity& Identity) {
    TUniqueFd entry(openat(Folder, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.Get() < 0 || fstat(entry.Get(), &St) != 0) return false;
    Identity = IdentityOf(St, VersionOf(entry.Get(), "", AT_EMPTY_PATH));
    return true;
}

// Whether a process other than this one has the plain file Fd open. Fd is closed here,
// before the descriptor tables are looked through, so that it is not counted.
bool HeldByAnother(TUniqueFd& Fd, const struct stat& File) {
    // Should another process open the file in the instant the lease is held, the kernel
    // tells the holder by a signal, SIGIO unless told otherwise, and SIGIO would end the
    // service. SIGURG is ignored unless handled.
    fcntl(Fd.Get(), F_SETSIG, SIGURG);
    if (fcntl(Fd.Get(), F_SETLEASE, F_WRLCK) == 0) {
        fcntl(Fd.Get(), F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN || errno == EBUSY) return true;
    // No lease for other reasons (not the owner, no lease support).
    Fd.Reset();
    return AnyProcessHoldsOpen(File.st_dev, File.st_ino);
}

TBeneathItem ItemOf(mode_t Mode) {
    if (S_ISREG(Mode)) return TBeneathItem::biFile;
    if (S_ISDIR(Mode)) return TBeneathItem::biFolder;
    return TBeneathItem::biSpecial;
}

}  // namespace

void SetBeneathWalkOnlyForTesting(bool Walk) { WalkOnly.store(Walk); }

bool IdentityOfPath(const std::string& Path, TFileIdentity& Identity) {
    struct stat st;
    if (Path.empty() || stat(Path.c_str(), &st) != 0) return false;
    Identity = IdentityOf(st, VersionOf(AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW));
    return true;
}

TBeneathItem ItemBeneath(const std::string& Folder, const std::vector<std::string>& Parts) {
    TUniqueFd holder;
    int error = 0;
    switch (OpenHoldingFolder(Folder, Parts, holder, error)) {
        case TReach::rMissing:
            return TBeneathItem::biMissing;
        case TReach::rNotBeneath:
            return TBeneathItem::biNotBeneath;
        case TReach::rTrouble:
            return TBeneathItem::biTrouble;
        default:
            break;
    }
    struct stat st;
    if (fstatat(holder.Get(), Parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? TBeneathItem::biMissing : TBeneathItem::biTrouble;
    }
    return ItemOf(st.st_mode);
}

TBeneathProbe ProbeBeneath(const std::string& Folder, const std::vector<std::string>& Parts) {
    TBeneathProbe probe;
    TUniqueFd holder;
    int error = 0;
    TReach reach = OpenHoldingFolder(Folder, Parts, holder, error);
    if (reach != TReach::rFound) {
        probe.Item = reach == TReach::rMissing      ? TBeneathItem::biMissing
                     : reach == TReach::rNotBeneath ? TBeneathItem::biNotBeneath
                                                    : TBeneathItem::biTrouble;
        if (reach == TReach::rTrouble) probe.Reason = std::strerror(error);
        return probe;
    }
    // O_PATH with O_NOFOLLOW opens the entry itself, whatever it is, and reads nothing:
    // a link stays a link, a FIFO or device is not opened.
    TUniqueFd entry(openat(holder.Get(), Parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (entry.Get() < 0 || fstat(entry.Get(), &st) != 0) {
        // The last part is opened as itself, so a link there is never a reason to fail.
        probe.Item = errno == ENOENT || errno == ENOTDIR ? TBeneathItem::biMissing : TBeneathItem::biTrouble;
        if (probe.Item == TBeneathItem::biTrouble) probe.Reason = std::strerror(errno);
        return probe;
    }
    probe.Item = ItemOf(st.st_mode);
    probe.Identity = IdentityOf(st, VersionOf(entry.Get(), "", AT_EMPTY_PATH));
    if (probe.Item != TBeneathItem::biFile) return probe;
    // Reopened for reading through the descriptor itself, so that it is the very file
    // looked at, whatever has been renamed over its name since.
    std::string self = "/proc/self/fd/" + std::to_string(entry.Get());
    TUniqueFd file(open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0 && errno == ENOENT) {
        // No /proc: by name, still without following a link.
        file.Reset(openat(holder.Get(), Parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
    // Our own O_PATH descriptor must not count as a holder in the tests below.
    entry.Reset();
    struct stat opened;
    if (file.Get() < 0 || fstat(file.Get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        // Not to be opened now (no right to read it, a lease being broken), or swapped
        // in the meantime: busy for this test.
        probe.InUse = true;
        return probe;
    }
    probe.InUse = HeldByAnother(file, opened);
    return probe;
}

TBeneathRemoval RemoveBeneath(const std::string& Folder, const std::vector<std::string>& Parts,
                              const TFileIdentity& Expected, std::string& Reason) {
    TUniqueFd holder;
    int error = 0;
    TReach reach = OpenHoldingFolder(Folder, Parts, holder, error);
    if (reach == TReach::rMissing) return TBeneathRemoval::brMissing;
    if (reach == TReach::rNotBeneath) return TBeneathRemoval::brNotBeneath;
    if (reach == TReach::rTrouble) {
        Reason = std::strerror(error);
        return TBeneathRemoval::brTrouble;
    }
    if (Expected.Known) {
        // Only the file that was handled goes; one put in its place meanwhile is a change
        // of its own. (Between this look and the unlink below a rename can still swap the
        // name: the system offers no unlink of a given inode.)
        struct stat st;
        TFileIdentity found;
        if (!IdentityBeneath(holder.Get(), Parts.back(), st, found)) {
            if (errno == ENOENT || errno == ENOTDIR) return TBeneathRemoval::brMissing;
            Reason = std::strerror(errno);
            return TBeneathRemoval::brTrouble;
        }
        if (!(found == Expected)) return TBeneathRemoval::brReplaced;
    }
    // unlinkat removes the entry in the folder found above: a link goes, its target stays.
    if (unlinkat(holder.Get(), Parts.back().c_str(), 0) == 0) return TBeneathRemoval::brRemoved;
    if (errno == ENOENT) return TBeneathRemoval::brMissing;
    if (errno == EISDIR) return TBeneathRemoval::brFolder;
    Reason = std::strerror(errno);
    // A read-only file system or a refusal of rights stays so; anything else may pass.
    const bool lasting = errno == EPERM || errno == EACCES || errno == EROFS;
    return lasting ? TBeneathRemoval::brFailed : TBeneathRemoval::brTrouble;
}

// Nothing is ever held here: a folder open on Linux does not keep it from being renamed.
void THeldPath::Release() noexcept { FHandles.clear(); }

THoldOutcome HoldBeneath(const std::string& Folder, const std::vector<std::string>& Parts,
                         const TFileIdentity& Expected, THeldPath& Held, std::string& Reason) {
    Held.Release();
    TUniqueFd holder;
    int error = 0;
    TReach reach = OpenHoldingFolder(Folder, Parts, holder, error);
    if (reach == TReach::rTrouble) {
        Reason = std::strerror(error);
        return THoldOutcome::hoTrouble;
    }
    // A link on the way, or a folder gone, since the look: the next look tells which.
    if (reach != TReach::rFound) return THoldOutcome::hoBusy;
    struct stat st;
    TFileIdentity found;
    if (!IdentityBeneath(holder.Get(), Parts.back(), st, found)) {
        if (errno == ENOENT || errno == ENOTDIR) return THoldOutcome::hoBusy;
        Reason = std::strerror(errno);
        return THoldOutcome::hoTrouble;
    }
    if (Expected.Known && !(found == Expected)) return THoldOutcome::hoBusy;
    return THoldOutcome::hoHeld;
}

TSharedAppendFile::~TSharedAppendFile() { Close(); }

bool TSharedAppendFile::Open(const std::string& FileName, TAppendSharing /*Sharing*/) {
    Close();
    if (FileName.empty()) {
        FLastError = "no file name";
        return false;
    }
    int fd = open(FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        FLastError = std::strerror(errno);
        return false;
    }
    FHandle = fd;
    return true;
}

bool TSharedAppendFile::IsNamedBy(const std::string& FileName) {
    struct stat held, named;
    return FHandle >= 0 && fstat(static_cast<int>(FHandle), &held) == 0 && stat(FileName.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool TSharedAppendFile::Size(std::uint64_t& Bytes) {
    struct stat st;
    if (FHandle < 0 || fstat(static_cast<int>(FHandle), &st) != 0) {
        FLastError = std::strerror(FHandle < 0 ? EBADF : errno);
        return false;
    }
    Bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool TSharedAppendFile::ReadAt(std::uint64_t Offset, std::size_t Count, std::string& Data) {
    if (FHandle < 0) {
        FLastError = std::strerror(EBADF);
        return false;
    }
    Data.assign(Count, '\0');
    std::size_t done = 0;
    while (done < Count) {
        ssize_t got = pread(static_cast<int>(FHandle), &Data[done], Count - done, static_cast<off_t>(Offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            FLastError = std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    Data.resize(done);
    return true;
}

bool TSharedAppendFile::Truncate(std::uint64_t Bytes) {
    if (FHandle >= 0 && ftruncate(static_cast<int>(FHandle), static_cast<off_t>(Bytes)) == 0) return true;
    FLastError = std::strerror(FHandle < 0 ? EBADF : errno);
    return false;
}

bool TSharedAppendFile::Append(const std::string& Data) {
    std::uint64_t before = 0;
    if (!Size(before)) return false;
    ssize_t written;
    do {
        written = write(static_cast<int>(FHandle), Data.data(), Data.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(Data.size())) return true;
    if (written < 0) {
        FLastError = std::strerror(errno);
        return false;
    }
    // Part of the line is in: cut it off again, so the log holds no torn line.
    FLastError = std::strerror(ENOSPC);
    if (ftruncate(static_cast<int>(FHandle), static_cast<off_t>(before)) != 0) FLastError = std::strerror(errno);
    return false;
}

bool TSharedAppendFile::Sync() {
    if (FHandle < 0) return false;
    for (;;) {
        if (fdatasync(static_cast<int>(FHandle)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool TSharedAppendFile::Close() {
    if (FHandle < 0) return true;
    bool closed = close(static_cast<int>(FHandle)) == 0;
    if (!closed) FLastError = std::strerror(errno);
    FHandle = -1;
    return closed;
}
