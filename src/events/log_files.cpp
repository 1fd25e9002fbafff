#include "events/log_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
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
        // Each step runs only when all before it succeeded; the close always runs.
        std::uint64_t size = 0;
        bool ok = file.Size(size);
        if (ok && size > 0) {
            std::uint64_t count = std::min(size, CtrlZWindow);
            std::string tail;
            ok = file.ReadAt(size - count, static_cast<std::size_t>(count), tail);
            std::size_t mark = ok ? tail.find(CtrlZ) : std::string::npos;
            if (mark != std::string::npos) ok = file.Truncate(size - count + mark);
        }
        if (ok) ok = file.Append(Line + "\r\n");
        if (!ok) Reason = file.LastError();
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
    const auto deadline = std::chrono::steady_clock::now() + RetryFor;
    for (;;) {
        if (AppendLogLine(FileName, Line, Reason)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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
