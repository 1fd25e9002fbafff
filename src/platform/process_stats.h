#pragma once
// Figures of the running process, for the benchmarks.

#include <cstdint>

// CPU time used by the whole process so far (user and system), in seconds.
double ProcessCpuSeconds();
// Resident memory of the process, in bytes.
std::uint64_t ResidentMemoryBytes();
// The most resident memory the process has had so far, in bytes.
std::uint64_t PeakResidentMemoryBytes();
