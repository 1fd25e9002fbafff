#include "events/readiness.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/paths.h"

TReadinessTest FileReadiness(const std::string& WatchedFolder, const std::string& FileName) {
    TReadinessTest test;
    std::vector<std::string> parts;
    if (!SplitBeneath(WatchedFolder, FileName, parts)) {
        test.State = TFileReadiness::frNotBeneath;
        return test;
    }
    TBeneathProbe probe = ProbeBeneath(WatchedFolder, parts);
    switch (probe.Item) {
        case TBeneathItem::biNotBeneath:
            test.State = TFileReadiness::frNotBeneath;
            break;
        case TBeneathItem::biTrouble:
            test.State = TFileReadiness::frTrouble;
            test.Reason = probe.Reason;
            break;
        case TBeneathItem::biFile:
            test.State = probe.InUse ? TFileReadiness::frBusy : TFileReadiness::frReady;
            test.Identity = probe.Identity;
            break;
        case TBeneathItem::biMissing:
            test.Missing = true;
            break;
        case TBeneathItem::biFolder:
            test.Folder = true;
            break;
        default:
            test.Identity = probe.Identity;
            break;
    }
    return test;
}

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
