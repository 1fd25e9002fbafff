// What the one inotify instance of the service carries on Linux: hundreds of watchers
// beyond the default limit of 128 instances per user, a stop that delivers every change
// taken in without waiting for the pace, and a name too long for any buffer reported as
// such.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "../portable/watcher_fixture.h"
#include "framework/application.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace watchtest;
using namespace std::chrono_literals;

namespace {

// A watcher of Folder reporting to Seen, started; made in the main thread (inside Control).
std::unique_ptr<TFileSystemWatcher> StartedWatcher(const std::string& Folder, TRecorder& Seen) {
    auto watcher = std::make_unique<TFileSystemWatcher>(nullptr);
    watcher->SetWatchedDir(Folder);
    watcher->SetOnChange(Seen.Handler());
    watcher->SetActived(true);
    return watcher;
}

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(WatchScale, ThreeHundredWatchersEachReportTheirFileAndShareTheirThreads) {
    testutil::TempDir root("scale");
    const int count = 300;
    std::vector<std::unique_ptr<TFileSystemWatcher>> watchers;
    TRecorder seen;
    const std::size_t threadsBefore = ThreadsOfThisProcess();
    Control([&] {
        for (int i = 0; i < count; ++i) {
            std::string folder = root / ("w" + std::to_string(i));
            fs::create_directory(folder);
            watchers.push_back(StartedWatcher(folder, seen));
        }
    });
    // At most the change pump and the inotify reader, made on first use: a thread per
    // watcher would cost far more than the watcher itself.
    EXPECT_LE(ThreadsOfThisProcess(), threadsBefore + 2);
    for (int i = 0; i < count; ++i) testutil::WriteFileBytes(root / ("w" + std::to_string(i)) + "/file.txt", "x");
    auto reported = [&] {
        std::set<std::string> names;
        for (const TSeenChange& c : seen.Seen()) {
            if (c.Operation == foAdded) names.insert(c.NewName);
        }
        return names.size();
    };
    EXPECT_TRUE(testutil::WaitUntil([&] { return reported() == static_cast<std::size_t>(count); }, 60s, true))
        << reported() << " of " << count;
    Control([&] { watchers.clear(); });
}

TEST(WatchStop, DeliveringPendingHandsOverABurstAtOnce) {
    testutil::TempDir dir("stop-burst");
    TRecorder seen;
    std::unique_ptr<TFileSystemWatcher> watcher;
    Control([&] { watcher = StartedWatcher(dir.Path(), seen); });
    // Far more than one buffer: at the pace this would take many seconds.
    const int count = 1000;
    std::string stem(40, 's');
    bool delivered = false;
    Control([&] {
        for (int i = 0; i < count; ++i) testutil::WriteFileBytes(dir / (stem + std::to_string(i)), "");
        delivered = watcher->DeliverPending();
        watcher->SetActived(false);
        watcher.reset();
    });
    EXPECT_TRUE(delivered);
    std::set<std::string> names;
    for (const TSeenChange& c : seen.Seen()) {
        if (c.Operation == foAdded) names.insert(c.NewName);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
}

TEST(WatchNames, ANameTooLongForABufferIsReportedAsSuchNamingTheFolder) {
    testutil::TempDir dir("long-name");
    // Eleven folders of 200 characters: every name below them is over 2,200 characters.
    std::string deep = dir.Path();
    for (int i = 0; i < 11; ++i) {
        deep += "/" + std::string(200, static_cast<char>('a' + i));
        fs::create_directory(deep);
    }
    std::mutex lock;
    std::vector<std::pair<TEventLogKind, std::string>> entries;
    SetWatchEventLogWriterForTesting([&](TEventLogKind k, const std::string&, const std::string& m) {
        std::lock_guard<std::mutex> guard(lock);
        entries.emplace_back(k, m);
    });
    TRecorder seen;
    std::unique_ptr<TFileSystemWatcher> watcher;
    Control([&] { watcher = StartedWatcher(dir.Path(), seen); });
    testutil::WriteFileBytes(deep + "/too-long.txt", "x");
    testutil::WriteFileBytes(dir / "short.txt", "x");
    EXPECT_TRUE(seen.WaitFor({foAdded, dir / "short.txt", dir.Path() + "/"}));
    auto said = [&](const std::string& Words) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [kind, message] : entries) {
            if (kind == TEventLogKind::elWarning && message.find("\"" + dir.Path() + "/\"") != std::string::npos &&
                message.find(Words) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(testutil::WaitUntil([&] { return said("its name is longer than"); }, 20s, true));
    EXPECT_FALSE(said("more happened at once"));
    Control([&] { watcher.reset(); });
    SetWatchEventLogWriterForTesting(nullptr);
}

}  // namespace
