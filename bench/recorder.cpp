// The program the side-by-side benchmarks start once per file, whoever starts it (the
// service, an inotifywait loop, a bare loop): the same small program for all, so that
// the figures differ only by what starts it.
// Usage: bench_recorder RECORD_FOLDER LINGER_MS FILE
// It reads the monotonic clock first thing, lingers LINGER_MS (a slow program), reads it
// again and leaves one record: an empty file in RECORD_FOLDER whose name is
// "<start ns>_<end ns>_<FILE's own name>". A name alone is the record because creating
// it is one step: a reader never sees half a record, and programs that run side by side
// never write into each other's (an append shared between processes is not one step on
// Windows). The clock is the harness's own steady clock (CLOCK_MONOTONIC on Linux), so
// the harness can set these times against the moment it closed a file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_recorder RECORD_FOLDER LINGER_MS FILE\n");
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    const auto end = std::chrono::steady_clock::now();
    auto ns = [](std::chrono::steady_clock::time_point t) {
        return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    const std::string name = ns(start) + "_" + ns(end) + "_" + std::filesystem::path(argv[3]).filename().string();
    std::ofstream record(std::filesystem::path(argv[1]) / name, std::ios::binary);
    return record ? 0 : 1;
}
