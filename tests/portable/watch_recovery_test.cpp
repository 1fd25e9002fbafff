// Watching that does not end silently, on real folders: a watched folder removed and made
// again, or renamed away, is said once in the event log, watched again by itself once the
// path names a folder, and nothing of the old folder is reported under the path. A burst
// of renames arrives with every pair whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "framework/application.h"
#include "platform/paths.h"
#include "watcher_fixture.h"

namespace fs = std::filesystem;
using namespace watchtest;
using namespace std::chrono_literals;

namespace {

struct TLogEntry {
    TEventLogKind Kind;
    std::string Message;
};

class RecoveryTest : public testing::Test {
protected:
    void SetUp() override {
        SetWatchEventLogWriterForTesting([this](TEventLogKind k, const std::string&, const std::string& m) {
            std::lock_guard<std::mutex> lock(FLogLock);
            FLog.push_back({k, m});
        });
        fs::create_directory(FInbox);
    }
    void TearDown() override {
        if (FWatcher) Control([&] { delete FWatcher; });
        SetWatchEventLogWriterForTesting(nullptr);
    }
    void Start(TNotifyFilters Filters = 3) {
        Control([&] {
            FWatcher = new TFileSystemWatcher(nullptr);
            FWatcher->SetWatchedDir(FInbox);
            FWatcher->SetNotifyFilters(Filters);
            FWatcher->SetOnChange(FSeen.Handler());
            FWatcher->SetOnChangesLost([this](TFileSystemWatcher* Sender) {
                EXPECT_EQ(Sender, FWatcher);
                ++FLostCalls;
            });
            FWatcher->SetActived(true);
        });
    }
    // Entries of Kind about the inbox whose text holds Words.
    int Count(TEventLogKind Kind, const std::string& Words) {
        std::lock_guard<std::mutex> lock(FLogLock);
        int n = 0;
        for (const TLogEntry& e : FLog) {
            if (e.Kind == Kind && e.Message.find("\"" + In("") + "\"") != std::string::npos &&
                e.Message.find(Words) != std::string::npos)
                ++n;
        }
        return n;
    }
    bool WaitForEntry(TEventLogKind Kind, const std::string& Words, int Count_ = 1) {
        return testutil::WaitUntil([&] { return Count(Kind, Words) >= Count_; }, 20s, true);
    }
    std::string In(const std::string& Name) const { return IncludeTrailingPathDelimiter(FInbox) + Name; }

    testutil::TempDir FDir{"recovery"};
    std::string FInbox = FDir / "inbox";
    TFileSystemWatcher* FWatcher = nullptr;
    TRecorder FSeen;
    std::atomic<int> FLostCalls{0};
    std::mutex FLogLock;
    std::vector<TLogEntry> FLog;
};

TEST_F(RecoveryTest, FolderRemovedAndMadeAgainIsWatchedAgainWithOneWarning) {
    Start();
    testutil::WriteFileBytes(In("first.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("first.txt"), In("")}));
    fs::remove_all(FInbox);
    ASSERT_TRUE(WaitForEntry(TEventLogKind::elWarning, "is not possible"));
    PumpFor(2500ms);  // further cycles that find it missing
    EXPECT_EQ(Count(TEventLogKind::elWarning, "is not possible"), 1);

    fs::create_directory(FInbox);
    ASSERT_TRUE(WaitForEntry(TEventLogKind::elInformation, "resumed"));
    testutil::WriteFileBytes(In("second.txt"), "x");
    EXPECT_TRUE(FSeen.WaitFor({foAdded, In("second.txt"), In("")}));
    // The gap may have hidden changes: the owner hears of it.
    EXPECT_GE(FLostCalls.load(), 1);

    // A second removal is a new failure, said again.
    fs::remove_all(FInbox);
    EXPECT_TRUE(WaitForEntry(TEventLogKind::elWarning, "is not possible", 2));
}

TEST_F(RecoveryTest, FolderRenamedAwayIsNotReportedUnderItsOldPath) {
    Start();
    testutil::WriteFileBytes(In("first.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("first.txt"), In("")}));
    std::string moved = FDir / "moved";
    fs::rename(FInbox, moved);
    testutil::WriteFileBytes(testutil::Join(moved, "ghost.txt"), "x");
    ASSERT_TRUE(WaitForEntry(TEventLogKind::elWarning, "is not possible"));
    testutil::WriteFileBytes(testutil::Join(moved, "ghost2.txt"), "x");

    fs::create_directory(FInbox);
    ASSERT_TRUE(WaitForEntry(TEventLogKind::elInformation, "resumed"));
    testutil::WriteFileBytes(In("fresh.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("fresh.txt"), In("")}));
    for (const TSeenChange& c : FSeen.Seen()) EXPECT_EQ(c.NewName.find("ghost"), std::string::npos) << c;
}

TEST_F(RecoveryTest, RenameBurstArrivesWithEveryPairWhole) {
    const int count = 300;
    // Names of different lengths, so that pairs fall at every place of a buffer's end.
    auto name = [](int i) { return std::string(10 + i % 37, 'r') + std::to_string(i); };
    for (int i = 0; i < count; ++i) testutil::WriteFileBytes(In(name(i) + ".a"), "");
    Start();
    for (int i = 0; i < count; ++i) fs::rename(In(name(i) + ".a"), In(name(i) + ".b"));
    auto renamed = [&] {
        std::set<std::string> whole;
        for (const TSeenChange& c : FSeen.Seen()) {
            if (c.Operation != foRenamed) continue;
            std::string stem = c.NewName.substr(0, c.NewName.size() - 2);
            if (c.NewName.substr(c.NewName.size() - 2) == ".b" && c.OldName == stem + ".a") whole.insert(c.NewName);
        }
        return whole.size();
    };
    EXPECT_TRUE(testutil::WaitUntil([&] { return renamed() == static_cast<std::size_t>(count); }, 60s, true))
        << renamed() << " of " << count;
    EXPECT_EQ(Count(TEventLogKind::elWarning, "were lost"), 0);
}

}  // namespace
