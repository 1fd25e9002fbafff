// On Linux the process is itself the service that systemd, or a terminal, runs. There is
// no dispatcher to connect to: the service entry runs at once, SIGTERM and SIGINT arrive as
// the stop code, and the states systemd knows are sent over NOTIFY_SOCKET.
#include "platform/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/unique_fd.h"
#include "platform/systemd_text.h"

namespace {

constexpr uint32_t controlStop = 1;

// Written by the signal handler, so only a plain int that the handler can read safely.
volatile sig_atomic_t signalPipeWrite = -1;

void OnStopSignal(int) {
    int saved = errno;
    char byte = 1;
    if (write(signalPipeWrite, &byte, 1) < 0) {
        // Nothing can be done inside a signal handler; a full pipe already holds a request.
    }
    errno = saved;
}

// Turns SIGTERM and SIGINT into calls of OnStop on a thread of its own while it exists.
// The signals get a handler rather than being blocked, so that the programs the service
// starts inherit neither a blocked mask nor an ignored signal.
class TStopSignalWatcher {
public:
    explicit TStopSignalWatcher(std::function<void()> OnStop) : FOnStop(std::move(OnStop)) {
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
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &FOldTerm);
        sigaction(SIGINT, &action, &FOldInt);
        FThread = std::thread([this] { Watch(); });
    }

    ~TStopSignalWatcher() {
        sigaction(SIGTERM, &FOldTerm, nullptr);
        sigaction(SIGINT, &FOldInt, nullptr);
        char byte = 1;
        if (write(FQuitWrite.Get(), &byte, 1) < 0) {
            // The thread is blocked in poll on this pipe; a failed write leaves it blocked,
            // so close the pipe instead, which wakes it as well.
            FQuitWrite.Reset();
        }
        if (FThread.joinable()) FThread.join();
        signalPipeWrite = -1;
    }

    TStopSignalWatcher(const TStopSignalWatcher&) = delete;
    TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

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
                while (read(FSignalRead.Get(), buffer, sizeof buffer) > 0) {
                }
                try {
                    FOnStop();
                } catch (...) {
                    // A stop request that cannot be passed on is dropped; the next signal tries again.
                }
            } else if (fds[0].revents != 0) {
                return;
            }
        }
    }

    std::function<void()> FOnStop;
    TUniqueFd FSignalRead, FSignalWrite, FQuitRead, FQuitWrite;
    struct sigaction FOldTerm {};
    struct sigaction FOldInt {};
    std::thread FThread;
};

std::mutex handlerLock;
TServiceControlProc controlHandler = nullptr;
// A stop signal that came before the service registered its handler.
bool stopPending = false;

void DeliverStop() {
    std::lock_guard<std::mutex> guard(handlerLock);
    if (controlHandler) {
        controlHandler(controlStop);
    } else {
        stopPending = true;
    }
}

std::mutex consoleLock;
std::unique_ptr<TStopSignalWatcher> consoleWatcher;

void SendNotify(const std::string& Text) {
    const char* value = std::getenv("NOTIFY_SOCKET");
    if (!value || Text.empty()) return;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path;
    if (!NotifySocketPath(value, sizeof address.sun_path, path)) return;
    path.copy(address.sun_path, path.size());
    TUniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return;
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    // systemd not listening is no reason to fail: the service runs all the same.
    sendto(fd.Get(), Text.data(), Text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
}

}  // namespace

bool RunServiceDispatcher(const std::string&, TServiceEntryProc Entry, std::string&) {
    {
        std::lock_guard<std::mutex> guard(handlerLock);
        stopPending = false;
    }
    {
        TStopSignalWatcher watcher(DeliverStop);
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
        Handler(controlStop);
    }
    return true;
}

void ReportServiceStatus(const TServiceStatusReport& Report) { SendNotify(SystemdNotifyText(Report.State)); }

void InstallConsoleStopHandler(TConsoleStopProc OnStop) {
    std::lock_guard<std::mutex> guard(consoleLock);
    consoleWatcher.reset();
    consoleWatcher = std::make_unique<TStopSignalWatcher>([OnStop] { OnStop(); });
}

void RemoveConsoleStopHandler() {
    std::lock_guard<std::mutex> guard(consoleLock);
    consoleWatcher.reset();
}
