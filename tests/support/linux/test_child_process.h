#pragma once
// A program the test starts as a user would, with its own environment and, when asked,
// its standard output and error in files. Killed and reaped when the test leaves it running.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testutil {

class TChildProcess {
public:
    // Args[0] is the program's path. ExtraEnvironment replaces NOTIFY_SOCKET, which the
    // child never inherits from the test. OutputFile and ErrorFile, when not empty, take
    // the child's standard output and error.
    TChildProcess(const std::vector<std::string>& Args, const std::vector<std::string>& ExtraEnvironment,
                  const std::string& OutputFile = std::string(), const std::string& ErrorFile = std::string());
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // True once the child has ended (reaps it).
    bool Exited();
    // The exit status, -1 when it ended by a signal or has not ended.
    int ExitCode() const;

private:
    pid_t FPid = -1;
    bool FExited = false;
    int FStatus = 0;
};

}  // namespace testutil
