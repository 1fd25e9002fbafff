// The file system watcher on real folders: what it reports and with which names, which
// options change what it watches, and how it stops, also while a delivery is running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "framework/application.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "test_event_log.h"
#include "watcher_fixture.h"

namespace fs = std::filesystem;
using namespace watchtest;
using namespace std::chrono_literals;

namespace {

constexpr TNotifyFilters NamesSizeWrite = 27;

struct TOptions {
    bool Subtree = true;
    TNotifyFilters Filters = NamesSizeWrite;
    std::string FileFilters;
    std::shared_ptr<TChangeIntake> Intake;
    TDeliveryPace Pace = TDeliveryPace::dpSecond;
};

// Keeps every change it is given under the next number, and notes which are handed on.
class TRecordingIntake : public TChangeIntake {
public:
    std::uint64_t Keep(std::uint32_t, const std::u16string& Name, const std::u16string& NewName) override {
        std::lock_guard<std::mutex> lock(FLock);
        FKept.push_back(WideToSystem(NewName.empty() ? Name : NewName));
        return FKept.size();
    }
    void HandedOn(std::uint64_t Number) override {
        std::lock_guard<std::mutex> lock(FLock);
        FHanded.push_back(Number);
    }
    std::vector<std::string> Kept() {
        std::lock_guard<std::mutex> lock(FLock);
        return FKept;
    }
    // The names kept and not handed on, in the order they were kept.
    std::vector<std::string> Waiting() {
        std::lock_guard<std::mutex> lock(FLock);
        std::vector<std::string> waiting;
        for (std::size_t i = 0; i < FKept.size(); ++i) {
            if (std::count(FHanded.begin(), FHanded.end(), i + 1) == 0) waiting.push_back(FKept[i]);
        }
        return waiting;
    }
    // Every number handed on once, and only numbers that were given.
    bool HandedOnOnceEach() {
        std::lock_guard<std::mutex> lock(FLock);
        std::set<std::uint64_t> once(FHanded.begin(), FHanded.end());
        return once.size() == FHanded.size() && (once.empty() || (*once.begin() >= 1 && *once.rbegin() <= FKept.size()));
    }

private:
    std::mutex FLock;
    std::vector<std::string> FKept;
    std::vector<std::uint64_t> FHanded;
};

class WatcherTest : public testing::Test {
protected:
    void TearDown() override {
        if (FWatcher) Stop();
    }
    std::string D() const { return IncludeTrailingPathDelimiter(FDir.Path()); }
    std::string In(const std::string& Name) const { return D() + Name; }

    void Start(const std::string& Directory, const TOptions& Options, TRecorder& Recorder) {
        Control([&] {
            FWatcher = new TFileSystemWatcher(nullptr);
            FWatcher->SetWatchedDir(Directory);
            FWatcher->SetNotifyFilters(Options.Filters);
            FWatcher->SetOnChange(Recorder.Handler());
            FWatcher->SetFileFilters(Options.FileFilters);
            FWatcher->SetWatchSubTree(Options.Subtree);
            FWatcher->SetIntake(Options.Intake);
            FWatcher->SetDeliveryPace(Options.Pace);
            FWatcher->SetActived(true);
        });
    }
    void Stop() {
        Control([&] {
            FWatcher->SetActived(false);
            delete FWatcher;
        });
        FWatcher = nullptr;
    }

    testutil::TempDir FDir{"watch"};
    TFileSystemWatcher* FWatcher = nullptr;
    TRecorder FSeen;
};

TEST_F(WatcherTest, ReportsEachKindWithFullNamesInTheMainThread) {
    Start(FDir.Path(), {}, FSeen);
    testutil::WriteFileBytes(In("a.txt"), "one");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("a.txt"), D()}));
    testutil::WriteFileBytes(In("a.txt"), "two two");
    ASSERT_TRUE(FSeen.WaitFor({foModified, In("a.txt"), D()}));
    fs::rename(In("a.txt"), In("b.txt"));
    ASSERT_TRUE(FSeen.WaitFor({foRenamed, In("b.txt"), In("a.txt")}));
    fs::remove(In("b.txt"));
    ASSERT_TRUE(FSeen.WaitFor({foRemoved, In("b.txt"), D()}));
    EXPECT_TRUE(FSeen.AllInMainThread());
    for (TComponent* sender : FSeen.Senders()) EXPECT_EQ(sender, FWatcher);
}

