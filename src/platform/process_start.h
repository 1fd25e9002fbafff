#pragma once
// Starting a program, with or without waiting for it. The caller builds both forms of
// the command: Windows takes the command line, Linux the argument vector; each backend
// takes the one its system needs and ignores the other.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Windows: whether a started program gets a console of its own. The service has none to
// share; a new console costs a console host process per start, which programs that never
// write to one can do without.
enum class TProgramConsole : std::uint8_t { pcNew, pcNone };

struct TProcessStart {
    std::string ProgramPath;             // as configured, not trimmed
    std::string CommandLine;             // Windows: the full command line, program included
    std::vector<std::string> Arguments;  // Linux: the arguments after the program
    std::string WorkingDirectory;        // empty: the service's own
    std::uint16_t ShowWindow = 0;        // Windows: the show value of the first window
    // Windows: CommandLine runs the system's own command processor (cmd.exe from the
    // system folder, never one a search could find first), as a batch program needs.
    bool ThroughCommandProcessor = false;
    // Windows: pcNone starts the program without a console (a batch program still gets
    // one: the command processor runs each of its commands in it). Linux has none to give.
    TProgramConsole Console = TProgramConsole::pcNew;
    // Windows: when not empty, CommandLine could not be built and nothing is started;
    // the start fails with this reason.
    std::string Refusal;
};

// True where the system's command processor expands the text a batch program takes its
// arguments from (%*, %1, %~1) a second time when the batch uses it: Wine's cmd.exe does,
// Windows' own does not, and Linux runs no batch programs.
bool BatchArgumentsExpandedTwice();

// How a started process stands after a wait.
struct TProcessEnd {
    enum TState { psRunning, psExited, psKilled } State = psRunning;
    // The exit status for psExited, the signal for psKilled.
    long Code = 0;
};

// A started program, owned: the caller may wait for its end. Let go without a wait that
// saw the end, it runs on by itself (on Linux it is then reaped in the background, so no
// zombie stays behind, but never before: a wait here always gets its exit status).
class TProcess {
public:
    TProcess() = default;
    ~TProcess();
    TProcess(TProcess&& Other) noexcept;
    TProcess& operator=(TProcess&& Other) noexcept;
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // The process id; 0 for none (and, under Wine, for a host program it started).
    unsigned long Id() const { return FId; }
    // Whether a program was started.
    explicit operator bool() const { return FId != 0 || FHandle != -1; }
    // Waits up to Timeout for the end; psRunning when it has not ended by then.
    TProcessEnd WaitForEnd(std::chrono::milliseconds Timeout);

private:
    friend TProcess StartProcess(const TProcessStart& Start, std::string& Error);
    void Release();

    unsigned long FId = 0;
    std::intptr_t FHandle = -1;  // Windows: the process handle; Linux: a pidfd or -1
    TProcessEnd FEnd;            // psRunning until a wait has seen the end
};

// Starts the program and returns at once. On failure (a missing program, one that may
// not be run, a folder) the result is empty and Error holds the system's reason.
TProcess StartProcess(const TProcessStart& Start, std::string& Error);
