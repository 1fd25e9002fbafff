#pragma once
// Waiting until a changed file is no longer held open by another program, before the
// actions touch it.

#include <string>

#include "platform/file_access.h"

enum class TFileReadiness {
    frReady,       // free to act on: a plain file nobody holds, or nothing to wait for
    frBusy,        // a plain file another process holds open
    frNotBeneath,  // the name no longer leads to its file from the watched folder without
                   // passing a link: nothing may be done with it
    frTrouble,     // the system failed for a passing reason: nothing is known yet
};

struct TReadinessTest {
    TFileReadiness State = TFileReadiness::frReady;
    // Ready because nothing is there (a removed file's change).
    bool Missing = false;
    // Ready because it is a folder.
    bool Folder = false;
    // Ready: the very file (or link, FIFO, ...) found ready, which alone may be deleted later.
    TFileIdentity Identity;
    // For frTrouble: the system's text.
    std::string Reason;
};

// One test of the file FileName names below WatchedFolder, reached from that folder
// without following any link. Ready at once: a name with nothing behind it (a removed
// file), a folder (not a file being written), and a link, FIFO, device or socket, which
// is never opened (a link to a device would otherwise hold the queue, and would have the
// service open whatever the link names).
TReadinessTest FileReadiness(const std::string& WatchedFolder, const std::string& FileName);