// Subfolders here are made after activation: Wine's subtree watch does not see into
// subfolders that existed before it (the Linux tests cover those).
TEST_F(WatcherTest, RenameInsideASubfolderCarriesBothFullNames) {
    Start(FDir.Path(), {}, FSeen);
    std::string sub = In("sub") + PathDelimiter();
    fs::create_directory(In("sub"));
    testutil::WriteFileBytes(sub + "old.txt", "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, sub + "old.txt", D()}));
    fs::rename(sub + "old.txt", sub + "new.txt");
    EXPECT_TRUE(FSeen.WaitFor({foRenamed, sub + "new.txt", sub + "old.txt"}));
}

class SubtreeOption : public WatcherTest, public testing::WithParamInterface<bool> {};

TEST_P(SubtreeOption, DecidesWhetherSubfoldersAreReported) {
    bool subtree = GetParam();
    std::string inner = In("sub") + PathDelimiter() + "inner.txt";
    Start(FDir.Path(), {subtree, 3, ""}, FSeen);
    fs::create_directory(In("sub"));
    testutil::WriteFileBytes(inner, "x");
    testutil::WriteFileBytes(In("outer.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("outer.txt"), D()}));
    if (subtree) {
        EXPECT_TRUE(FSeen.WaitFor({foAdded, inner, D()}));
    } else {
        // The inner change came first; had it been reported, it would be here by now.
        EXPECT_FALSE(FSeen.SawName(inner));
    }
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, SubtreeOption, testing::Bool());

TEST_F(WatcherTest, NewSubfolderIsWatchedAtOnce) {
    Start(FDir.Path(), {}, FSeen);
    std::string sub = In("fresh") + PathDelimiter();
    fs::create_directory(In("fresh"));
    testutil::WriteFileBytes(sub + "made.txt", "x");
    EXPECT_TRUE(FSeen.WaitFor({foAdded, In("fresh"), D()}));
    EXPECT_TRUE(FSeen.WaitFor({foAdded, sub + "made.txt", D()}));
}

// A folder moved in is reported alone by the system; the watcher says that a folder
// arrived, after the folder's own change and whatever the extension filter says of its
// name, so that its owner can list what it brought. A file is no folder.
TEST_F(WatcherTest, AFolderMovedInIsAnnouncedAfterItsOwnChange) {
    testutil::TempDir outside("watch-outside");
    std::string staged = outside / "batch";
    fs::create_directory(staged);
    testutil::WriteFileBytes(testutil::Join(staged, "inside.pdf"), "x");
    std::mutex lock;
    std::vector<std::string> arrived;
    std::vector<size_t> seenBefore;
    Control([&] {
        FWatcher = new TFileSystemWatcher(nullptr);
        FWatcher->SetWatchedDir(FDir.Path());
        FWatcher->SetNotifyFilters(NamesSizeWrite);
        FWatcher->SetOnChange(FSeen.Handler());
        FWatcher->SetOnFolderArrived([&](TFileSystemWatcher*, const std::string& Folder) {
            std::lock_guard<std::mutex> guard(lock);
            arrived.push_back(Folder);
            seenBefore.push_back(FSeen.Seen().size());
        });
        FWatcher->SetFileFilters("*.pdf;*.txt");
        FWatcher->SetWatchSubTree(true);
        FWatcher->SetActived(true);
    });
    testutil::WriteFileBytes(In("plain.txt"), "x");
    fs::rename(staged, In("batch"));
    fs::create_directory(In("made.pdf"));
    ASSERT_TRUE(testutil::DriveUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return arrived.size() == 2;
    }, std::chrono::seconds(20), true));
    PumpFor(std::chrono::milliseconds(1500));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(arrived, (std::vector<std::string>{In("batch"), In("made.pdf")}));
    // "batch" has no extension the filter takes, so only "made.pdf" came before its announcement.
    EXPECT_TRUE(FSeen.Saw({foAdded, In("made.pdf"), D()}));
    EXPECT_FALSE(FSeen.SawName(In("batch")));
    EXPECT_TRUE(FSeen.Saw({foAdded, In("plain.txt"), D()}));
    ASSERT_EQ(seenBefore.size(), 2u);
    EXPECT_GE(seenBefore[1], 2u);
}

TEST_F(WatcherTest, MissingFolderIsWatchedOnceItExists) {
    std::string later = In("later");
    Start(later, {}, FSeen);
    fs::create_directory(later);
    // The folder is opened at the thread's next cycle; what is made before that is not
    // reported, so a new file is made until one is.
    int n = 0;
    bool seen = testutil::DriveUntil(
        [&] {
            testutil::WriteFileBytes(later + PathDelimiter() + "probe" + std::to_string(n++) + ".txt", "x");
            for (const TSeenChange& c : FSeen.Seen()) {
                if (c.Operation == foAdded) return true;
            }
            return false;
        },
        20s, true);
    ASSERT_TRUE(seen);
    EXPECT_EQ(FSeen.Seen().front().OldName, later + PathDelimiter());
}

TEST_F(WatcherTest, DirectoryChangeReopensOnTheNewFolder) {
    testutil::TempDir other("watch-other");
    std::string otherD = IncludeTrailingPathDelimiter(other.Path());
    Start(FDir.Path(), {}, FSeen);
    Control([&] { FWatcher->SetWatchedDir(other.Path()); });
    testutil::WriteFileBytes(In("old-place.txt"), "x");
    testutil::WriteFileBytes(otherD + "new-place.txt", "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, otherD + "new-place.txt", otherD}));
    EXPECT_FALSE(FSeen.SawName(In("old-place.txt")));
}

TEST_F(WatcherTest, FileFilterChangeTakesEffect) {
    Start(FDir.Path(), {true, 3, ".txt"}, FSeen);
    testutil::WriteFileBytes(In("a.bin"), "x");
    testutil::WriteFileBytes(In("a.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("a.txt"), D()}));
    EXPECT_FALSE(FSeen.SawName(In("a.bin")));
    Control([&] { FWatcher->SetFileFilters(".bin"); });
    testutil::WriteFileBytes(In("b.txt"), "x");
    testutil::WriteFileBytes(In("b.bin"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("b.bin"), D()}));
    EXPECT_FALSE(FSeen.SawName(In("b.txt")));
}

TEST_F(WatcherTest, EmptyNotifyFiltersSilenceARunningWatcher) {
    TRecorder barrier;
    TFileSystemWatcher* other = nullptr;
    Start(FDir.Path(), {}, FSeen);
    Control([&] {
        FWatcher->SetNotifyFilters(0);
        other = new TFileSystemWatcher(nullptr);
        other->SetWatchedDir(FDir.Path());
        other->SetOnChange(barrier.Handler());
        other->SetActived(true);
    });
    testutil::WriteFileBytes(In("quiet.txt"), "x");
    ASSERT_TRUE(barrier.WaitFor({foAdded, In("quiet.txt"), D()}));
    PumpFor(2500ms);  // two more cycles of the silenced watcher
    EXPECT_TRUE(FSeen.Seen().empty());
    Control([&] { delete other; });
}

TEST(WatcherProperties, StartWithTheirDefaultsAndIgnoreCaseOnlyChanges) {
    TFileSystemWatcher watcher(nullptr);
    EXPECT_FALSE(watcher.Actived());
    EXPECT_EQ(watcher.WatchedDir(), "");
    EXPECT_EQ(watcher.FileFilters(), "");
    EXPECT_TRUE(watcher.WatchSubTree());
    EXPECT_EQ(watcher.NotifyFilters(), 3);
    EXPECT_FALSE(watcher.OnChange().Assigned());
    watcher.SetWatchedDir("Some/Dir");
    watcher.SetWatchedDir("SOME/dir");
    EXPECT_EQ(watcher.WatchedDir(), "Some/Dir");
    watcher.SetFileFilters("*.TXT");
    watcher.SetFileFilters("*.txt");
    EXPECT_EQ(watcher.FileFilters(), "*.TXT");
}

TEST_F(WatcherTest, ActiveWithoutHandlerWaitsForOne) {
    Control([&] {
        FWatcher = new TFileSystemWatcher(nullptr);
        FWatcher->SetWatchedDir(FDir.Path());
        FWatcher->SetActived(true);
    });
    testutil::WriteFileBytes(In("before.txt"), "x");
    Control([&] { FWatcher->SetOnChange(FSeen.Handler()); });
    testutil::WriteFileBytes(In("after.txt"), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("after.txt"), D()}));
    EXPECT_FALSE(FSeen.SawName(In("before.txt")));
}

// A watcher made without a folder must not end up on a root that a delimiter added to
// nothing would name.
TEST_F(WatcherTest, WithoutAFolderNothingIsWatched) {
    testutil::TEventLogRecorder log{TEventLogCategory::ecWatching};
    Start("", {}, FSeen);
    ASSERT_TRUE(testutil::DriveUntil([&] { return !log.All().empty(); }, 20s, true));
    const testutil::TEventLogRecorder::TEntry entry = log.All().front();
    EXPECT_EQ(entry.Kind, TEventLogKind::elWarning);
    EXPECT_NE(entry.Message.find("Watching of \"\" is not possible: no folder is set."), std::string::npos)
        << entry.Message;
    EXPECT_FALSE(FWatcher->Watching());
    EXPECT_TRUE(FSeen.Seen().empty());
}

TEST_F(WatcherTest, HandlerThatRaisesEndsWatchingWithAnErrorEntryAndNoOtherWatcher) {
    testutil::TEventLogRecorder log{TEventLogCategory::ecWatching};
    std::atomic<int> calls{0};
    // Every watcher's cycle runs on one shared thread: a neighbour must outlive the failure.
    testutil::TempDir otherDir("neighbour");
    TRecorder otherSeen;
    TFileSystemWatcher* other = nullptr;
    Control([&] {
        other = new TFileSystemWatcher(nullptr);
        other->SetWatchedDir(otherDir.Path());
        other->SetOnChange(otherSeen.Handler());
        other->SetActived(true);
        FWatcher = new TFileSystemWatcher(nullptr);
        FWatcher->SetWatchedDir(FDir.Path());
        FWatcher->SetOnChange(TFileDealMethod([&](TComponent*, TFileOperation, const std::string&, const std::string&) {
            ++calls;
            throw std::runtime_error("handler broke");
        }));
        FWatcher->SetActived(true);
    });
    testutil::WriteFileBytes(In("a.txt"), "x");
    ASSERT_TRUE(testutil::DriveUntil([&] { return !log.All().empty(); }, 20s, true));
    const testutil::TEventLogRecorder::TEntry entry = log.All().front();
    EXPECT_EQ(entry.Kind, TEventLogKind::elError);
    EXPECT_EQ(entry.Source, ServiceNameText);
    EXPECT_NE(entry.Message.find(D()), std::string::npos) << entry.Message;
    EXPECT_NE(entry.Message.find("handler broke"), std::string::npos) << entry.Message;
    EXPECT_EQ(calls.load(), 1);
    // The thread is gone; option changes and the stop must not reach it.
    PumpFor(200ms);
    Control([&] {
        FWatcher->SetFileFilters(".txt");
        FWatcher->SetWatchSubTree(false);
    });
    testutil::WriteFileBytes(In("b.txt"), "x");
    testutil::WriteFileBytes(otherDir / "after.txt", "x");
    const std::string after = IncludeTrailingPathDelimiter(otherDir.Path()) + "after.txt";
    EXPECT_TRUE(testutil::DriveUntil(
        [&] {
            for (const TSeenChange& c : otherSeen.Seen()) {
                if (c.NewName == after) return true;
            }
            return false;
        },
        20s, true));
    EXPECT_EQ(calls.load(), 1);
    Stop();
    Control([&] { delete other; });
}

TEST_F(WatcherTest, EachChangeIsHandedOnToItsIntakeOnceDeliveredAndSoIsWhatItsFilterDropped) {
    auto intake = std::make_shared<TRecordingIntake>();
    TOptions options;
    options.Filters = 3;  // names only: one record per file
    options.FileFilters = ".txt";
    options.Intake = intake;
    Start(FDir.Path(), options, FSeen);
    for (const char* name : {"a.txt", "b.bin", "c.txt"}) testutil::WriteFileBytes(In(name), "x");
    ASSERT_TRUE(FSeen.WaitFor({foAdded, In("c.txt"), D()}));
    EXPECT_TRUE(FSeen.Saw({foAdded, In("a.txt"), D()}));
    EXPECT_EQ(intake->Kept(), (std::vector<std::string>{"a.txt", "b.bin", "c.txt"}));
    // b.bin was dropped by the filter, which counts as handed on: nothing is left kept.
    EXPECT_TRUE(testutil::DriveUntil([&] { return intake->Waiting().empty(); }, 20s, true));
    EXPECT_TRUE(intake->HandedOnOnceEach());
}

struct TPaceCase {
    const char* Label;
    TDeliveryPace Pace;
    int Files;  // at dpImmediate more than one step of the watcher delivers
};

class WatcherPace : public WatcherTest, public testing::WithParamInterface<TPaceCase> {};

// A burst of many buffers' worth reaches the handler whole, in order and each change once,
// at either pace, and every change is handed on to the intake.
TEST_P(WatcherPace, ABurstOfManyBuffersReachesTheHandlerWholeAndInOrder) {
    auto intake = std::make_shared<TRecordingIntake>();
    TOptions options;
    options.Filters = 1;  // file names only: one record per file
    options.Intake = intake;
    options.Pace = GetParam().Pace;
    Start(FDir.Path(), options, FSeen);
    std::vector<TSeenChange> expected;
    for (int i = 0; i < GetParam().Files; ++i) {
        const std::string name = In("burst-" + std::to_string(10000 + i) + ".txt");
        testutil::WriteFileBytes(name, "x");
        expected.push_back({foAdded, name, D()});
    }
    ASSERT_TRUE(FSeen.WaitFor(expected.back(), 60s));
    EXPECT_EQ(FSeen.Seen(), expected);
    EXPECT_TRUE(testutil::WaitUntil([&] { return intake->Waiting().empty(); }, 20s, true));
    EXPECT_TRUE(intake->HandedOnOnceEach());
}

INSTANTIATE_TEST_SUITE_P(Cases, WatcherPace,
                         testing::Values(TPaceCase{"Second", TDeliveryPace::dpSecond, 300},
                                         TPaceCase{"Immediate", TDeliveryPace::dpImmediate, 2000}),
                         [](const testing::TestParamInfo<TPaceCase>& i) { return std::string(i.param.Label); });

// Stopping while the main thread is inside a delivery: the stop waits for that call and
// no call starts after it.
class StopDuringDelivery : public WatcherTest, public testing::WithParamInterface<bool> {};

TEST_P(StopDuringDelivery, WaitsForTheRunningCallAndAllowsNoOther) {
    bool destroy = GetParam();
    std::atomic<int> calls{0};
    std::atomic<bool> inHandler{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> returnedDuringCall{true};
    auto intake = std::make_shared<TRecordingIntake>();
    Control([&] {
        FWatcher = new TFileSystemWatcher(nullptr);
        FWatcher->SetWatchedDir(FDir.Path());
        FWatcher->SetIntake(intake);
        FWatcher->SetOnChange(TFileDealMethod([&](TComponent*, TFileOperation, const std::string&, const std::string&) {
            ++calls;
            inHandler = true;
            while (!stopping) std::this_thread::sleep_for(5ms);
            // Time for a stop that does not wait to return while this call still runs.
            std::this_thread::sleep_for(300ms);
            returnedDuringCall = stopReturned.load();
        }));
        FWatcher->SetActived(true);
    });
    std::thread controller([&] {
        while (!inHandler) std::this_thread::sleep_for(5ms);
        stopping = true;
        if (destroy) {
            delete FWatcher;
        } else {
            FWatcher->SetActived(false);
        }
        stopReturned = true;
    });
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) testutil::WriteFileBytes(In(name), "x");
    bool stopped = testutil::DriveUntil([&] { return stopReturned.load(); }, 30s, true);
    controller.join();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(returnedDuringCall.load());
    testutil::WriteFileBytes(In("d.txt"), "x");
    PumpFor(1500ms);
    EXPECT_EQ(calls.load(), 1);
    // The change delivered before the stop is handed on; what the stop cut off stays
    // kept, and after the stop nothing more is taken in.
    EXPECT_EQ(intake->Kept(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(intake->Waiting(), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_TRUE(intake->HandedOnOnceEach());
    if (destroy) {
        FWatcher = nullptr;
    } else {
        Control([&] { delete FWatcher; });
        FWatcher = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(DeactivateOrDestroy, StopDuringDelivery, testing::Bool());

TEST_F(WatcherTest, HandlerMayDeactivateItsOwnWatcher) {
    std::atomic<int> calls{0};
    Control([&] {
        FWatcher = new TFileSystemWatcher(nullptr);
        FWatcher->SetWatchedDir(FDir.Path());
        FWatcher->SetOnChange(TFileDealMethod([&](TComponent* sender, TFileOperation, const std::string&, const std::string&) {
            ++calls;
            static_cast<TFileSystemWatcher*>(sender)->SetActived(false);
        }));
        FWatcher->SetActived(true);
    });
    for (const char* name : {"a.txt", "b.txt"}) testutil::WriteFileBytes(In(name), "x");
    ASSERT_TRUE(testutil::DriveUntil([&] { return calls.load() > 0; }, 20s, true));
    testutil::WriteFileBytes(In("c.txt"), "x");
    PumpFor(1500ms);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(FWatcher->Actived());
}

}  // namespace
