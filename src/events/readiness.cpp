#include "events/readiness.h"

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/file_system.h"

bool IsFileInUse(const std::string& FileName) {
    if (!PathAttributesReadable(FileName)) return false;
    // Windows cannot open a folder as a file and would call every folder busy, holding
    // the whole queue for the full wait on each folder change.
    if (DirectoryExists(FileName)) return false;
    return !CanOpenExclusively(FileName);
}

bool WaitTimeElapsed(std::uint32_t Start, std::uint32_t Now, unsigned TimeoutSeconds) {
    std::uint32_t elapsed = Now - Start;
    return static_cast<std::uint64_t>(elapsed) >= static_cast<std::uint64_t>(TimeoutSeconds) * 1000u;
}

bool WaitForFileReady(const std::string& FileName, unsigned TimeoutSeconds) {
    const std::uint32_t start = TickCount();
    for (;;) {
        if (!IsFileInUse(FileName)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (WaitTimeElapsed(start, TickCount(), TimeoutSeconds)) return false;
    }
}
