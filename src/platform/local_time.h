#pragma once
// The local date and time, and their texts in the system's short date and long time formats.

#include <string>

struct TLocalTime {
    int Year = 0;
    int Month = 0;  // 1..12
    int Day = 0;    // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    bool operator==(const TLocalTime&) const = default;
};

TLocalTime LocalNow();
std::string ShortDateText(const TLocalTime& Time);
std::string LongTimeText(const TLocalTime& Time);
