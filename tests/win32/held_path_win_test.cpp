// The way to a file held on Windows from the look until its program has started, or has
// ended when the delete waits for it: no folder on the way and not the file can be renamed
// or replaced meanwhile, so the program reads the file that was looked at and nothing
// outside the watched folder. Paths of any length are looked at, held and deleted.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/watcher.h"
#include "events/log_files.h"
#include "events/readiness.h"
#include "events/result_actions.h"
#include "platform/file_access.h"
#include "platform/paths.h"
#include "test_event_log.h"
#include "test_util.h"
#include "win32/test_exact_names.h"

namespace {

class WindowsHeldWay : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryA(FWatched.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((FWatched + "\\sub1").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(FOutside.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((FOutside + "\\sub1").c_str(), nullptr));
        testutil::WriteFileBytes(FWatched + "\\sub1\\x.txt", "inside");
        testutil::WriteFileBytes(FOutside + "\\sub1\\x.txt", "outside");
        FDefinition.WatcherPath = FWatched;
        FDefinition.IsDeleteSourceFile = true;
        FDefinition.ExcuteApplicationParameters = "%fullfile%";
        FSettings.ProgramTimeoutSeconds = 20;
    }
    void TearDown() override { testutil::RemoveContentsExactly(FApp.Path()); }

    std::vector<std::string> Parts(const std::string& Name) {
        std::vector<std::string> parts;
        EXPECT_TRUE(SplitBeneath(FWatched, FWatched + "\\" + Name, parts)) << Name;
        return parts;
    }
    TWatchResultClass Change(const std::string& FullName) {
        TWatchResultClass result;
        result.FDefinition = std::shared_ptr<const TVeltraneClass>(&FDefinition, [](const TVeltraneClass*) {});
        result.FFileOperation = foAdded;
        result.FNewFileName = FullName;
        result.FOldFileName = FWatched + "\\";
        return result;
    }
    std::string Recorder(int LingerMs) {
        std::string recorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
        testutil::SetRecorderBehaviour(recorder, LingerMs, 0);
        FDefinition.ExcuteApplicationPath = recorder;
        return recorder;
    }
    std::vector<std::pair<TEventLogKind, std::string>> Entries() { return FLog.Entries(); }
    static bool Rename(const std::string& From, const std::string& To) {
        return MoveFileExA(From.c_str(), To.c_str(), 0) != 0;
    }

    testutil::TempDir FApp{"veltrane-held"};
    testutil::ScopedApplicationDirectory FAppDir{FApp.Path() + "\\"};
    std::string FWatched = FApp / "in";
    std::string FOutside = FApp / "outside";
    TVeltraneClass FDefinition{nullptr};
    TChangeActionSettings FSettings;
    testutil::TEventLogRecorder FLog{TEventLogCategory::ecHandling};
};

TEST_F(WindowsHeldWay, NothingOnAHeldWayCanBeRenamedOrDeletedAndTheFileCanStillBeRead) {
    TBeneathProbe probe = ProbeBeneath(FWatched, Parts("sub1\\x.txt"));
    ASSERT_EQ(probe.Item, TBeneathItem::biFile);
    THeldPath held;
    std::string reason;
    ASSERT_EQ(HoldBeneath(FWatched, Parts("sub1\\x.txt"), probe.Identity, held, reason), THoldOutcome::hoHeld)
        << reason;
    EXPECT_TRUE(held.Holds());

    EXPECT_FALSE(Rename(FWatched + "\\sub1", FWatched + "\\sub1-away"));
    EXPECT_FALSE(Rename(FWatched + "\\sub1\\x.txt", FWatched + "\\sub1\\y.txt"));
    EXPECT_FALSE(DeleteFileA((FWatched + "\\sub1\\x.txt").c_str()));
    // A program opens it to read, and to write, as long as it lets others read.
    EXPECT_EQ(testutil::ReadFileBytes(FWatched + "\\sub1\\x.txt"), "inside");
    HANDLE writer = CreateFileA((FWatched + "\\sub1\\x.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    held.Release();
    EXPECT_FALSE(held.Holds());
    EXPECT_TRUE(Rename(FWatched + "\\sub1", FWatched + "\\sub1-away"));
}

TEST_F(WindowsHeldWay, AWayChangedAfterTheLookIsNotHeld) {
    TBeneathProbe probe = ProbeBeneath(FWatched, Parts("sub1\\x.txt"));
    ASSERT_EQ(probe.Item, TBeneathItem::biFile);
    // The folder moved away and another one, with a file of the same name, put in its place.
    ASSERT_TRUE(Rename(FWatched + "\\sub1", FWatched + "\\sub1-away"));
    ASSERT_TRUE(CreateDirectoryA((FWatched + "\\sub1").c_str(), nullptr));
    testutil::WriteFileBytes(FWatched + "\\sub1\\x.txt", "swapped");
    THeldPath held;
    std::string reason;
    EXPECT_EQ(HoldBeneath(FWatched, Parts("sub1\\x.txt"), probe.Identity, held, reason), THoldOutcome::hoBusy);
    EXPECT_FALSE(held.Holds());

    // A link in the folder's place.
    testutil::RemoveContentsExactly(FWatched + "\\sub1");
    ASSERT_TRUE(RemoveDirectoryA((FWatched + "\\sub1").c_str()));
    if (!testutil::MakeLink(FWatched + "\\sub1", FOutside + "\\sub1", true)) GTEST_SKIP() << "no links here";
    EXPECT_EQ(HoldBeneath(FWatched, Parts("sub1\\x.txt"), probe.Identity, held, reason), THoldOutcome::hoBusy);
    EXPECT_EQ(HoldBeneath(FWatched, Parts("sub1\\x.txt"), TFileIdentity(), held, reason), THoldOutcome::hoBusy);
    EXPECT_FALSE(held.Holds());
}

// The attack the hold is for: a file held open by its writer, and right after its release
// the folder it is in renamed away and a link to a folder outside put in its place.
TEST_F(WindowsHeldWay, TheProgramNeverReadsOutsideWhenTheFolderIsSwappedAfterTheWriterLetsGo) {
    const std::string recorder = Recorder(0);
    const std::string file = FWatched + "\\sub1\\x.txt";
    HANDLE writer = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    TWatchResultClass change = Change(file);
    EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coBusy);
    CloseHandle(writer);

    ASSERT_TRUE(Rename(FWatched + "\\sub1", FWatched + "\\sub1-away"));
    if (!testutil::MakeLink(FWatched + "\\sub1", FOutside + "\\sub1", true)) GTEST_SKIP() << "no links here";
    // A plain path now leads outside: a program given it would read the wrong file.
    ASSERT_EQ(testutil::ReadFileBytes(file), "outside");

    EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coNotActedOn);
    EXPECT_TRUE(testutil::ReadRecordedStarts(recorder).empty());
    EXPECT_EQ(testutil::ReadFileBytes(FOutside + "\\sub1\\x.txt"), "outside");
    auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].second.find("without passing a link"), std::string::npos) << entries[0].second;
}

