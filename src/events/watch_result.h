#pragma once
// One queued change: the definition whose watcher reported it, the kind, and the two
// full names. Filled before it is queued and never changed afterwards.

#include <string>

#include "watch/change_types.h"

class TVeltraneClass;

class TWatchResultClass {
public:
    TVeltraneClass* FDefinition = nullptr;  // not owned
    TFileOperation FFileOperation = foAdded;
    std::string FNewFileName;
    std::string FOldFileName;
    // How many readiness waits this result has already run out of.
    int FBusyWaits = 0;
};
