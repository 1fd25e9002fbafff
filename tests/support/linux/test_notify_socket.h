#pragma once
// A datagram socket bound where a service under test is told (NOTIFY_SOCKET) to send its
// systemd notifications: the test learns when the service is ready or stopping.

#include <chrono>
#include <string>

#include "platform/linux/unique_fd.h"

namespace testutil {

class TNotifySocket {
public:
    // A Name starting with "@" is abstract; otherwise a path.
    explicit TNotifySocket(const std::string& Name);
    const std::string& Name() const { return FName; }
    // "NOTIFY_SOCKET=" and the name, for the child's environment.
    std::string Environment() const { return "NOTIFY_SOCKET=" + FName; }
    bool Bound = false;

    // The next message, or "" when none came within the deadline.
    std::string Receive(std::chrono::milliseconds Deadline = std::chrono::seconds(20));

private:
    std::string FName;
    TUniqueFd FFd;
};

}  // namespace testutil
