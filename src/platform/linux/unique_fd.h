#pragma once
// An owned file descriptor, closed when its owner goes.

#include <unistd.h>

class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int Fd) : FFd(Fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return FFd; }
    // Gives the descriptor up to the caller, who closes it.
    int Release() {
        int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset(int Fd = -1) {
        if (FFd >= 0) close(FFd);
        FFd = Fd;
    }

private:
    int FFd = -1;
};
