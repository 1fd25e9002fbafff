// The file name filter on arbitrary texts: never a crash, and the rules that hold for
// every input: both lists empty accept, exclusion only ever removes, a separator at the
// end of a non-empty include text changes nothing, and ASCII letter case does not matter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "events/name_filter.h"
#include "platform/ascii_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // Three texts separated by zero bytes: name, include text, exclude text.
    std::string parts[3];
    int index = 0;
    for (std::size_t i = 0; i < Size; ++i) {
        if (Data[i] == 0 && index < 2) ++index;
        else parts[index] += static_cast<char>(Data[i]);
    }
    const std::string& name = parts[0];
    const std::string& include = parts[1];
    const std::string& exclude = parts[2];

    const bool result = MatchFileNameFilter(name, include, exclude);
    if (!MatchFileNameFilter(name, "", "")) std::abort();
    if (result && !MatchFileNameFilter(name, include, "")) std::abort();
    if (!include.empty() && MatchFileNameFilter(name, include + ";", exclude) != result) std::abort();

    if (MatchFileNameFilter(UpperAscii(name), include, exclude) != result) std::abort();
    return 0;
}
