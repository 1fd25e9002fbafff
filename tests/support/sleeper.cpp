// Test helper: sleeps, optionally holding a file open meanwhile.
//   sleeper                 sleeps until killed
//   sleeper SECONDS         sleeps that long
//   sleeper SECONDS FILE    opens FILE for appending, creates FILE.holding, sleeps, closes
//                           FILE and removes FILE.holding
//   sleeper until FILE      sleeps until FILE exists (two minutes at most, so that a test
//                           that failed before it released the program leaves nothing behind)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "until") {
        auto latest = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (;;) {
            if (std::FILE* released = std::fopen(argv[2], "rb")) {
                std::fclose(released);
                return 0;
            }
            if (std::chrono::steady_clock::now() >= latest) return 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    long seconds = argc > 1 ? std::atol(argv[1]) : 0;
    std::FILE* held = nullptr;
    std::string marker;
    if (argc > 2) {
        held = std::fopen(argv[2], "ab");
        if (!held) return 2;
        marker = std::string(argv[2]) + ".holding";
        if (std::FILE* m = std::fopen(marker.c_str(), "wb")) std::fclose(m);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seconds <= 0 || std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (held) {
        std::fclose(held);
        std::remove(marker.c_str());
    }
    return 0;
}
