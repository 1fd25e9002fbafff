// What the one inotify instance of the service carries on Linux: hundreds of watchers
// beyond the default limit of 128 instances per user, a stop that delivers every change
// taken in without waiting for the pace and does not rebuild a large tree's watches, and
// a name too long for one buffer delivered in a buffer of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "../portable/watcher_fixture.h"
#include "framework/application.h"
#include "platform/linux/unique_fd.h"
#include "platform/paths.h"
#include "test_event_log.h"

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
    EXPECT_TRUE(testutil::DriveUntil([&] { return reported() == static_cast<std::size_t>(count); }, 60s, true))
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

TEST(WatchStop, DeactivatingAWatcherOfTwoThousandSubfoldersDoesNotWalkItsTreeAgain) {
    testutil::TempDir dir("stop-tree");
    for (int i = 0; i < 2000; ++i) fs::create_directory(dir / ("sub" + std::to_string(i)));
    TRecorder seen;
    std::unique_ptr<TFileSystemWatcher> watcher;
    Control([&] { watcher = StartedWatcher(dir.Path(), seen); });
    // Watching the tree began by listing the folder; a rebuild of its watches would list
    // it again. An inotify instance of the test's own sees every listing from now on.
    TUniqueFd observer(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(inotify_add_watch(observer.Get(), dir.Path().c_str(), IN_OPEN), 0);
    auto listings = [&] {
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = read(observer.Get(), events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if ((e->mask & IN_OPEN) && e->len == 0) ++opens;  // the folder itself
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return opens;
    };
    // The test's own probe shows that a listing is seen.
    ::closedir(::opendir(dir.Path().c_str()));
    ASSERT_EQ(listings(), 1);
    Control([&] {
        watcher->SetActived(false);
        watcher.reset();
    });
    EXPECT_EQ(listings(), 0);
}

// A file so deep below the watched folder that its record alone is larger than the
// 4,096-byte buffer: delivered in a buffer of its own size, whole and in its order, for a
// name made there and for one renamed to there.
struct TDeepCase {
    const char* Label;
    bool Rename;
};
class WatchDeepNames : public testing::TestWithParam<TDeepCase> {};

TEST_P(WatchDeepNames, ARecordTooLongForOneBufferIsDeliveredInABufferOfItsOwn) {
    testutil::TempDir dir("long-name");
    // Nine folders of 250 bytes: every name below them is over 2,250 characters, 4,500
    // bytes as a record's UTF-16 name.
    std::string relative;
    for (int i = 0; i < 9; ++i) {
        relative += std::string(250, static_cast<char>('a' + i)) + "/";
        fs::create_directory(dir / relative);
    }
    testutil::TEventLogRecorder log{TEventLogCategory::ecWatching};
    TRecorder seen;
    std::unique_ptr<TFileSystemWatcher> watcher;
    Control([&] { watcher = StartedWatcher(dir.Path(), seen); });
    const std::string root = dir.Path() + "/";
    const std::string deep = root + relative + "deep.txt";
    testutil::WriteFileBytes(dir / "before.txt", "x");
    if (GetParam().Rename) {
        testutil::WriteFileBytes(dir / "short.txt", "x");
        fs::rename(dir / "short.txt", deep);
    } else {
        testutil::WriteFileBytes(deep, "x");
    }
    testutil::WriteFileBytes(dir / "after.txt", "x");
    const TSeenChange expected = GetParam().Rename ? TSeenChange{foRenamed, deep, root + "short.txt"}
                                                   : TSeenChange{foAdded, deep, root};
    EXPECT_TRUE(seen.WaitFor(expected));
    EXPECT_TRUE(seen.WaitFor({foAdded, root + "after.txt", root}));
    // In the order they happened.
    std::vector<std::string> order;
    for (const TSeenChange& c : seen.Seen()) {
        if (c == expected || c.NewName == root + "before.txt" || c.NewName == root + "after.txt") {
            if (order.empty() || order.back() != c.NewName) order.push_back(c.NewName);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{root + "before.txt", deep, root + "after.txt"}));
    Control([&] { watcher.reset(); });
    std::vector<std::string> warnings;
    for (const auto& [kind, message] : log.Entries()) {
        if (kind != TEventLogKind::elInformation) warnings.push_back(message);
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchDeepNames,
                         testing::Values(TDeepCase{"Made", false}, TDeepCase{"RenamedThere", true}),
                         [](const testing::TestParamInfo<TDeepCase>& i) { return std::string(i.param.Label); });

}  // namespace
