/*
 * Keeps at most one waiting first half: a newer one displaces it, and a matching cookie or Take
 * removes it.
 */
#include "platform/linux/rename_pairing.h"

std::optional<TMoveHalf> TRenamePairing::From(TMoveHalf Half) {
    std::optional<TMoveHalf> displaced = std::move(FPending);
    FPending = std::move(Half);
    return displaced;
}

std::optional<TMoveHalf> TRenamePairing::To(std::uint32_t Cookie) {
    if (!FPending || FPending->Cookie != Cookie) return std::nullopt;
    return Take();
}

std::optional<TMoveHalf> TRenamePairing::Take() {
    std::optional<TMoveHalf> taken = std::move(FPending);
    FPending.reset();
    return taken;
}

std::optional<TMoveHalf> TRenamePairing::TakeStale(std::chrono::steady_clock::time_point Now, bool Quiet) {
    if (!FPending) return std::nullopt;
    // Quiet skips the wait; otherwise a half 4 ms old stays and one 10 ms old is taken.
    if (!Quiet && Now - FPending->Since < MoveWait) return std::nullopt;
    return Take();
}
