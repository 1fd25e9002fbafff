#pragma once
// A datagram socket bound where a service under test is told (NOTIFY_SOCKET) to send its
// systemd notifications: the test learns when the service is ready or stopping, and what
// it says of its work (STATUS=).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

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

    // The next message that reports a state (READY=1, STOPPING=1), or "" when none came
    // within the deadline. The STATUS= texts met on the way, which come whenever the
    // service's work changes, go to Statuses.
    std::string Receive(std::chrono::milliseconds Deadline = std::chrono::seconds(20));
    // Waits for a STATUS= text (the part after "=") for which Accept holds; false when none
    // came within the deadline. Every text met goes to Statuses; other messages are dropped.
    bool ReceiveStatus(const std::function<bool(const std::string&)>& Accept,
                       std::chrono::milliseconds Deadline = std::chrono::seconds(20));
    // Fills the socket's queue with messages of no meaning, as a manager that does not read
    // leaves it; how many went in.
    std::size_t Fill();
    // Takes every message queued now; the STATUS= texts among them go to Statuses.
    void Drain();
    // The STATUS= texts received so far, in order.
    std::vector<std::string> Statuses;

private:
    // The next message of any kind, or "" when none came by Until.
    std::string Next(std::chrono::steady_clock::time_point Until);

    std::string FName;
    TUniqueFd FFd;
    std::string FAddressBytes;
};

}  // namespace testutil
