#pragma once
// A file descriptor of the service host, closed when its owner goes.

#include <unistd.h>

class TServiceFd {
public:
    TServiceFd() = default;
    explicit TServiceFd(int Fd) : FFd(Fd) {}
    ~TServiceFd() { Reset(); }
    TServiceFd(const TServiceFd&) = delete;
    TServiceFd& operator=(const TServiceFd&) = delete;

    int Get() const { return FFd; }
    void Reset(int Fd = -1) {
        if (FFd >= 0) close(FFd);
        FFd = Fd;
    }

private:
    int FFd = -1;
};
