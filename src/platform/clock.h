#pragma once
// Time facts the actions need: a millisecond tick count and a file's last write in local
// time. The current local date and time come from platform/local_time.h.

#include <cstdint>
#include <string>

#include "platform/local_time.h"

// Milliseconds since some fixed moment, wrapping at 2^32 like GetTickCount.
std::uint32_t TickCount();

// The last-write time of FileName as local date and time; false when it cannot be read.
bool FileLastWriteLocalTime(const std::string& FileName, TLocalTime& Time);
