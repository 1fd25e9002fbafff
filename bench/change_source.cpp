// How the change source keeps up with a burst: 10,000 files made in a watched folder as
// fast as this machine can, then the distinct "added" changes that arrive and the time
// until the last one.
//
//   bench_change_source [FILES]
//
// Two runs: a watcher asking for name, size and write changes (the whole path, with the
// one-buffer-per-second pace of the notification thread), and the change source read
// back to back (what the source alone can carry).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "framework/application.h"
#include "framework/main_loop.h"
#include "platform/directory_change_source.h"
#include "platform/paths.h"
#include "watch/file_system_watcher.h"
#include "watch/change_records.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

std::string MakeTree(const char* Label) {
    std::string root = (fs::temp_directory_path() / ("bench-change-" + std::string(Label) + "-" +
                                                      std::to_string(Clock::now().time_since_epoch().count())))
                           .string();
    fs::remove_all(root);
    // Files go straight into the watched folder: Wine does not see into subfolders that
    // existed before its watch.
    fs::create_directories(fs::path(root) / "tree");
    return root;
}

// Makes Count files with a little content each; returns how long that took.
double MakeFiles(const std::string& Folder, int Count) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < Count; ++i) {
        std::ofstream file(IncludeTrailingPathDelimiter(Folder) + "f" + std::to_string(i), std::ios::binary);
        if (!file) {
            std::perror("open");
            std::exit(1);
        }
        file << "data";
    }
    return Seconds(Clock::now() - start);
}

void WatcherRun(int Count) {
    std::string root = MakeTree("watcher");
    std::mutex lock;
    std::unordered_set<std::string> added;
    Clock::time_point lastAdded;
    long calls = 0;
    TFileSystemWatcher* watcher = nullptr;

    std::thread control([&] {
        watcher = new TFileSystemWatcher(nullptr);
        watcher->SetWatchedDir((fs::path(root) / "tree").string());
        watcher->SetNotifyFilters(NotifyFilterBit(nfFileNameChange) | NotifyFilterBit(nfDirNameChange) |
                                  NotifyFilterBit(nfSizeChange) | NotifyFilterBit(nfWriteChange));
        watcher->SetWatchSubTree(true);
        watcher->SetOnChange(TFileDealMethod([&](TComponent*, TFileOperation op, const std::string& n, const std::string&) {
            std::lock_guard<std::mutex> guard(lock);
            ++calls;
            if (op == foAdded && added.insert(n).second) lastAdded = Clock::now();
        }));
        watcher->SetActived(true);
    });
    control.join();

    Clock::time_point start = Clock::now();
    double making = 0;
    std::thread maker([&] { making = MakeFiles((fs::path(root) / "tree").string(), Count); });
    Clock::time_point deadline = start + std::chrono::minutes(15);
    std::size_t seen = 0;
    Clock::time_point lastNews = Clock::now();
    for (;;) {
        CheckSynchronize(50);
        std::lock_guard<std::mutex> guard(lock);
        if (added.size() != seen) lastNews = Clock::now();
        seen = added.size();
        if (static_cast<int>(seen) >= Count || Clock::now() > deadline) break;
        // Nothing more is coming (a change dropped before it reached the service).
        if (Clock::now() - lastNews > std::chrono::seconds(10)) break;
    }
    maker.join();
    // Stopped from a thread of its own, as the service thread does; no delivery is running.
    std::thread stop([&] { delete watcher; });
    stop.join();

    std::printf("watcher (name, size, write; subtree): %zu of %d distinct added changes delivered\n", added.size(),
                Count);
    std::printf("  files made in %.2f s; last added change %.2f s after the first file; %ld handler calls\n",
                making, Seconds(lastAdded - start), calls);
    fs::remove_all(root);
}

void SourceRun(int Count) {
    std::string root = MakeTree("source");
    std::unique_ptr<TChangeDirectory> directory;
    if (OpenChangeDirectory((fs::path(root) / "tree").string(), directory) != TDirectoryOpenStatus::dosOpened) {
        std::fprintf(stderr, "cannot open %s\n", root.c_str());
        std::exit(1);
    }
    std::shared_ptr<TChangePort> port = CreateChangePort(directory.get(), 1);
    alignas(4) std::array<unsigned char, ChangeBufferSize> buffer{};
    std::uint32_t bytes = 0;
    TChangeReadRecord record;
    const std::uint32_t mask = NotifyChangeFileName | NotifyChangeDirName | NotifyChangeSize | NotifyChangeLastWrite;
    auto arm = [&] {
        buffer.fill(0);
        return directory->ReadChanges(buffer.data(), ChangeBufferSize, true, mask, &bytes, &record);
    };
    arm();
    Clock::time_point start = Clock::now();
    double making = 0;
    std::thread maker([&] { making = MakeFiles((fs::path(root) / "tree").string(), Count); });
    std::unordered_set<std::string> added;
    long reads = 0;
    long losses = 0;
    Clock::time_point last = start;
    // Under Wine a few changes never come: the run ends once nothing new has come for 10 s.
    Clock::time_point lastNews = Clock::now();
    while (static_cast<int>(added.size()) < Count && Clock::now() - lastNews < std::chrono::seconds(10)) {
        TChangePacket packet = port->Wait(std::chrono::milliseconds(500));
        if (!packet.Dequeued) continue;
        lastNews = Clock::now();
        ++reads;
        if (packet.Bytes == 0) ++losses;
        for (const TDecodedChange& c : DecodeChangeRecords(buffer.data(), buffer.size())) {
            if (c.FileOperation == foAdded && added.insert(c.NewName).second) last = Clock::now();
        }
        if (losses > 0 && Seconds(Clock::now() - start) > 60) break;
        arm();
    }
    maker.join();
    std::printf("source read back to back: %zu of %d distinct added changes, %ld reads, %ld losses\n", added.size(),
                Count, reads, losses);
    std::printf("  files made in %.2f s; last added change %.3f s after the first file\n", making,
                Seconds(last - start));
    directory.reset();
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    InitApplication();
    int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    SourceRun(count);
    WatcherRun(count);
    return 0;
}
