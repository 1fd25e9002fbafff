#include "events/log_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

#include "framework/application.h"
#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/file_system.h"

namespace {

constexpr char CtrlZ = 26;
// Only the end of a log is looked at for an end-of-file mark left by an old editor.
constexpr std::uint64_t CtrlZWindow = 128;

std::string TwoDigits(int Value) {
    Value = ((Value % 100) + 100) % 100;
    return std::string{static_cast<char>('0' + Value / 10), static_cast<char>('0' + Value % 10)};
}

}  // namespace

std::string DailyLogFileName() { return DailyLogFileName(LocalNow()); }

std::string DailyLogFileName(const TLocalTime& Now) {
    std::string name = ApplicationDirectory() + TwoDigits(Now.Day) + ".log";
    TLocalTime written;
    // Month and year: a file from the same month of an earlier year is just as old.
    if (FileExists(name) && FileLastWriteLocalTime(name, written) &&
        (written.Year != Now.Year || written.Month != Now.Month)) {
        RemoveFile(name);
    }
    return name;
}

bool IsDailyLogName(const std::string& Name) {
    if (Name.size() != 6 || Name.compare(2, 4, ".log") != 0) return false;
    if (Name[0] < '0' || Name[0] > '3' || Name[1] < '0' || Name[1] > '9') return false;
    const int day = (Name[0] - '0') * 10 + (Name[1] - '0');
    return day >= 1 && day <= 31;
}

bool AppendLogLine(const std::string& FileName, const std::string& Line) {
    std::string reason;
    return AppendLogLine(FileName, Line, reason);
}

namespace {

// Appends Line and CR LF to the open File, first cutting the file at a Ctrl+Z among its
// last bytes. Each step runs only when all before it succeeded.
bool AppendLineTo(TSharedAppendFile& File, const std::string& Line, std::string& Reason) {
    std::uint64_t size = 0;
    bool ok = File.Size(size);
    if (ok && size > 0) {
        std::uint64_t count = std::min(size, CtrlZWindow);
        std::string tail;
        ok = File.ReadAt(size - count, static_cast<std::size_t>(count), tail);
        std::size_t mark = ok ? tail.find(CtrlZ) : std::string::npos;
        if (mark != std::string::npos) ok = File.Truncate(size - count + mark);
    }
    if (ok) ok = File.Append(Line + "\r\n");
    if (!ok) Reason = File.LastError();
    return ok;
}

// Runs Attempt until it succeeds, every 100 ms for RetryFor; the last answer.
bool Retrying(std::chrono::milliseconds RetryFor, const std::function<bool()>& Attempt) {
    const auto deadline = std::chrono::steady_clock::now() + RetryFor;
    for (;;) {
        if (Attempt()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int DayKey(const TLocalTime& Time) { return Time.Year * 10000 + Time.Month * 100 + Time.Day; }

}  // namespace

bool AppendLogLine(const std::string& FileName, const std::string& Line, std::string& Reason) {
    if (FileName.empty()) {
        Reason = "no file name";
        return false;
    }
    try {
        TSharedAppendFile file;
        if (!file.Open(FileName)) {
            Reason = file.LastError();
            return false;
        }
        // The close always runs.
        bool ok = AppendLineTo(file, Line, Reason);
        bool closed = file.Close();
        if (ok && !closed) Reason = file.LastError();
        return ok && closed;
    } catch (const std::exception& e) {
        Reason = e.what();
        return false;
    }
}

bool AppendLogLineRetrying(const std::string& FileName, const std::string& Line, std::chrono::milliseconds RetryFor,
                           std::string& Reason) {
    return Retrying(RetryFor, [&] { return AppendLogLine(FileName, Line, Reason); });
}

TDailyLog::TOutcome TDailyLog::Append(const std::string& Line, std::chrono::milliseconds RetryFor) {
    std::lock_guard<std::mutex> lock(FLock);
    TOutcome outcome;
    const TLocalTime now = LocalNow();
    if (!FHeldName.empty() && DayKey(now) != FHeldDay) {
        // Let go of the day before first: on Windows a file held open could not be
        // deleted as another month's leftover.
        FFile.Close();
        FHeldName.clear();
    }
    outcome.FileName = DailyLogFileName(now);
    const TClock::time_point start = TClock::now();
    if (FFailing && start - FFailedAt < FRetryEvery) {
        outcome.Reason = FLastReason;
        return outcome;
    }
    // After a failure, one try: the retry window was spent on the line that failed first.
    const std::chrono::milliseconds window = FFailing ? std::chrono::milliseconds(0) : RetryFor;
    try {
        outcome.Written = Retrying(window, [&] { return TryAppend(outcome.FileName, Line, outcome.Reason); });
    } catch (const std::exception& e) {
        outcome.Reason = e.what();
    }
    if (outcome.Written) {
        FHeldDay = DayKey(now);
        outcome.Recovered = FFailing;
        FFailing = false;
    } else {
        FFailing = true;
        FFailedAt = TClock::now();
        FLastReason = outcome.Reason;
    }
    return outcome;
}

void TDailyLog::SetRetryEvery(std::chrono::milliseconds Every) {
    std::lock_guard<std::mutex> lock(FLock);
    FRetryEvery = Every;
}

bool TDailyLog::TryAppend(const std::string& FileName, const std::string& Line, std::string& Reason) {
    if (!FHeldName.empty() && (FHeldName != FileName || !FFile.IsNamedBy(FileName))) {
        // Deleted or moved away since: the line goes into a file of that name, as if the
        // file had been closed after the last line.
        FFile.Close();
        FHeldName.clear();
    }
    if (FHeldName.empty()) {
        if (!FFile.Open(FileName)) {
            Reason = FFile.LastError();
            return false;
        }
        FHeldName = FileName;
    }
    if (AppendLineTo(FFile, Line, Reason)) return true;
    // Opened anew for the next try: whatever went wrong may have been the handle's.
    FFile.Close();
    FHeldName.clear();
    return false;
}

namespace {

std::atomic<bool> dailyLogConsoleEcho{false};

}  // namespace

void SetDailyLogConsoleEcho(bool On) { dailyLogConsoleEcho.store(On); }

void EchoDailyLogLine(const std::string& Line) {
    if (!dailyLogConsoleEcho.load()) return;
    std::string text = Line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
