#pragma once
// Starting a program without waiting for it. The caller builds both forms of the
// command: Windows takes the command line, Linux the argument vector; each backend takes
// the one its system needs and ignores the other.

#include <cstdint>
#include <string>
#include <vector>

struct TProcessStart {
    std::string ProgramPath;             // as configured, not trimmed
    std::string CommandLine;             // Windows: the full command line, program included
    std::vector<std::string> Arguments;  // Linux: the arguments after the program
    std::string WorkingDirectory;        // empty: the service's own
    std::uint16_t ShowWindow = 0;        // Windows: the show value of the first window
};

// The new process's id, or 0 when it could not be started (also when the program is
// missing or not executable). Never waits for the program; on Linux the child is reaped
// in the background once it ends.
unsigned long StartProcess(const TProcessStart& Start);
