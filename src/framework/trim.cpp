/*
 * Strips leading and trailing bytes up to 32, that is spaces and control characters; an empty or
 * all-blank Text gives an empty string.
 */
#include "framework/trim.h"

std::string Trim(const std::string& Text) {
    // The unsigned cast keeps bytes above 127 from counting as blank.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t first = 0;
    std::size_t last = Text.size();
    while (first < last && blank(Text[first])) ++first;
    while (last > first && blank(Text[last - 1])) --last;
    return Text.substr(first, last - first);
}
