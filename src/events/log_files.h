#pragma once
// The daily event logs: one file per day of the month, 01.log to 31.log, in the
// application directory, each reused month after month.

#include <chrono>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/local_time.h"

// Today's daily log file. A file of that name last written in another month, or in the
// same month of another year, is a leftover and is deleted first; a failed delete is
// ignored.
std::string DailyLogFileName();
// The same for the given local date, for callers that already know it.
std::string DailyLogFileName(const TLocalTime& Now);

// True for the name of a daily log within its folder: "01.log" to "31.log".
bool IsDailyLogName(const std::string& Name);

// Appends Line and CR LF to FileName, creating the file when missing. A Ctrl+Z within
// the last 128 bytes of the file cuts it at the first such byte, so the line takes its
// place. The line and its CR LF go in with one write, so no reader sees half a line. True
// when every step succeeded; false on any failure (also for an empty FileName); never
// raises.
bool AppendLogLine(const std::string& FileName, const std::string& Line);
// The same, with the system's reason for a failure in Reason.
bool AppendLogLine(const std::string& FileName, const std::string& Line, std::string& Reason);

// AppendLogLine, tried again every 100 ms for RetryFor while it fails: a log that cannot
// be opened or written for a moment (another program has it open without sharing, the
// disk is full) then still gets the line. False, with the last reason, once that time has
// passed; the caller must then keep the line some other way.
bool AppendLogLineRetrying(const std::string& FileName, const std::string& Line, std::chrono::milliseconds RetryFor,
                           std::string& Reason);

// Today's daily log as the worker writes it, one line per handled change.
//
// The file is held open from one line to the next. On Windows that is what keeps readers
// from shutting the service out: while the service holds it for writing (sharing it with
// readers only), a reader can open it only if it lets others write, so no reader who
// comes later can block an append. (One who opened the file first without write sharing
// does block it; that is the failure below.) The file is let go of when the day changes,
// before the day's name is looked at for a leftover of another month, and opened anew
// when it has been deleted, moved away or replaced meanwhile.
//
// A log that cannot be written costs one retry window, not one per line: once a line has
// failed for the whole of its retry time, the lines after it are not tried at all (the
// caller keeps them elsewhere) until, at most every RetryEvery, one is tried once, and
// writing it works.
class TDailyLog {
public:
    static constexpr std::chrono::milliseconds DefaultRetryEvery{5000};

    struct TOutcome {
        bool Written = false;
        // Written after earlier lines could not be: the log works again.
        bool Recovered = false;
        std::string FileName;  // today's log
        std::string Reason;    // why the line was not written
    };

    // Appends Line and CR LF to today's log, tried again every 100 ms for RetryFor while
    // it fails, or not tried at all while an earlier failure holds (see above).
    TOutcome Append(const std::string& Line, std::chrono::milliseconds RetryFor);
    // For tests: how long a failure holds before a line is tried again.
    void SetRetryEvery(std::chrono::milliseconds Every);

private:
    // One try on the held file, opened (again) as needed.
    bool TryAppend(const std::string& FileName, const std::string& Line, std::string& Reason);

    std::mutex FLock;  // everything below: one line at a time
    TSharedAppendFile FFile;
    std::string FHeldName;  // empty while no file is held
    int FHeldDay = 0;       // the local date the held file was opened for, as YYYYMMDD
    bool FFailing = false;
    TClock::time_point FFailedAt;  // of the last try that failed
    std::string FLastReason;
    std::chrono::milliseconds FRetryEvery = DefaultRetryEvery;
};

// In a console run the user sees each daily log line on standard output as it is written.
void SetDailyLogConsoleEcho(bool On);
// Shows Line on standard output when the echo is on.
void EchoDailyLogLine(const std::string& Line);
