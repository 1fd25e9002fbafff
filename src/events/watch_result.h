#pragma once
// One queued change: the definition whose watcher reported it, the kind, and the two
// full names. Filled before it is queued and never changed afterwards, except for the
// worker's own notes on a busy file, which only the worker reads and writes.

#include <cstdint>
#include <memory>
#include <string>

#include "watch/change_types.h"

class TVeltraneClass;

class TWatchResultClass {
public:
    // Shared with the settings the definition came from: a result keeps its definition
    // alive, so settings read anew can take the place of the old ones while results
    // accepted under the old ones are still queued.
    std::shared_ptr<const TVeltraneClass> FDefinition;
    TFileOperation FFileOperation = foAdded;
    std::string FNewFileName;
    std::string FOldFileName;
    // Its entry in the queue journal; 0 when it has none.
    std::uint64_t FJournalSequence = 0;
    // Queued by a catch-up scan rather than reported by a watcher.
    bool FFromCatchUp = false;

    // The worker's notes: whether the file was found busy, since when (tick count), when
    // it was last tested, and whether it has been tested since the stop began.
    bool FBusy = false;
    std::uint32_t FBusySince = 0;
    std::uint32_t FLastTest = 0;
    bool FTestedAtStop = false;
};
