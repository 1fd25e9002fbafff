#include "events/log_line.h"

#include <cstdio>

std::string LogTimeStamp(const TLocalTime& Now) {
    std::string stamp = ShortDateText(Now);
    if (Now.Hour != 0 || Now.Minute != 0 || Now.Second != 0) stamp += " " + LongTimeText(Now);
    return stamp;
}

std::string EscapeLogName(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (unsigned char c : Text) {
        if (c < 0x20 || c == 0x7F || c == '"') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string BuildLogLine(const TLocalTime& Now, TFileOperation FileOperation, const std::string& NewFileName,
                         const std::string& OldFileName) {
    std::string line = LogTimeStamp(Now) + " " + FileOperationNames[FileOperation] + " ";
    if (FileOperation == foRenamed) line += "\"" + EscapeLogName(OldFileName) + "\" -> ";
    line += "\"" + EscapeLogName(NewFileName) + "\"";
    return line;
}
