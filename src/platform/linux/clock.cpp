/*
 * Gives a file's last write as local calendar time; false for an empty name, a failed stat or a
 * failed conversion.
 */
#include "platform/clock.h"

#include <sys/stat.h>
#include <time.h>

bool FileLastWriteLocalTime(const std::string& FileName, TLocalTime& Time) {
    struct stat st;
    if (FileName.empty() || stat(FileName.c_str(), &st) != 0) return false;
    struct tm parts{};
    time_t written = st.st_mtim.tv_sec;
    if (!localtime_r(&written, &parts)) return false;
    // tm counts years from 1900 and months from 0.
    Time = TLocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return true;
}
