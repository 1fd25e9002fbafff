#pragma once
// The daily event logs: one file per day of the month, 01.log to 31.log, in the
// application directory, each reused month after month.

#include <chrono>
#include <string>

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

// In a console run the user sees each daily log line on standard output as it is written.
void SetDailyLogConsoleEcho(bool On);
// Shows Line on standard output when the echo is on.
void EchoDailyLogLine(const std::string& Line);
