/*
 * Starts a child with posix_spawn, giving it the test's environment without NOTIFY_SOCKET plus
 * ExtraEnvironment, with standard output and error optionally sent to truncated files. Exited
 * polls without blocking and keeps the status once the child is reaped; ExitCode reads only that
 * kept status, and the destructor kills and reaps a child not yet seen to end.
 */
#include "linux/test_child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

extern char** environ;

namespace testutil {

TChildProcess::TChildProcess(const std::vector<std::string>& Args, const std::vector<std::string>& ExtraEnvironment,
                             const std::string& OutputFile, const std::string& ErrorFile) {
    // posix_spawn takes writable char pointers, so the arguments are copied into words, which
    // lives until the spawn has returned.
    std::vector<std::string> words = Args;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // 14 is the length of "NOTIFY_SOCKET="; with the inherited one dropped, only
        // ExtraEnvironment can give the child that variable.
        if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.push_back(*e);
    }
    env.insert(env.end(), ExtraEnvironment.begin(), ExtraEnvironment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!OutputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!ErrorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is taken as a path and not looked up in PATH; on failure FPid becomes -1, which
    // Exited and the destructor treat as no child.
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

TChildProcess::~TChildProcess() {
    if (FPid > 0 && !FExited) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

bool TChildProcess::Exited() {
    if (FExited) return true;
    if (FPid <= 0) return false;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so FExited stays false and a
    // later call tries again.
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FExited = true;
        FStatus = status;
    }
    return FExited;
}

int TChildProcess::ExitCode() const { return FExited && WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1; }

}  // namespace testutil
