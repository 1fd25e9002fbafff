// What watching costs under load, without the worker:
//   bench_watch_load watchers COUNT   COUNT watchers, one file dropped into each folder:
//                                     how many report it, and the resident memory;
//   bench_watch_load churn SECONDS    one watcher (name, size and write changes) while
//                                     files are made, written and deleted as fast as this
//                                     machine can for SECONDS: the peak resident memory,
//                                     and what was delivered and what was lost meanwhile.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/application.h"
#include "framework/main_loop.h"
#include "platform/event_log.h"
#include "platform/paths.h"
#include "platform/process_stats.h"
#include "watch/file_system_watcher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a steady-clock duration into fractional seconds for the printed figures.
double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }
// Divides by 1048576 (2^20), so 3145728 bytes print as 3.0 MiB.
double MiB(std::uint64_t Bytes) { return static_cast<double>(Bytes) / 1048576.0; }

// The clock count in the name gives each run its own folder under the temp directory; the caller
// removes it when done.
std::string FreshRoot(const char* Label) {
    fs::path root = fs::temp_directory_path() /
                    (std::string("veltrane-") + Label + "-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(root);
    return root.string();
}

// Runs Work on a control thread (as the service thread is) while this thread runs the
// deliveries, until Work returns.
void Control(const std::function<void()>& Work) {
    std::atomic<bool> done{false};
    std::thread control([&] {
        Work();
        done = true;
    });
    while (!done) CheckSynchronize(20);
    control.join();
}

// Sets up Count watchers, writes one file into each folder, then waits up to 60 s for the reports;
// returns 0 only when all Count were reported.
int Watchers(int Count) {
    std::string root = FreshRoot("watchers");
    std::uint64_t before = ResidentMemoryBytes();
    std::vector<std::unique_ptr<TFileSystemWatcher>> watchers;
    // Guards reported, which the callbacks fill and the wait loop below reads.
    std::mutex lock;
    std::set<std::string> reported;
    Control([&] {
        for (int i = 0; i < Count; ++i) {
            std::string folder = IncludeTrailingPathDelimiter(root) + "w" + std::to_string(i);
            fs::create_directory(folder);
            auto watcher = std::make_unique<TFileSystemWatcher>(nullptr);
            watcher->SetWatchedDir(folder);
            watcher->SetOnChange(TFileDealMethod([&](TComponent*, TFileOperation op, const std::string& n,
                                                     const std::string&) {
                std::lock_guard<std::mutex> guard(lock);
                // Only additions count, and the set keeps each name once, so a name reported twice
                // does not inflate the total.
                if (op == foAdded) reported.insert(n);
            }));
            watcher->SetActived(true);
            watchers.push_back(std::move(watcher));
        }
    });
    // Taken after every watcher is active and before any file is written, so it shows the cost of
    // watching alone.
    std::uint64_t watching = ResidentMemoryBytes();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < Count; ++i) {
        std::ofstream(IncludeTrailingPathDelimiter(root) + "w" + std::to_string(i) + PathDelimiter() + "file.txt") << i;
    }
    Clock::time_point deadline = start + std::chrono::seconds(60);
    std::size_t n = 0;
    // last moves only when reported grows, so the printed time is that of the last new report, not
    // of the loop's end.
    Clock::time_point last = start;
    while (Clock::now() < deadline) {
        // Deliveries run before the lock is taken, so a callback running here can take the lock
        // itself; the guard is released at the end of each pass.
        CheckSynchronize(20);
        std::lock_guard<std::mutex> guard(lock);
        if (reported.size() != n) last = Clock::now();
        n = reported.size();
        if (n == static_cast<std::size_t>(Count)) break;
    }
    std::printf("watchers: %d watchers, %zu reporting their file (the last after %.2f s); resident %.1f MiB "
                "(%.1f MiB before the watchers)\n",
                Count, n, Seconds(last - start), MiB(watching), MiB(before));
    // Destroyed on a control thread while this thread keeps delivering, the same way they were
    // created.
    Control([&] { watchers.clear(); });
    std::error_code ec;
    fs::remove_all(root, ec);
    return n == static_cast<std::size_t>(Count) ? 0 : 1;
}

// One watcher on root while a second thread writes and deletes files nonstop; this thread delivers
// and samples resident memory until the time is up.
int Churn(int DurationSeconds) {
    std::string root = FreshRoot("churn");
    std::atomic<long> warnings{0};
    // The sink captures the local warnings counter, which is why it is reset to nullptr before
    // this function returns.
    SetEventLogSink([&](TEventLogKind Kind, TEventLogCategory Category, const std::string&, const std::string&) {
        if (Kind == TEventLogKind::elWarning && Category == TEventLogCategory::ecWatching) ++warnings;
    });
    std::atomic<long> calls{0};
    std::atomic<long> lost{0};
    TFileSystemWatcher* watcher = nullptr;
    Control([&] {
        watcher = new TFileSystemWatcher(nullptr);
        watcher->SetWatchedDir(root);
        watcher->SetNotifyFilters(NotifyFilterBit(nfFileNameChange) | NotifyFilterBit(nfDirNameChange) |
                                  NotifyFilterBit(nfSizeChange) | NotifyFilterBit(nfWriteChange));
        watcher->SetOnChange(TFileDealMethod(
            [&](TComponent*, TFileOperation, const std::string&, const std::string&) { ++calls; }));
        watcher->SetOnChangesLost([&](TFileSystemWatcher*) { ++lost; });
        watcher->SetActived(true);
    });
    std::uint64_t before = ResidentMemoryBytes();
    std::uint64_t peak = before;
    std::atomic<bool> stop{false};
    // Written only by the churner and read after the join, which orders the two.
    long operations = 0;
    std::thread churner([&] {
        std::string folder = IncludeTrailingPathDelimiter(root);
        for (long i = 0; !stop; ++i) {
            // Cycles through 64 names: i = 130 gives churn2.tmp.
            std::string name = folder + "churn" + std::to_string(i % 64) + ".tmp";
            std::ofstream(name) << "data";
            std::error_code ec;
            fs::remove(name, ec);
            ++operations;
        }
    });
    Clock::time_point end = Clock::now() + std::chrono::seconds(DurationSeconds);
    while (Clock::now() < end) {
        // Each pass delivers for up to 100 ms, then samples memory, so peak is only as fine as
        // these samples.
        CheckSynchronize(100);
        std::uint64_t now = ResidentMemoryBytes();
        if (now > peak) peak = now;
    }
    stop = true;
    churner.join();
    // The counts are read before the watcher is deleted, so later deliveries are left out.
    std::printf("churn: %d s, %ld files made and deleted; peak resident %.1f MiB (%.1f MiB before); %ld changes "
                "delivered meanwhile, %ld loss warnings, %ld loss calls\n",
                DurationSeconds, operations, MiB(peak), MiB(before), calls.load(), warnings.load(), lost.load());
    Control([&] { delete watcher; });
    SetEventLogSink(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

}  // namespace

// A missing, zero or negative second argument falls back to 1000 watchers or 20 seconds; an
// unknown mode prints the usage and returns 2.
int main(int argc, char** argv) {
    InitApplication();
    std::string what = argc > 1 ? argv[1] : "";
    int value = argc > 2 ? std::atoi(argv[2]) : 0;
    if (what == "watchers") return Watchers(value > 0 ? value : 1000);
    if (what == "churn") return Churn(value > 0 ? value : 20);
    std::fprintf(stderr, "usage: bench_watch_load watchers COUNT | churn SECONDS\n");
    return 2;
}
