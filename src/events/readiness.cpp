/*
 * Turns one probe of a change's path, walked part by part from the watched folder, into the
 * readiness result the change's actions wait on.
 */
#include "events/readiness.h"

#include <vector>

#include "platform/file_access.h"
#include "platform/paths.h"

TReadinessTest FileReadiness(const std::string& WatchedFolder, const std::string& FileName) {
    TReadinessTest test;
    std::vector<std::string> parts;
    // A name that does not split into parts below the folder is refused before anything is probed.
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
        // Any other kind of item is ready, its identity kept so that a later delete can check it
        // is still the same item.
        default:
            test.Identity = probe.Identity;
            break;
    }
    return test;
}
