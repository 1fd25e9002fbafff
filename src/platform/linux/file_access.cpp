#include "platform/file_access.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/open_descriptors.h"
#include "platform/linux/unique_fd.h"

namespace {

}  // namespace

bool CanOpenExclusively(const std::string& FileName) {
    if (FileName.empty()) return false;
    {
        TUniqueFd fd(open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.Get() < 0) return false;
        // Should another process open the file in the instant the lease is held, the
        // kernel tells the holder by a signal, SIGIO unless told otherwise, and SIGIO
        // would end the service. SIGURG is ignored unless handled.
        fcntl(fd.Get(), F_SETSIG, SIGURG);
        if (fcntl(fd.Get(), F_SETLEASE, F_WRLCK) == 0) {
            fcntl(fd.Get(), F_SETLEASE, F_UNLCK);
            return true;
        }
        if (errno == EAGAIN || errno == EBUSY) return false;
    }
    // No lease for other reasons (not the owner, no lease support): with our own
    // descriptor closed, any descriptor still on the file belongs to someone else.
    return !AnyProcessHoldsOpen(FileName);
}

TSharedAppendFile::~TSharedAppendFile() { Close(); }

bool TSharedAppendFile::Open(const std::string& FileName) {
    Close();
    if (FileName.empty()) return false;
    int fd = open(FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    // Held until the close; another writer that takes the lock meanwhile is refused, as a
    // Windows open without write sharing would be.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    FHandle = fd;
    return true;
}

bool TSharedAppendFile::Size(std::uint64_t& Bytes) {
    struct stat st;
    if (FHandle < 0 || fstat(static_cast<int>(FHandle), &st) != 0) return false;
    Bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool TSharedAppendFile::ReadAt(std::uint64_t Offset, std::size_t Count, std::string& Data) {
    if (FHandle < 0) return false;
    Data.assign(Count, '\0');
    std::size_t done = 0;
    while (done < Count) {
        ssize_t got = pread(static_cast<int>(FHandle), &Data[done], Count - done, static_cast<off_t>(Offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    Data.resize(done);
    return true;
}

bool TSharedAppendFile::Truncate(std::uint64_t Bytes) {
    return FHandle >= 0 && ftruncate(static_cast<int>(FHandle), static_cast<off_t>(Bytes)) == 0;
}

bool TSharedAppendFile::Append(const std::string& Data) {
    if (FHandle < 0) return false;
    std::size_t done = 0;
    while (done < Data.size()) {
        ssize_t written = write(static_cast<int>(FHandle), Data.data() + done, Data.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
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
    // Closing the descriptor also releases the lock.
    bool closed = close(static_cast<int>(FHandle)) == 0;
    FHandle = -1;
    return closed;
}
