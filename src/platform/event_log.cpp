/*
 * Sends each entry either to a sink set with SetEventLogSink or to the system's log, with an
 * optional echo on standard error. The sink lives in a function-local static guarded by its own
 * mutex. WriteEventLog copies it under that lock and calls the copy after the lock is released, so
 * a sink may itself call SetEventLogSink.
 */
#include "platform/event_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<bool> consoleEcho{false};

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

TEventLogSink& Sink() {
    static TEventLogSink sink;
    return sink;
}

}  // namespace

void SetEventLogSink(TEventLogSink Sink_) {
    std::lock_guard<std::mutex> lock(SinkLock());
    Sink() = std::move(Sink_);
}

void SetEventLogConsoleEcho(bool On) { consoleEcho.store(On); }

const char* EventLogKindName(TEventLogKind Kind) {
    switch (Kind) {
        case TEventLogKind::elError: return "Error";
        case TEventLogKind::elWarning: return "Warning";
        case TEventLogKind::elInformation: return "Information";
    }
    // Reached only for a value outside the three enumerators, such as one made by a cast.
    return "Information";
}

std::uint32_t EventLogMessageId(TEventLogKind Kind, TEventLogCategory Category) {
    // The severity field of a message ID: 1 informational, 2 warning, 3 error.
    std::uint32_t severity = Kind == TEventLogKind::elError ? 3 : Kind == TEventLogKind::elWarning ? 2 : 1;
    // `<<` binds tighter than `|`. An error about ecHandling (5) gives (3 << 30) | 305 =
    // 0xC0000131.
    return severity << 30 | (100 * severity + static_cast<std::uint32_t>(Category));
}

void WriteEventLog(TEventLogKind Kind, TEventLogCategory Category, const std::string& Source,
                   const std::string& Message) {
    TEventLogSink sink;
    {
        std::lock_guard<std::mutex> lock(SinkLock());
        // The copy keeps running even if another thread replaces the sink meanwhile.
        sink = Sink();
    }
    if (sink) {
        sink(Kind, Category, Source, Message);
        // With a sink set, neither the system's log nor the console echo sees the entry.
        return;
    }
    WriteSystemEventLog(Kind, Category, Source, Message);
    if (!consoleEcho.load()) return;
    // One write per entry, so that entries of several threads do not interleave.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // The whole line is built first so that it goes out in the single fwrite.
    std::string line = std::string(EventLogKindName(Kind)) + ": " + Message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
