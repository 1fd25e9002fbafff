/*
 * Binds a Unix datagram socket at a path or, for a name starting with "@", in the abstract
 * namespace, and reads what a service sends there. Next waits with poll until a deadline and
 * returns one datagram; Receive and ReceiveStatus loop on it, filing every STATUS= text in
 * Statuses, Receive returning at the first other message and ReceiveStatus at the first text
 * Accept holds. Fill sends from a second socket to the stored address bytes until the queue takes
 * no more; Drain empties the queue without waiting.
 */
#include "linux/test_notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>

namespace testutil {

namespace {
constexpr const char StatusPrefix[] = "STATUS=";
// sizeof counts the terminating zero, so the length is 7.
constexpr std::size_t StatusPrefixLength = sizeof StatusPrefix - 1;

// A message shorter than the prefix, "" among them, compares unequal and is not a status.
bool IsStatus(const std::string& Message) { return Message.compare(0, StatusPrefixLength, StatusPrefix) == 0; }
}  // namespace

TNotifySocket::TNotifySocket(const std::string& Name)
    : FName(Name), FFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // An abstract address has a zero byte in place of the "@", and its length comes from the byte
    // count, not from a terminator: "@x" becomes the two bytes zero and 'x'.
    std::string bytes = Name[0] == '@' ? std::string(1, '\0') + Name.substr(1) : Name;
    bytes.copy(address.sun_path, bytes.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size());
    Bound = bind(FFd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
    // Kept so that Fill can reach the very same address, abstract or not.
    FAddressBytes = bytes;
}

std::size_t TNotifySocket::Fill() {
    TUniqueFd sender(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    FAddressBytes.copy(address.sun_path, FAddressBytes.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + FAddressBytes.size());
    if (connect(sender.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return 0;
    static const std::string filler = "FILLER=1";
    std::size_t sent = 0;
    while (send(sender.Get(), filler.data(), filler.size(), MSG_DONTWAIT) >= 0) ++sent;
    return sent;
}

void TNotifySocket::Drain() {
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(FFd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        // recv fails once nothing is queued, which ends the drain; an empty datagram gives an
        // empty message, which is not a status.
        if (n < 0) return;
        std::string message(buffer, static_cast<size_t>(n));
        if (IsStatus(message)) Statuses.push_back(message.substr(StatusPrefixLength));
    }
}

std::string TNotifySocket::Next(std::chrono::steady_clock::time_point Until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
    pollfd fds {FFd.Get(), POLLIN, 0};
    // Time already past is clamped to 0, so poll looks once without waiting; it returns 1 only
    // when the descriptor is readable.
    if (poll(&fds, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))) != 1) {
        return std::string();
    }
    char buffer[4096];
    ssize_t n = recv(FFd.Get(), buffer, sizeof buffer, 0);
    // An empty datagram reads as "", the same answer the callers get on a time-out.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string TNotifySocket::Receive(std::chrono::milliseconds Deadline) {
    const auto until = std::chrono::steady_clock::now() + Deadline;
    for (;;) {
        std::string message = Next(until);
        // The "" of a time-out is not a status either, so it too ends the loop and is returned.
        if (!IsStatus(message)) return message;
        Statuses.push_back(message.substr(StatusPrefixLength));
    }
}

bool TNotifySocket::ReceiveStatus(const std::function<bool(const std::string&)>& Accept,
                                  std::chrono::milliseconds Deadline) {
    const auto until = std::chrono::steady_clock::now() + Deadline;
    for (;;) {
        std::string message = Next(until);
        // An empty message ends the wait. Messages that are not statuses, READY=1 among them, are
        // dropped.
        if (message.empty()) return false;
        if (!IsStatus(message)) continue;
        Statuses.push_back(message.substr(StatusPrefixLength));
        if (Accept(Statuses.back())) return true;
    }
}

}  // namespace testutil
