#pragma once
// Pairs the two halves of a move as inotify reports them (IN_MOVED_FROM, then IN_MOVED_TO
// with the same cookie) into one rename. A first half whose second half does not follow
// at once was a move out of the watched tree; a second half with no first half, a move in.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct TMoveHalf {
    std::uint32_t Cookie = 0;
    std::string Name;  // relative to the watched folder
    bool IsDir = false;
    std::chrono::steady_clock::time_point Since;
};

class TRenamePairing {
public:
    // How long a first half waits for its second half.
    static constexpr std::chrono::milliseconds MoveWait{10};

    // A first half came. Returns the earlier first half it displaces, a move out.
    std::optional<TMoveHalf> From(TMoveHalf Half);
    // A second half came: the waiting first half with the same cookie, taken. Without a
    // match the waiting half, if any, stays for Take.
    std::optional<TMoveHalf> To(std::uint32_t Cookie);
    // Takes the waiting first half: another event came, so no second half will pair with it.
    std::optional<TMoveHalf> Take();
    // Takes the waiting first half once it has waited MoveWait at Now, or at once with Quiet.
    std::optional<TMoveHalf> TakeStale(std::chrono::steady_clock::time_point Now, bool Quiet);
    bool Waiting() const { return FPending.has_value(); }

private:
    std::optional<TMoveHalf> FPending;
};
