// On Linux the process is itself the service that systemd, or a terminal, runs. There is
// no dispatcher to connect to: the service entry runs at once, SIGTERM and SIGINT arrive as
// the stop code, SIGHUP (systemctl reload, or a terminal that went away) as the parameter
// change code, and the states systemd knows are sent over NOTIFY_SOCKET.
#include "platform/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/unique_fd.h"
#include "platform/systemd_text.h"

namespace {

// Written by the signal handler, so only a plain int that the handler can read safely.
volatile sig_atomic_t signalPipeWrite = -1;

// Each signal leaves its control code in the pipe, in the order the signals came.
void OnControlSignal(int Signal) {
    int saved = errno;
    char byte = static_cast<char>(Signal == SIGHUP ? ctlParamChange : ctlStop);
    if (write(signalPipeWrite, &byte, 1) < 0) {
        // Nothing can be done inside a signal handler; a full pipe already holds a request.
    }
    errno = saved;
}

// Turns SIGTERM and SIGINT into calls of OnControl with the stop code, and SIGHUP into
// calls with the parameter change code, on a thread of its own while it exists. The
// signals get a handler rather than being blocked, so that the programs the service
// starts inherit neither a blocked mask nor an ignored signal.
class TControlSignalWatcher {
public:
    explicit TControlSignalWatcher(std::function<void(uint32_t)> OnControl) : FOnControl(std::move(OnControl)) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            FSignalRead.Reset(fds[0]);
            FSignalWrite.Reset(fds[1]);
        }
        if (pipe2(fds, O_CLOEXEC) == 0) {
            FQuitRead.Reset(fds[0]);
            FQuitWrite.Reset(fds[1]);
        }
        signalPipeWrite = FSignalWrite.Get();
        struct sigaction action {};
        action.sa_handler = OnControlSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &FOldTerm);
        sigaction(SIGINT, &action, &FOldInt);
        sigaction(SIGHUP, &action, &FOldHup);
        FThread = std::thread([this] { Watch(); });
    }

    ~TControlSignalWatcher() {
        sigaction(SIGTERM, &FOldTerm, nullptr);
        sigaction(SIGINT, &FOldInt, nullptr);
        sigaction(SIGHUP, &FOldHup, nullptr);
        char byte = 1;
        if (write(FQuitWrite.Get(), &byte, 1) < 0) {
            // The thread is blocked in poll on this pipe; a failed write leaves it blocked,
            // so close the pipe instead, which wakes it as well.
            FQuitWrite.Reset();
        }
        if (FThread.joinable()) FThread.join();
        signalPipeWrite = -1;
    }

    TControlSignalWatcher(const TControlSignalWatcher&) = delete;
    TControlSignalWatcher& operator=(const TControlSignalWatcher&) = delete;

private:
    void Watch() {
        for (;;) {
            pollfd fds[2] = {{FSignalRead.Get(), POLLIN, 0}, {FQuitRead.Get(), POLLIN, 0}};
            int n = poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents & POLLIN) {
                char buffer[64];
                ssize_t n;
                while ((n = read(FSignalRead.Get(), buffer, sizeof buffer)) > 0) {
                    for (ssize_t i = 0; i < n; ++i) {
                        try {
                            FOnControl(static_cast<unsigned char>(buffer[i]));
                        } catch (...) {
                            // A request that cannot be passed on is dropped; the next signal tries again.
                        }
                    }
                }
            } else if (fds[0].revents != 0) {
                return;
            }
        }
    }

    std::function<void(uint32_t)> FOnControl;
    TUniqueFd FSignalRead, FSignalWrite, FQuitRead, FQuitWrite;
    struct sigaction FOldTerm {};
    struct sigaction FOldInt {};
    struct sigaction FOldHup {};
    std::thread FThread;
};

std::mutex handlerLock;
TServiceControlProc controlHandler = nullptr;
// A stop signal that came before the service registered its handler.
bool stopPending = false;

// A reload before the handler exists has nothing to do: the start reads set.ini anyway.
void DeliverControl(uint32_t ControlCode) {
    std::lock_guard<std::mutex> guard(handlerLock);
    if (controlHandler) {
        controlHandler(ControlCode);
    } else if (ControlCode == ctlStop) {
        stopPending = true;
    }
}

std::mutex consoleLock;
std::unique_ptr<TControlSignalWatcher> consoleWatcher;

// A notify message never holds up the thread that sends it: the one that also takes the
// stop. A socket whose queue is full (a manager that reads late, or not at all) drops a
// status text, which the caller sends again later; a state waits at most MaxWait for room.
// True when the message went out, or when there is nobody to send it to.
bool SendNotify(const std::string& Text, std::chrono::milliseconds MaxWait) {
    const char* value = std::getenv("NOTIFY_SOCKET");
    if (!value || Text.empty()) return true;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path;
    if (!NotifySocketPath(value, sizeof address.sun_path, path)) return true;
    path.copy(address.sun_path, path.size());
    TUniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return true;
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    // Connected, the socket polls writable once the receiver's queue has room again.
    // systemd not listening is no reason to fail: the service runs all the same.
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return true;
    const auto giveUp = std::chrono::steady_clock::now() + MaxWait;
    while (true) {
        if (send(fd.Get(), Text.data(), Text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd writable {fd.Get(), POLLOUT, 0};
        poll(&writable, 1, static_cast<int>(left.count()));
    }
}

}  // namespace

bool RunServiceDispatcher(const std::string&, TServiceEntryProc Entry, std::string&) {
    {
        std::lock_guard<std::mutex> guard(handlerLock);
        stopPending = false;
    }
    {
        TControlSignalWatcher watcher(DeliverControl);
        std::thread entry([Entry] {
            try {
                Entry();
            } catch (...) {
                // The entry reports its own failures; nothing may escape a thread.
            }
        });
        entry.join();
    }
    std::lock_guard<std::mutex> guard(handlerLock);
    controlHandler = nullptr;
    return true;
}

bool RegisterServiceControlHandler(const std::string&, TServiceControlProc Handler) {
    std::lock_guard<std::mutex> guard(handlerLock);
    controlHandler = Handler;
    if (Handler && stopPending) {
        stopPending = false;
        Handler(ctlStop);
    }
    return true;
}

void ReportServiceStatus(const TServiceStatusReport& Report) {
    SendNotify(SystemdNotifyText(Report.State), std::chrono::seconds(2));
}

bool ReportServiceWorkStatus(const TServiceStatus& Status) {
    return SendNotify("STATUS=" + SystemdStatusText(Status), std::chrono::milliseconds(0));
}

void InstallConsoleControlHandler(TServiceControlProc Handler) {
    std::lock_guard<std::mutex> guard(consoleLock);
    consoleWatcher.reset();
    consoleWatcher = std::make_unique<TControlSignalWatcher>([Handler](uint32_t ControlCode) { Handler(ControlCode); });
}

void RemoveConsoleControlHandler() {
    std::lock_guard<std::mutex> guard(consoleLock);
    consoleWatcher.reset();
}
