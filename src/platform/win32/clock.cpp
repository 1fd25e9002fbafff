#include "platform/clock.h"

#include <windows.h>

bool FileLastWriteLocalTime(const std::string& FileName, TLocalTime& Time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(FileName.c_str(), GetFileExInfoStandard, &data)) return false;
    SYSTEMTIME utc, local;
    // Converted with the time zone rules of that moment, not of today, so a write near
    // a month's end keeps its month across a daylight saving change.
    if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return false;
    }
    Time = TLocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
    return true;
}
