/*
 * Reports this process's CPU time and its current and peak resident memory from getrusage and
 * /proc/self/statm.
 */
#include "platform/process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

double ProcessCpuSeconds() {
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // 2 s and 500000 µs give 2.5 seconds.
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::uint64_t ResidentMemoryBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    // The second field of statm counts resident pages, so 1000 pages of 4096 bytes give 4096000;
    // an unreadable file leaves zero.
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::uint64_t PeakResidentMemoryBytes() {
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}
