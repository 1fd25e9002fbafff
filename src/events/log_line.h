#pragma once
// The line the worker writes to the daily log for one handled change.

#include <string>

#include "platform/ascii_text.h"  // EscapeLogName, with which the names are written
#include "platform/local_time.h"
#include "watch/change_types.h"

// The short date, a blank and the long time; the date alone at exactly 00:00:00.
std::string LogTimeStamp(const TLocalTime& Now);

// "<stamp> <event> "<new>"" or, for a rename, "<stamp> Renamed "<old>" -> "<new>"".
// The names are written through EscapeLogName, so no name can forge a line.
std::string BuildLogLine(const TLocalTime& Now, TFileOperation FileOperation, const std::string& NewFileName,
                         const std::string& OldFileName);
