#include "platform/process_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/spawn_actions.h"

extern char** environ;

namespace {

// Waits for the children this process started, so that none stays behind as a zombie.
// Only the pids handed to it are waited for: other parts of the service (or a library)
// may start and wait for children of their own. One thread for all children, woken by
// a pidfd when one ends; without pidfds (older kernels) it looks every 100 ms.
class TChildReaper {
public:
    static TChildReaper& Instance() {
        // Never destroyed: its thread may still sit in poll() while the process exits.
        static TChildReaper* reaper = new TChildReaper;
        return *reaper;
    }

    void Add(pid_t Pid) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FPending.push_back(Pid);
        }
        if (!FRunning) {
            // Without the thread there is no one to wait; reap at least what has ended.
            int status;
            waitpid(Pid, &status, WNOHANG);
            return;
        }
        std::uint64_t one = 1;
        ssize_t written = write(FWakeFd, &one, sizeof one);
        (void)written;  // a full counter already wakes the thread
    }

private:
    struct TChild {
        pid_t Pid;
        int PidFd;  // -1 when the kernel offers none
    };

    TChildReaper() {
        FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FWakeFd < 0) return;
        try {
            std::thread(&TChildReaper::Run, this).detach();
            FRunning = true;
        } catch (...) {
        }
    }

    void TakePending(std::vector<TChild>& Children) {
        std::lock_guard<std::mutex> guard(FLock);
        for (pid_t pid : FPending) {
            int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
            if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);
            Children.push_back({pid, pidfd});
        }
        FPending.clear();
    }

    static void ReapEnded(std::vector<TChild>& Children) {
        for (size_t i = 0; i < Children.size();) {
            int status;
            pid_t r = waitpid(Children[i].Pid, &status, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) {
                ++i;
                continue;
            }
            // Reaped, or no longer ours to wait for (ECHILD): either way it is done.
            if (Children[i].PidFd >= 0) close(Children[i].PidFd);
            Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    void Run() {
        try {
            std::vector<TChild> children;
            std::vector<pollfd> fds;
            for (;;) {
                TakePending(children);
                ReapEnded(children);
                fds.assign(1, pollfd{FWakeFd, POLLIN, 0});
                bool blind = false;
                for (const TChild& child : children) {
                    if (child.PidFd >= 0) {
                        fds.push_back(pollfd{child.PidFd, POLLIN, 0});
                    } else {
                        blind = true;
                    }
                }
                poll(fds.data(), fds.size(), blind ? 100 : -1);
                std::uint64_t count;
                while (read(FWakeFd, &count, sizeof count) > 0) {
                }
            }
        } catch (...) {
            FRunning = false;
        }
    }

    std::mutex FLock;
    std::vector<pid_t> FPending;
    int FWakeFd = -1;
    std::atomic<bool> FRunning{false};
};

// The program as it must be named after the child has changed into the working
// directory: a relative path with a folder part is made absolute against our own current
// directory, which is where Windows looks for it too. A bare name is searched in PATH.
std::string ProgramToRun(const std::string& ProgramPath) {
    if (ProgramPath.empty() || ProgramPath[0] == '/' || ProgramPath.find('/') == std::string::npos) {
        return ProgramPath;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    if (!getcwd(buffer.data(), buffer.size())) return std::string();
    return std::string(buffer.data()) + "/" + ProgramPath;
}

}  // namespace

void TProcess::Release() {
    if (FHandle >= 0) close(static_cast<int>(FHandle));
    // Not seen to end: the reaper waits for it from now on.
    if (FId != 0 && FEnd.State == TProcessEnd::psRunning) TChildReaper::Instance().Add(static_cast<pid_t>(FId));
    FId = 0;
    FHandle = -1;
    FEnd = TProcessEnd();
}

TProcessEnd TProcess::WaitForEnd(std::chrono::milliseconds Timeout) {
    if (FId == 0 || FEnd.State != TProcessEnd::psRunning) return FEnd;
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(static_cast<pid_t>(FId), &status, WNOHANG);
        if (r == static_cast<pid_t>(FId)) {
            if (WIFEXITED(status)) {
                FEnd.State = TProcessEnd::psExited;
                FEnd.Code = WEXITSTATUS(status);
            } else {
                FEnd.State = TProcessEnd::psKilled;
                FEnd.Code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            return FEnd;
        }
        if (r < 0 && errno != EINTR) {
            // No longer ours to wait for: nothing can be said about how it ended.
            FEnd.State = TProcessEnd::psKilled;
            FEnd.Code = 0;
            return FEnd;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return FEnd;
        if (FHandle >= 0) {
            // The pidfd becomes readable when the process ends.
            pollfd fd{static_cast<int>(FHandle), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        }
    }
}

TProcess StartProcess(const TProcessStart& Start, std::string& Error) {
    TProcess process;
    std::string program = ProgramToRun(Start.ProgramPath);
    if (program.empty()) {
        Error = std::strerror(Start.ProgramPath.empty() ? ENOENT : errno);
        return process;
    }
    // glibc reports a failed exec through posix_spawn's result; the check before it keeps
    // that true on any libc, so a missing program never yields a pid. A folder would be
    // refused by the exec as "permission denied"; the check names it for what it is.
    if (program.find('/') != std::string::npos) {
        struct stat st;
        if (stat(program.c_str(), &st) != 0) {
            Error = std::strerror(errno);
            return process;
        }
        if (S_ISDIR(st.st_mode)) {
            Error = std::strerror(EISDIR);
            return process;
        }
        if (access(program.c_str(), X_OK) != 0) {
            Error = std::strerror(errno);
            return process;
        }
    }

    TSpawnAttributes attributes;
    TSpawnFileActions actions;
    if (!attributes.Valid() || !actions.Valid()) {
        Error = std::strerror(ENOMEM);
        return process;
    }

    // A fresh process, as Windows gives one: its own session (no controlling terminal, out
    // of the service's process group), no signal blocked or ignored, nothing inherited but
    // /dev/null as standard input and output and the service's standard error.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.Get(), &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.Get(), &all);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
    if (rc == 0 && !Start.WorkingDirectory.empty()) {
        rc = posix_spawn_file_actions_addchdir_np(actions.Get(), Start.WorkingDirectory.c_str());
    }
    if (rc != 0) {
        Error = std::strerror(rc);
        return process;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Start.ProgramPath.c_str()));
    for (const std::string& argument : Start.Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = posix_spawnp(&pid, program.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
    if (rc != 0) {
        Error = std::strerror(rc);
        return process;
    }
    process.FId = static_cast<unsigned long>(pid);
    // Nobody else waits for this child until it is let go, so the pid is still ours.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    process.FHandle = pidfd;
    return process;
}

bool BatchArgumentsExpandedTwice() { return false; }
