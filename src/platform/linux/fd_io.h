#pragma once
// Reading and writing a descriptor through the signals the service catches: a signal that
// arrives before any byte moved makes read(2) and write(2) fail with EINTR, which is no
// failure of the file, so the call is made again.

#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes all Size bytes of Data, going on after short writes. False with errno set when
// the descriptor takes no more; EIO when a write took nothing and said no reason.
bool WriteAll(int Fd, const void* Data, std::size_t Size);
// One read(2), made again while a signal interrupts it: the bytes read, 0 at the end,
// -1 with errno set on a failure (EAGAIN included, for a descriptor that does not block).
ssize_t ReadRetrying(int Fd, void* Buffer, std::size_t Size);
// Appends to Text what the descriptor gives until its end. False with errno set on a read
// failure; what came before it stays in Text.
bool ReadToEnd(int Fd, std::string& Text);
