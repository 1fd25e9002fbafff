#pragma once
// Small utilities shared by the test programs.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testutil {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes. Path() has no trailing delimiter.
class TempDir {
public:
    explicit TempDir(const std::string& Prefix = "veltrane");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    // Path joined with Name by the platform's delimiter.
    std::string operator/(const std::string& Name) const;

private:
    std::string FPath;
};

// Points ApplicationDirectory at Folder (with its delimiter) for the object's life, then
// puts the previous directory back.
class ScopedApplicationDirectory {
public:
    explicit ScopedApplicationDirectory(const std::string& Folder);
    ~ScopedApplicationDirectory();
    ScopedApplicationDirectory(const ScopedApplicationDirectory&) = delete;
    ScopedApplicationDirectory& operator=(const ScopedApplicationDirectory&) = delete;

private:
    std::string FSaved;
};

// Joins a folder and a name with the platform's delimiter.
std::string Join(const std::string& Folder, const std::string& Name);

// Polls Condition until it holds or Deadline passes; returns the last answer. With
// PumpMainLoop the calling (main) thread runs posted Synchronize routines meanwhile.
bool WaitUntil(const std::function<bool()>& Condition,
               std::chrono::milliseconds Deadline = std::chrono::seconds(20),
               bool PumpMainLoop = false);

// For what waits only on the service's own pauses and limits (a watcher's one-second
// pace, a busy file's retest, a fifteen-minute limit): polls Condition like WaitUntil,
// and at each look moves the service's clock (platform/clock.h) forward by Step, so the
// service's time passes about twenty times faster than the test's. Deadline is real time.
bool DriveUntil(const std::function<bool()>& Condition,
                std::chrono::milliseconds Deadline = std::chrono::seconds(20),
                bool PumpMainLoop = false,
                std::chrono::milliseconds Step = std::chrono::milliseconds(100));
// Lets Time pass on the service's clock, in the same steps: for tests that show that
// something does not happen within some of the service's time.
void DriveFor(std::chrono::milliseconds Time, bool PumpMainLoop = false);

std::string ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::string& Bytes);
bool PathExists(const std::string& Path);

// Full path of a test helper program built beside the test programs.
std::string HelperProgram(const std::string& Name);

// What the argument-recording helper wrote for one start.
struct RecordedStart {
    std::string WorkingDirectory;
    std::string CommandLine;  // Windows only: the raw command line
    int ShowWindow = -1;      // Windows only: the show value, -1 when none was given
    int Console = -1;         // Windows only: 1 with a console, 0 without one
    std::vector<std::string> Arguments;  // as the program's C runtime cut them (argv)
    // Windows only: the raw command line as CommandLineToArgvW cuts it, program left out.
    std::vector<std::string> ShellArguments;
    // Per argument: whether an item of that name existed when the recorder ran.
    std::vector<bool> ArgumentExists;
    // Per argument: the first 64 bytes of the ordinary file of that name, as the program
    // read it; empty for anything else.
    std::vector<std::string> ArgumentContents;
};
// The starts recorded by the recorder program at RecorderPath, in order.
std::vector<RecordedStart> ReadRecordedStarts(const std::string& RecorderPath);

// Makes the recorder program at RecorderPath wait LingerMs before it records, and end
// with ExitCode.
void SetRecorderBehaviour(const std::string& RecorderPath, int LingerMs, int ExitCode);

// Makes the recorder program at RecorderPath log the start and the end of each of its
// runs (ReadRecordedRuns), wait LingerMs after its start, and with Hold then wait until
// ReleaseRecorderRuns.
void SetRecorderRunLog(const std::string& RecorderPath, int LingerMs, bool Hold);
// Lets every held run of the recorder at RecorderPath go on, and every later one pass.
void ReleaseRecorderRuns(const std::string& RecorderPath);
// One start or end of a run, with the run's arguments.
struct RecordedRun {
    bool Start = false;
    std::vector<std::string> Arguments;
};
// The starts and ends of the recorder's runs, in the order they happened.
std::vector<RecordedRun> ReadRecordedRuns(const std::string& RecorderPath);
// The most runs of the log that were between their start and their end at once.
std::size_t MostRunsAtOnce(const std::vector<RecordedRun>& Runs);

// Copies a helper program into Folder (so each test has its own records); returns its path.
std::string CopyHelperInto(const std::string& Name, const std::string& Folder);

}  // namespace testutil
