// Benchmark of the readiness wait: how soon after the holder of a file lets it go the
// wait returns. A thread holds the file open for HOLD_MS, stamps the moment and closes
// it (HOLD_MS plus 0..49 ms, spread over the poll period); the wait polls meanwhile as the worker does. Prints the delay per round's
// minimum, median, mean and maximum, in milliseconds.
// Usage: bench_readiness_release [ROUNDS=20] [HOLD_MS=300]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/application.h"
#include "readiness_wait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    InitApplication();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int holdMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;

    const fs::path folder =
        fs::temp_directory_path() / ("bench-readiness-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    const std::string file = (folder / "held.dat").string();

    std::vector<double> delays;
    int notReady = 0;
    for (int round = 0; round < rounds; ++round) {
        std::FILE* held = std::fopen(file.c_str(), "ab");
        if (!held) {
            std::fprintf(stderr, "cannot open %s\n", file.c_str());
            return 1;
        }
        std::fputs("data", held);
        Clock::time_point released;
        std::thread holder([&] {
            // The hold varies by a few ms per round so the release falls at every phase of the poll.
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs + (round * 13) % 50));
            released = Clock::now();
            std::fclose(held);
        });
        bool ready = testutil::WaitForFileReady(file, 60);
        Clock::time_point returned = Clock::now();
        holder.join();
        if (!ready) {
            ++notReady;
            continue;
        }
        delays.push_back(std::chrono::duration<double, std::milli>(returned - released).count());
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (delays.empty()) {
        std::printf("readiness_release: the file never became ready\n");
        return 1;
    }
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (double d : delays) sum += d;
    std::printf("readiness_release: %zu rounds, hold %d ms, delay after release ms: min %.1f median %.1f mean %.1f "
                "max %.1f (not ready: %d)\n",
                delays.size(), holdMs, delays.front(), delays[delays.size() / 2], sum / delays.size(), delays.back(),
                notReady);
    return 0;
}
