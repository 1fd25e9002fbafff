/*
 * Answers the in-use question through FileReadiness, which takes a folder and a name, and polls
 * that answer to wait until a file is released.
 */
#include "readiness_wait.h"

#include <algorithm>
#include <chrono>

#include "events/readiness.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace testutil {

bool IsFileInUse(const std::string& FileName) {
    std::string folder = ExtractFilePath(FileName);
    std::string name = FileName;
    // A bare name is given "." and the path delimiter as its folder, with that folder put before
    // the name too, so FileReadiness always gets a name inside the folder it looks in.
    if (folder.empty()) {
        folder = std::string(".") + PathDelimiter();
        name = folder + FileName;
    }
    return FileReadiness(folder, name).State == TFileReadiness::frBusy;
}

bool WaitForFileReady(const std::string& FileName, unsigned TimeoutSeconds) {
    const TClock::time_point deadline = TClock::now() + std::chrono::seconds(TimeoutSeconds);
    for (;;) {
        if (!IsFileInUse(FileName)) return true;
        // The sleep is at most 50 ms and never runs past the deadline; the deadline is checked
        // after it, so a file freed during the last sleep is reported as still in use.
        SleepUntil(std::min(deadline, TClock::now() + std::chrono::milliseconds(50)));
        if (TClock::now() >= deadline) return false;
    }
}

}  // namespace testutil
