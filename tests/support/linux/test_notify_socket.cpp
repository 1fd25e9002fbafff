#include "linux/test_notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>

namespace testutil {

TNotifySocket::TNotifySocket(const std::string& Name)
    : FName(Name), FFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string bytes = Name[0] == '@' ? std::string(1, '\0') + Name.substr(1) : Name;
    bytes.copy(address.sun_path, bytes.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size());
    Bound = bind(FFd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
}

std::string TNotifySocket::Receive(std::chrono::milliseconds Deadline) {
    pollfd fds {FFd.Get(), POLLIN, 0};
    if (poll(&fds, 1, static_cast<int>(Deadline.count())) != 1) return std::string();
    char buffer[512];
    ssize_t n = recv(FFd.Get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace testutil
