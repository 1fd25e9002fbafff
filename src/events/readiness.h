#pragma once
// Waiting until a changed file is no longer held open by another program, before the
// actions touch it.

#include <cstdint>
#include <string>

// True when an item named FileName exists and cannot be opened exclusively right now.
// False when it can, when nothing of that name exists or its attributes cannot be read,
// and for a folder: a folder is not a file being written.
bool IsFileInUse(const std::string& FileName);

// Tests at once, then every 50 ms: true as soon as FileName is not in use; false once
// TimeoutSeconds have passed with the file still in use (no last test after that).
bool WaitForFileReady(const std::string& FileName, unsigned TimeoutSeconds);

// Whether TimeoutSeconds have passed from tick Start to tick Now. The difference is taken
// as an unsigned 32-bit number, so it stays right when the tick count wraps around.
bool WaitTimeElapsed(std::uint32_t Start, std::uint32_t Now, unsigned TimeoutSeconds);
