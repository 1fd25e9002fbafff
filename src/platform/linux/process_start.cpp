#include "platform/process_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {

class TSpawnAttributes {
public:
    TSpawnAttributes() { FValid = posix_spawnattr_init(&FAttributes) == 0; }
    ~TSpawnAttributes() {
        if (FValid) posix_spawnattr_destroy(&FAttributes);
    }
    TSpawnAttributes(const TSpawnAttributes&) = delete;
    TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
    bool Valid() const { return FValid; }
    posix_spawnattr_t* Get() { return &FAttributes; }

private:
    posix_spawnattr_t FAttributes;
    bool FValid;
};

class TSpawnFileActions {
public:
    TSpawnFileActions() { FValid = posix_spawn_file_actions_init(&FActions) == 0; }
    ~TSpawnFileActions() {
        if (FValid) posix_spawn_file_actions_destroy(&FActions);
    }
    TSpawnFileActions(const TSpawnFileActions&) = delete;
    TSpawnFileActions& operator=(const TSpawnFileActions&) = delete;
    bool Valid() const { return FValid; }
    posix_spawn_file_actions_t* Get() { return &FActions; }

private:
    posix_spawn_file_actions_t FActions;
    bool FValid;
};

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

unsigned long StartProcess(const TProcessStart& Start) {
    std::string program = ProgramToRun(Start.ProgramPath);
    if (program.empty()) return 0;
    // glibc reports a failed exec through posix_spawn's result; the check before it keeps
    // that true on any libc, so a missing program never yields a pid.
    if (program.find('/') != std::string::npos && access(program.c_str(), X_OK) != 0) return 0;

    TSpawnAttributes attributes;
    TSpawnFileActions actions;
    if (!attributes.Valid() || !actions.Valid()) return 0;

    // A fresh process, as Windows gives one: its own session (no controlling terminal, out
    // of the service's process group), no signal blocked or ignored, nothing inherited but
    // /dev/null as standard input and output and the service's standard error.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (posix_spawnattr_setflags(attributes.Get(),
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0 ||
        posix_spawnattr_setsigmask(attributes.Get(), &none) != 0 ||
        posix_spawnattr_setsigdefault(attributes.Get(), &all) != 0) {
        return 0;
    }
    if (posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3) != 0) {
        return 0;
    }
    if (!Start.WorkingDirectory.empty() &&
        posix_spawn_file_actions_addchdir_np(actions.Get(), Start.WorkingDirectory.c_str()) != 0) {
        return 0;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Start.ProgramPath.c_str()));
    for (const std::string& argument : Start.Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), actions.Get(), attributes.Get(), argv.data(), environ) != 0) return 0;
    TChildReaper::Instance().Add(pid);
    return static_cast<unsigned long>(pid);
}
