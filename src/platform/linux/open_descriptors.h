#pragma once
// Whether any process holds a file open, read from the descriptor tables under /proc.
// Used where the kernel grants no lease to ask the question for us.

#include <sys/types.h>

#include <string>

// True when some process's descriptor refers to the same file (device and inode) as
// FileName. Processes whose descriptors cannot be read (another user's, for a service not
// running as root) are not seen.
bool AnyProcessHoldsOpen(const std::string& FileName);
// The same for the file with the given device and inode, for a caller that holds the
// file already and must not look it up by name again.
bool AnyProcessHoldsOpen(dev_t Device, ino_t Inode);
