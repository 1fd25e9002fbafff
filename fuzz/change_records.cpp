// The change record decoder on arbitrary bytes: whatever a buffer holds, the walk stays
// inside its 4096 bytes, every reported change is one the records hold, name for name
// (nothing trimmed or altered), and no change is reported twice under either letter-case
// rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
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
    using TKey = std::tuple<int, std::string, std::string>;
    std::set<TKey> recorded;
    for (const TDecodedChange& change : DecodeChangeRecords(buffer.data(), buffer.size()))
        recorded.insert({change.FileOperation, directory + change.NewName, directory + change.OldName});
    for (TNameCase rule : {TNameCase::ncSignificant, TNameCase::ncIgnored}) {
        std::set<TKey> reported;
        for (const TReportedChange& change : SelectChanges(buffer.data(), buffer.size(), directory, filter, rule)) {
            if (change.NewFileName.compare(0, directory.size(), directory) != 0) std::abort();
            if (change.OldFileName.compare(0, directory.size(), directory) != 0) std::abort();
            if (change.FileOperation > foRenamed) std::abort();
            TKey key{change.FileOperation, change.NewFileName, change.OldFileName};
            if (recorded.count(key) == 0) std::abort();
            if (!reported.insert(key).second) std::abort();
        }
    }
    return 0;
}
