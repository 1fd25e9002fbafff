/*
 * Runs systemctl as a child process through posix_spawnp, with an argument vector and no shell,
 * and its standard input read from /dev/null. It can capture the child's standard output through a
 * close-on-exec pipe, and it always waits for the child to end. The unit folder is a
 * function-local static that the test setter overwrites.
 */
#include "platform/linux/systemctl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/fd_io.h"
#include "platform/linux/spawn_actions.h"
#include "platform/linux/unique_fd.h"

// Passed to posix_spawnp so the child inherits the service's environment, including the PATH the
// search uses.
extern char** environ;

namespace {

// The setter and SystemdUnitFolder share this one object, so a reference taken before a test
// changes it sees the new folder.
std::string& UnitFolder() {
    static std::string folder = "/etc/systemd/system";
    return folder;
}

}  // namespace

const std::string& SystemdUnitFolder() { return UnitFolder(); }

void SetSystemdUnitFolderForTesting(const std::string& Folder) { UnitFolder() = Folder; }

int RunSystemctl(const std::vector<std::string>& Args, std::string* Output, std::string& ErrorText) {
    std::vector<std::string> words;
    words.push_back("systemctl");
    words.insert(words.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    // argv points into the strings in words, so words must outlive the spawn.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    TSpawnFileActions actions;
    if (!actions.Valid()) {
        ErrorText = std::string("cannot start systemctl: ") + std::strerror(ENOMEM);
        return -1;
    }
    posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    TUniqueFd readEnd, writeEnd;
    if (Output) {
        int fds[2];
        // O_CLOEXEC keeps both ends out of the child; only the dup2 copy becomes its standard
        // output.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ErrorText = std::string("cannot make a pipe for systemctl: ") + std::strerror(errno);
            return -1;
        }
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
        posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "systemctl", actions.Get(), nullptr, argv.data(), environ);
    if (rc != 0) {
        ErrorText = std::string("cannot start systemctl: ") + std::strerror(rc);
        return -1;
    }
    // The parent's write end must close before reading, or ReadToEnd never sees end of file.
    writeEnd.Reset();
    if (Output) {
        Output->clear();
        // A failed read leaves what came so far; the exit status still decides.
        ReadToEnd(readEnd.Get(), *Output);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ErrorText = std::string("cannot wait for systemctl: ") + std::strerror(errno);
            return -1;
        }
    }
    // A child killed by a signal gives -1, not a status.
    if (!WIFEXITED(status)) {
        ErrorText = "systemctl did not exit normally";
        return -1;
    }
    return WEXITSTATUS(status);
}
