// The change record decoder on arbitrary bytes: whatever a buffer holds, the walk stays
// inside its 4096 bytes and every reported name begins with the watched directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/directory_change_source.h"
#include "watch/change_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The decoder always gets a whole buffer, as the notification thread hands it over;
    // a short input is the start of one, the rest zero.
    std::vector<unsigned char> buffer(ChangeBufferSize, 0);
    std::memcpy(buffer.data(), Data, Size < ChangeBufferSize ? Size : ChangeBufferSize);
    // The filter text comes from the bytes past the buffer, if any.
    std::string filter;
    if (Size > ChangeBufferSize) filter.assign(reinterpret_cast<const char*>(Data) + ChangeBufferSize, Size - ChangeBufferSize);

    const std::string directory = "/watched/";
    for (const TReportedChange& change : SelectChanges(buffer.data(), buffer.size(), directory, filter)) {
        if (change.NewFileName.compare(0, directory.size(), directory) != 0) std::abort();
        if (change.OldFileName.compare(0, directory.size(), directory) != 0) std::abort();
        if (change.FileOperation > foRenamed) std::abort();
    }
    return 0;
}