// Once the look has passed, the swap is refused until the program that decides the delete
// has ended: the program reads the file that was looked at.
TEST_F(WindowsHeldWay, TheWayStaysHeldUntilTheProgramThatDecidesTheDeleteHasEnded) {
    const std::string recorder = Recorder(700);
    const std::string file = FWatched + "\\sub1\\x.txt";
    TWatchResultClass change = Change(file);
    TProcess program;
    ASSERT_EQ(HandleChange(change, FSettings, &program).Outcome, TChangeOutcome::coAwaitingProgram);

    EXPECT_FALSE(Rename(FWatched + "\\sub1", FWatched + "\\sub1-away"));
    EXPECT_FALSE(Rename(file, file + ".moved"));

    TProcessEnd end = program.WaitForEnd(std::chrono::seconds(20));
    ASSERT_EQ(end.State, TProcessEnd::psExited);
    auto starts = testutil::ReadRecordedStarts(recorder);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].ArgumentContents.size(), 1u);
    EXPECT_EQ(starts[0].ArgumentContents[0], "inside");

    EXPECT_EQ(CompleteAfterProgram(change, FSettings, end).Outcome, TChangeOutcome::coHandled);
    EXPECT_FALSE(testutil::PathExists(file));
    EXPECT_TRUE(Entries().empty()) << Entries().front().second;
    // Let go: the folder is the users' again.
    EXPECT_TRUE(Rename(FWatched + "\\sub1", FWatched + "\\sub1-away"));
}

// Without the delete nobody waits for the program, and the way is let go once it has
// started: the program may move its file, and the users their folders.
TEST_F(WindowsHeldWay, WithoutTheDeleteTheWayIsLetGoOnceTheProgramHasStarted) {
    const std::string recorder = Recorder(0);
    FDefinition.IsDeleteSourceFile = false;
    const std::string file = FWatched + "\\sub1\\x.txt";
    TWatchResultClass change = Change(file);
    EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coHandled);
    EXPECT_FALSE(change.FHeld.Holds());
    EXPECT_TRUE(Rename(FWatched + "\\sub1", FWatched + "\\sub1-away"));
    EXPECT_TRUE(testutil::WaitUntil([&] { return testutil::ReadRecordedStarts(recorder).size() == 1; }));
}

TEST_F(WindowsHeldWay, AFileAtTheEndOfAPathOfThreeHundredCharactersIsHandled) {
    const std::string recorder = Recorder(0);
    std::string deep = FWatched;
    while (deep.size() < 300) {
        deep += "\\" + std::string(50, static_cast<char>('a' + deep.size() % 26));
        ASSERT_TRUE(testutil::MakeFolderExactly(deep)) << deep;
    }
    const std::string file = deep + "\\long.txt";
    ASSERT_TRUE(testutil::MakeFileExactly(file, "far down"));

    TWatchResultClass change = Change(file);
    TChangeStep step = HandleChange(change, FSettings);
    EXPECT_EQ(step.Outcome, TChangeOutcome::coHandled) << step.Reason;

    auto starts = testutil::ReadRecordedStarts(recorder);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].Arguments.size(), 1u);
    EXPECT_EQ(starts[0].Arguments[0], file);
    EXPECT_NE(testutil::ReadFileBytes(DailyLogFileName()).find("\"" + file + "\""), std::string::npos);
    EXPECT_FALSE(testutil::ExistsExactly(file));
    EXPECT_TRUE(Entries().empty()) << Entries().front().second;
}

}  // namespace
