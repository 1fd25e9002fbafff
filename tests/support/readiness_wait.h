#pragma once
// The yes-or-no and waiting forms of the readiness test, which only the tests and the
// benchmarks ask for: the service itself never waits on a file, it sets a busy one aside
// and tests it again on a later pass (FileReadiness). Built on FileReadiness, so what
// they answer is what the worker would see.

#include <cstdint>
#include <string>

namespace testutil {

// True when a plain file named FileName exists and another process has it open right
// now. False when nothing of that name exists, for a folder, and for a link, FIFO,
// device or socket, which is never opened. The file's own folder is where the name is
// looked up from.
bool IsFileInUse(const std::string& FileName);

// Tests at once, then every 50 ms: true as soon as FileName is not in use; false once
// TimeoutSeconds have passed with the file still in use (no last test after that).
bool WaitForFileReady(const std::string& FileName, unsigned TimeoutSeconds);

}  // namespace testutil
