#include "platform/local_time.h"

#include <locale.h>
#include <time.h>

namespace {

// The formats come from the environment's LC_TIME, as a service's locale settings would
// on Windows; the process-wide locale is left alone.
locale_t TimeLocale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

std::string Format(const TLocalTime& t, const char* format) {
    struct tm parts{};
    parts.tm_year = t.Year - 1900;
    parts.tm_mon = t.Month - 1;
    parts.tm_mday = t.Day;
    parts.tm_hour = t.Hour;
    parts.tm_min = t.Minute;
    parts.tm_sec = t.Second;
    parts.tm_isdst = -1;
    time_t whole = mktime(&parts);  // fills the weekday for formats that name it
    (void)whole;
    char buffer[128];
    size_t n = strftime_l(buffer, sizeof buffer, format, &parts, TimeLocale());
    return std::string(buffer, n);
}

}  // namespace

TLocalTime LocalNow() {
    time_t now = time(nullptr);
    struct tm parts{};
    localtime_r(&now, &parts);
    return TLocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::string ShortDateText(const TLocalTime& Time) { return Format(Time, "%x"); }

std::string LongTimeText(const TLocalTime& Time) { return Format(Time, "%X"); }
