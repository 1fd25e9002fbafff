/*
 * Loops over read(2) and write(2) that redo calls a signal cut short and carry partial transfers
 * on to the end.
 */
#include "platform/linux/fd_io.h"

#include <unistd.h>

#include <cerrno>

bool WriteAll(int Fd, const void* Data, std::size_t Size) {
    const char* bytes = static_cast<const char*>(Data);
    std::size_t done = 0;
    while (done < Size) {
        ssize_t n = write(Fd, bytes + done, Size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO is set here to keep the rule that false
            // comes with errno.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t ReadRetrying(int Fd, void* Buffer, std::size_t Size) {
    for (;;) {
        ssize_t n = read(Fd, Buffer, Size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool ReadToEnd(int Fd, std::string& Text) {
    // At most 4096 bytes per read, so a 10000-byte file takes at least three reads and then one
    // returning 0.
    char buffer[4096];
    for (;;) {
        ssize_t n = ReadRetrying(Fd, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        Text.append(buffer, static_cast<std::size_t>(n));
    }
}
