#pragma once
// The line the worker writes to the daily log for one handled change.

#include <string>

#include "platform/local_time.h"
#include "watch/change_types.h"

// The short date, a blank and the long time; the date alone at exactly 00:00:00.
std::string LogTimeStamp(const TLocalTime& Now);

// "<stamp> <event> "<new>"" or, for a rename, "<stamp> Renamed "<old>" -> "<new>"".
// The names are written through EscapeLogName, so no name can forge a line.
std::string BuildLogLine(const TLocalTime& Now, TFileOperation FileOperation, const std::string& NewFileName,
                         const std::string& OldFileName);

// A name as the log shows it between double quotes: each byte below 0x20, 0x7F and the
// double quote written as \xHH (upper-case hex); everything else unchanged. A Linux name
// may hold a double quote, and with it could end its quotes early and imitate the
// " -> " of a rename line.
std::string EscapeLogName(const std::string& Text);
