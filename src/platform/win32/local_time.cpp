/*
 * Converts between the program's TLocalTime and the Windows SYSTEMTIME, so that the local clock
 * can be read and a date or time written in the user's default locale.
 */
#include "platform/local_time.h"

#include <windows.h>

namespace {
SYSTEMTIME ToSystemTime(const TLocalTime& t) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.Year);
    st.wMonth = static_cast<WORD>(t.Month);
    st.wDay = static_cast<WORD>(t.Day);
    st.wHour = static_cast<WORD>(t.Hour);
    st.wMinute = static_cast<WORD>(t.Minute);
    st.wSecond = static_cast<WORD>(t.Second);
    return st;
}
}  // namespace

TLocalTime LocalNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return TLocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::string ShortDateText(const TLocalTime& Time) {
    SYSTEMTIME st = ToSystemTime(Time);
    char buffer[128];
    int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, sizeof buffer);
    // n counts the closing null, so n - 1 characters are kept; 0 means the call failed, for
    // instance when the text would not fit in 128 bytes, and gives an empty text.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

std::string LongTimeText(const TLocalTime& Time) {
    SYSTEMTIME st = ToSystemTime(Time);
    char buffer[128];
    int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}
