#pragma once
// One queued change: the definition whose watcher reported it, the kind, and the two
// full names. Filled before it is queued and never changed afterwards, except for the
// worker's own notes on where its handling stands, which only the worker reads and writes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/process_start.h"
#include "watch/change_types.h"

class TVeltraneClass;

// Where the handling of one queued change stands. A change that is done leaves the queue.
enum class TChangeState {
    csQueued,           // not tried yet: nothing is known of its file
    csSetAside,         // its file was busy, or out of reach for a passing reason: tried again
    csAwaitingProgram,  // handled; its delete (or, in a program slot, its slot) waits for
                        // the end of its program
    csDeletePending,    // handled; its delete failed for a passing reason and is tried again
};

class TWatchResultClass {
public:
    // Shared with the settings the definition came from: a result keeps its definition
    // alive, so settings read anew can take the place of the old ones while results
    // accepted under the old ones are still queued.
    std::shared_ptr<const TVeltraneClass> FDefinition;
    // The definition's position in set.ini: with its WatcherPath it names the entry across
    // a reload, which makes new definition objects.
    std::uint32_t FDefinitionIndex = 0;
    TFileOperation FFileOperation = foAdded;
    std::string FNewFileName;
    std::string FOldFileName;
    // Its entry in the queue journal; 0 when it has none.
    std::uint64_t FJournalSequence = 0;
    // Queued by a catch-up scan rather than reported by a watcher.
    bool FFromCatchUp = false;
    // Nothing is done for it if its file is gone when its turn comes: a catch-up queued it
    // because the file was there, or a catch-up's change of the same file was being handled
    // when the watcher reported it. Gone, the file was handled or removed meanwhile, and a
    // removal is a change of its own.
    bool FGoneMeansHandled = false;

    // The worker's notes.
    TChangeState FState = TChangeState::csQueued;
    // When it entered its state (set aside, program started, delete failed), and when its
    // file or program was last looked at.
    TClock::time_point FSince;
    TClock::time_point FLastTest;
    // Whether it has been looked at since the stop began.
    bool FTestedAtStop = false;
    // Handed to a program slot, whose thread alone touches it until it gives it back;
    // read and written under the queue's lock.
    bool FInSlot = false;
    // Set aside for a passing failure rather than a busy file: the system's text.
    std::string FTrouble;
    // The file found ready: only this very file is deleted afterwards.
    TFileIdentity FIdentity;
    bool FIsFolder = false;
    // The program whose end decides the delete.
    TProcess FProgram;
    // The way to its file, held from the look before its program starts until the program
    // has started, or, when the delete waits for the program, until it has ended.
    THeldPath FHeld;
};
