/*
 * Decides whether the warning for a name the system's text cannot carry is written, once per pair
 * of folder and name. A process-wide set, guarded by one mutex, remembers the pairs already warned
 * about, and it is emptied whole when it reaches its bound.
 */
#include "watch/unrepresentable_names.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/ascii_text.h"

namespace {

// Bounded: past this many a flood of such names (made on purpose) is named again rather
// than held without end.
constexpr std::size_t RememberedNames = 10000;

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::set<std::pair<std::string, std::string>>& Warned() {
    static std::set<std::pair<std::string, std::string>> warned;
    return warned;
}

}  // namespace

std::string UnrepresentableNameWarning(const std::string& Folder, const std::string& ShownFullName) {
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto& warned = Warned();
        // Emptied at once rather than trimmed, so after 10000 pairs any earlier pair is warned
        // about again.
        if (warned.size() >= RememberedNames) warned.clear();
        if (!warned.insert({Folder, ShownFullName}).second) return std::string();
    }
    // The message is built after the lock is released.
    return "\"" + EscapeLogName(ShownFullName) + "\" in the watched folder \"" + EscapeLogName(Folder) +
           "\" has a name that the system's text cannot carry exactly (shown here with <U+...> for what it "
           "cannot hold); the file is not acted on, since any name the service gave it could be another file's.";
}
