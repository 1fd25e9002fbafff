/*
 * Builds the daily log line for one change from a time stamp, the operation's name and the quoted,
 * escaped file names.
 */
#include "events/log_line.h"

std::string LogTimeStamp(const TLocalTime& Now) {
    std::string stamp = ShortDateText(Now);
    // Exactly midnight leaves the stamp as the date alone.
    if (Now.Hour != 0 || Now.Minute != 0 || Now.Second != 0) stamp += " " + LongTimeText(Now);
    return stamp;
}

std::string BuildLogLine(const TLocalTime& Now, TFileOperation FileOperation, const std::string& NewFileName,
                         const std::string& OldFileName) {
    std::string line = LogTimeStamp(Now) + " " + FileOperationNames[FileOperation] + " ";
    if (FileOperation == foRenamed) line += "\"" + EscapeLogName(OldFileName) + "\" -> ";
    line += "\"" + EscapeLogName(NewFileName) + "\"";
    return line;
}
