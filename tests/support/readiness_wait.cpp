#include "readiness_wait.h"

#include <chrono>
#include <thread>

#include "events/readiness.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace testutil {

bool IsFileInUse(const std::string& FileName) {
    std::string folder = ExtractFilePath(FileName);
    std::string name = FileName;
    if (folder.empty()) {
        folder = std::string(".") + PathDelimiter();
        name = folder + FileName;
    }
    return FileReadiness(folder, name).State == TFileReadiness::frBusy;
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

}  // namespace testutil
