/*
 * Helpers the test programs share: temporary folders, a scoped application directory, waits that
 * poll while pumping the main loop or sleeping, and driven waits that step the service's clock
 * between looks. The rest talk to the argument-recording helper through files named after its
 * path. ".behaviour" and ".release" are written here, and ".record" and ".runs" are read back into
 * RecordedStart and RecordedRun. A helper is first copied into a test's own folder, so each test
 * reads only its own records.
 */
#include "test_util.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "framework/application.h"
#include "framework/main_loop.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir(const std::string& Prefix) {
    // The counter keeps names distinct within this process, and the random part makes a clash with
    // another process's folder unlikely.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    // When create_directory returns false for an existing name, the loop tries again with a new
    // name.
    for (;;) {
        fs::path p = fs::temp_directory_path() /
                     (Prefix + "-" + std::to_string(rd() % 1000000) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            FPath = p.string();
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors go into ec, so the destructor never throws, and a folder that is already gone is no
    // failure.
    fs::remove_all(FPath, ec);
}

std::string TempDir::operator/(const std::string& Name) const { return Join(FPath, Name); }

ScopedApplicationDirectory::ScopedApplicationDirectory(const std::string& Folder) : FSaved(ApplicationDirectory()) {
    SetApplicationDirectoryForTesting(IncludeTrailingPathDelimiter(Folder));
}

ScopedApplicationDirectory::~ScopedApplicationDirectory() { SetApplicationDirectoryForTesting(FSaved); }

std::string Join(const std::string& Folder, const std::string& Name) {
    return IncludeTrailingPathDelimiter(Folder) + Name;
}

bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Deadline, bool PumpMainLoop) {
    auto end = std::chrono::steady_clock::now() + Deadline;
    for (;;) {
        if (Condition()) return true;
        // One last look after the deadline, so a condition that became true during the final pause
        // still counts.
        if (std::chrono::steady_clock::now() >= end) return Condition();
        if (PumpMainLoop) {
            // Runs posted routines on this thread, given up to 10 ms to wait, in place of the
            // sleep on the other branch.
            CheckSynchronize(10);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

namespace {

// One look's pause of a driven wait: long enough for the service's threads to act on
// the clock's step, short enough that its time runs about twenty times as fast.
constexpr std::chrono::milliseconds DrivenPause{5};

void PauseOnce(bool PumpMainLoop) {
    if (!PumpMainLoop) {
        std::this_thread::sleep_for(DrivenPause);
        return;
    }
    // The whole pause, however many posted routines end a single wait early.
    const auto end = std::chrono::steady_clock::now() + DrivenPause;
    // Repeats until the whole pause has passed. With 5 ms and a routine ending the first wait
    // after 1 ms, the next call gets about 4 + 1 ms. The +1 keeps the timeout above zero when less
    // than a millisecond is left.
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        CheckSynchronize(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
    }
}

}  // namespace

bool DriveUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Deadline, bool PumpMainLoop,
                std::chrono::milliseconds Step) {
    const auto end = std::chrono::steady_clock::now() + Deadline;
    for (;;) {
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return Condition();
        // The clock moves before the pause, so the service's threads get the whole pause to react
        // before Condition is looked at again.
        TClock::Advance(Step);
        PauseOnce(PumpMainLoop);
    }
}

void DriveFor(std::chrono::milliseconds Time, bool PumpMainLoop) {
    const std::chrono::milliseconds step{100};
    // Time is covered in whole steps, rounded up: 250 ms gives three steps, so 300 ms of service
    // time.
    for (std::chrono::milliseconds passed{0}; passed < Time; passed += step) {
        TClock::Advance(step);
        PauseOnce(PumpMainLoop);
    }
}

std::string ReadFileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, so the readers below return no records
    // for it.
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& Path, const std::string& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << Bytes;
}

bool PathExists(const std::string& Path) {
    std::error_code ec;
    // The system's text is UTF-8 on both systems (on Windows through the programs'
    // manifest); a path made from a narrow text would be read in the C runtime's locale,
    // and a name beyond ASCII would never be found.
    return fs::exists(fs::u8path(Path), ec);
}

// Beside the test program itself, whatever a test has set ApplicationDirectory to.
std::string HelperProgram(const std::string& Name) {
    return ExtractFilePath(ExecutableFileName()) + Name + VELTRANE_EXE_SUFFIX;
}

namespace {
std::string Unhex(const std::string& h) {
    std::string out;
    // Each pair of hex digits becomes one byte, so "4142" gives "AB", and a lone last digit is
    // left out.
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}
}  // namespace

std::vector<RecordedStart> ReadRecordedStarts(const std::string& RecorderPath) {
    std::vector<RecordedStart> starts;
    std::istringstream in(ReadFileBytes(RecorderPath + ".record"));
    std::string line;
    RecordedStart current;
    bool open = false;
    while (std::getline(in, line)) {
        // The key runs up to the first blank, or is the whole line when there is none. "show 5"
        // gives key "show" and value "5".
        std::string key = line.substr(0, line.find(' '));
        std::string value = line.size() > key.size() ? line.substr(key.size() + 1) : std::string();
        // Fields gather in current between begin and end, and a start is returned only once its
        // end line is read.
        if (key == "begin") {
            current = RecordedStart();
            open = true;
        } else if (key == "cwd") {
            current.WorkingDirectory = Unhex(value);
        } else if (key == "cmdline") {
            current.CommandLine = Unhex(value);
        } else if (key == "show") {
            current.ShowWindow = std::stoi(value);
        } else if (key == "console") {
            current.Console = std::stoi(value);
        } else if (key == "arg") {
            current.Arguments.push_back(Unhex(value));
        } else if (key == "shellarg") {
            current.ShellArguments.push_back(Unhex(value));
        } else if (key == "exists") {
            current.ArgumentExists.push_back(value == "1");
        } else if (key == "content") {
            current.ArgumentContents.push_back(Unhex(value));
        } else if (key == "end" && open) {
            starts.push_back(current);
            open = false;
        }
    }
    return starts;
}

void SetRecorderBehaviour(const std::string& RecorderPath, int LingerMs, int ExitCode) {
    // Overwrites the whole behaviour file, replacing any run-log settings written by
    // SetRecorderRunLog, and the other way round.
    WriteFileBytes(RecorderPath + ".behaviour",
                   "linger " + std::to_string(LingerMs) + "\nexit " + std::to_string(ExitCode) + "\n");
}

void SetRecorderRunLog(const std::string& RecorderPath, int LingerMs, bool Hold) {
    WriteFileBytes(RecorderPath + ".behaviour", "linger " + std::to_string(LingerMs) + "\nrunlog 1\nhold " +
                                                     std::string(Hold ? "1" : "0") + "\n");
}

void ReleaseRecorderRuns(const std::string& RecorderPath) { WriteFileBytes(RecorderPath + ".release", "go"); }

std::vector<RecordedRun> ReadRecordedRuns(const std::string& RecorderPath) {
    std::vector<RecordedRun> runs;
    std::istringstream in(ReadFileBytes(RecorderPath + ".runs"));
    // One event per line: the first word ("start", with anything else taken as an end), then one
    // hex word per argument.
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        RecordedRun run;
        run.Start = key == "start";
        for (std::string hex; words >> hex;) run.Arguments.push_back(Unhex(hex));
        runs.push_back(std::move(run));
    }
    return runs;
}

// An end with no run open is skipped, so the count never goes below zero. Start, start, end, start
// gives 1, 2, 1, 2, so the result is 2.
std::size_t MostRunsAtOnce(const std::vector<RecordedRun>& Runs) {
    std::size_t running = 0, most = 0;
    for (const RecordedRun& run : Runs) {
        if (run.Start) {
            most = std::max(most, ++running);
        } else if (running > 0) {
            --running;
        }
    }
    return most;
}

std::string CopyHelperInto(const std::string& Name, const std::string& Folder) {
    fs::path target = fs::path(Join(Folder, Name + VELTRANE_EXE_SUFFIX));
    fs::copy_file(HelperProgram(Name), target, fs::copy_options::overwrite_existing);
    return target.string();
}

}  // namespace testutil
