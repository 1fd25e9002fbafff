// The result worker: arrival order, the fixed order of actions, busy files set aside while
// the others go on, each file's own order, the journal, the bounded stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <tuple>

#include "config/watcher.h"
#include "events/log_files.h"
#include "events/journal.h"
#include "events/result_worker.h"
#include "framework/application.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "test_event_log.h"
#include "test_util.h"

namespace {

using testutil::Join;
using testutil::WaitUntil;

class ResultWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        FDefinition = std::make_shared<TVeltraneClass>(nullptr);
        FDefinition->WatcherPath = FApp.Path();
        FRecorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
    }
    void TearDown() override {
        // A test that failed while the recorder's runs were held must not wait for them.
        testutil::ReleaseRecorderRuns(FRecorder);
        FWorker.reset();
    }

    std::string NewFile(const std::string& name) {
        std::string path = FApp / name;
        testutil::WriteFileBytes(path, "x");
        return path;
    }
    // The log's lines with the time stamp cut off before the event word.
    std::vector<std::string> LogEvents() {
        std::string bytes = testutil::ReadFileBytes(DailyLogFileName());
        std::vector<std::string> events;
        size_t start = 0;
        for (size_t p; (p = bytes.find("\r\n", start)) != std::string::npos; start = p + 2) {
            std::string line = bytes.substr(start, p - start);
            size_t q = line.find(" \"");
            size_t word = line.rfind(' ', q == std::string::npos ? 0 : q - 1);
            events.push_back(word == std::string::npos ? line : line.substr(word + 1));
        }
        return events;
    }
    void StartWorker(unsigned busyLimitSeconds = TWatchResultThread::DefaultBusyLimitSeconds, bool journal = false) {
        std::unique_ptr<TQueueJournal> j;
        if (journal) {
            j = std::make_unique<TQueueJournal>(JournalPath());
            std::vector<std::string> warnings;
            EXPECT_TRUE(j->Open(warnings).empty());
        }
        FWorker = std::make_unique<TWatchResultThread>(std::move(j));
        FWorker->SetBusyLimitSeconds(busyLimitSeconds);
    }
    // A worker with program slots, at Pace, whose journal takes back what an earlier
    // worker of the test left in it.
    void StartSlotWorker(unsigned Slots, TDeliveryPace Pace) {
        auto journal = std::make_unique<TQueueJournal>(JournalPath());
        std::vector<std::string> warnings;
        std::vector<TJournalEntry> left = journal->Open(warnings);
        FWorker = std::make_unique<TWatchResultThread>(std::move(journal));
        FWorker->SetDeliveryPace(Pace);
        FWorker->SetProgramSlots(Slots);
        for (const TJournalEntry& entry : left) FWorker->RequeueJournaled(FDefinition, 0, entry);
    }
    void Add(TFileOperation operation, const std::string& file, const std::string& old = std::string()) {
        FWorker->AddResult(FDefinition, 0, operation, file, old.empty() ? IncludeTrailingPathDelimiter(FApp.Path()) : old);
    }
    std::string JournalPath() const { return FApp / "queue.journal"; }
    // The names the journal file still holds as unfinished, in order.
    std::vector<std::string> Journaled() {
        std::vector<std::string> names;
        for (const auto& e : DecodeJournal(testutil::ReadFileBytes(JournalPath())).Pending) names.push_back(e.NewFileName);
        return names;
    }

    testutil::TempDir FApp{"veltrane-worker"};
    testutil::TempDir FSignals{"veltrane-signals"};
    testutil::ScopedApplicationDirectory FAppDir{FApp.Path()};
    std::string FRecorder;
    std::shared_ptr<TVeltraneClass> FDefinition;
    std::unique_ptr<TWatchResultThread> FWorker;
};

TEST_F(ResultWorkerTest, HandlesResultsInArrivalOrderWithEveryAction) {
    FDefinition->ExcuteApplicationPath = FRecorder;
    FDefinition->ExcuteApplicationParameters = "%event% %file%";
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) files.push_back(NewFile("f" + std::to_string(i) + ".txt"));
    FWorker->AddResult(FDefinition, 0, foAdded, files[0], FApp.Path());
    FWorker->AddResult(FDefinition, 0, foModified, files[1], FApp.Path());
    FWorker->AddResult(FDefinition, 0, foRenamed, files[2], files[0] + ".old");
    std::filesystem::remove(files[3]);
    FWorker->AddResult(FDefinition, 0, foRemoved, files[3], FApp.Path());
    FWorker->AddResult(FDefinition, 0, foAdded, files[4], FApp.Path());
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0 && LogEvents().size() == 5; }));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{
                               "Added \"" + files[0] + "\"",
                               "Modified \"" + files[1] + "\"",
                               "Renamed \"" + files[0] + ".old\" -> \"" + files[2] + "\"",
                               "Removed \"" + files[3] + "\"",
                               "Added \"" + files[4] + "\"",
                           }));
    // The program is started before the line is written, for every result, removed ones too.
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadRecordedStarts(FRecorder).size() == 5; }));
    std::vector<std::string> seen;
    for (const auto& start : testutil::ReadRecordedStarts(FRecorder)) {
        ASSERT_EQ(start.Arguments.size(), 2u);
        seen.push_back(start.Arguments[0] + " " + start.Arguments[1]);
    }
    std::sort(seen.begin(), seen.end());  // the programs run on their own, so they may record in any order
    EXPECT_EQ(seen, (std::vector<std::string>{"Added f0.txt", "Added f4.txt", "Modified f1.txt", "Removed f3.txt",
                                              "Renamed f2.txt"}));
    for (const std::string& f : files) EXPECT_FALSE(testutil::PathExists(f)) << f;
}

TEST_F(ResultWorkerTest, ProgramPathOfBlanksAndControlsStartsNothingButLogsAndDeletes) {
    FDefinition->ExcuteApplicationPath = " \t\r\n ";
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    std::string file = NewFile("a.txt");
    FWorker->AddResult(FDefinition, 0, foAdded, file, FApp.Path());
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return !testutil::PathExists(file); }));
}

TEST_F(ResultWorkerTest, BusyFileIsSetAsideWhileTwentyFreeOnesAreHandled) {
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    std::string busy = NewFile("busy.txt");
    auto holder = std::make_unique<std::ofstream>(busy, std::ios::app);  // held open by this process
    ASSERT_TRUE(holder->is_open());
    Add(foAdded, busy);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        std::string f = NewFile("free" + std::to_string(i) + ".txt");
        Add(foAdded, f);
        expected.push_back("Added \"" + f + "\"");
    }
    // All twenty while the first is still held, in their order.
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 20; }));
    EXPECT_EQ(LogEvents(), expected);
    EXPECT_TRUE(testutil::PathExists(busy));
    // The twentieth is logged before it leaves the queue: waited for, the busy one stays.
    EXPECT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 1u; })) << FWorker->QueuedCount();
    // Released, it is handled in full within a few of its 50 ms tests.
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 21; }));
    EXPECT_EQ(LogEvents().back(), "Added \"" + busy + "\"");
    EXPECT_TRUE(WaitUntil([&] { return !testutil::PathExists(busy); }));
}

TEST_F(ResultWorkerTest, LaterChangesOfABusyFileKeepTheirPlaceBehindIt) {
    FDefinition->FileOperationsFilters = 0x0F;
    StartWorker();
    std::string busy = NewFile("busy.txt");
    std::string moved = FApp / "moved.txt";
    std::string other = NewFile("other.txt");
    auto holder = std::make_unique<std::ofstream>(busy, std::ios::app);
    Add(foAdded, busy);
    Add(foModified, busy);
    // A rename away from the busy name is a change of that file too.
    Add(foRenamed, moved, busy);
    Add(foAdded, other);
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    EXPECT_EQ(LogEvents()[0], "Added \"" + other + "\"");
    EXPECT_EQ(FWorker->QueuedCount(), 3u);
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 4; }));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{
                               "Added \"" + other + "\"",
                               "Added \"" + busy + "\"",
                               "Modified \"" + busy + "\"",
                               "Renamed \"" + busy + "\" -> \"" + moved + "\"",
                           }));
}

TEST_F(ResultWorkerTest, FileBusyForTheWholeLimitIsGivenUpWithNoAction) {
    FDefinition->IsDeleteSourceFile = true;
    FDefinition->ExcuteApplicationPath = FRecorder;
    StartWorker(1, true);
    std::string busy = NewFile("busy.txt");
    std::string free = NewFile("free.txt");
    std::ofstream holder(busy, std::ios::app);  // held open by this process the whole time
    ASSERT_TRUE(holder.is_open());
    Add(foAdded, busy);
    Add(foAdded, free);
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    EXPECT_EQ(LogEvents()[0], "Added \"" + free + "\"");
    // After the limit the busy result is dropped: no line, no program, no delete, and it
    // leaves the journal, so no restart brings it back.
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    EXPECT_EQ(LogEvents().size(), 1u);
    EXPECT_TRUE(testutil::PathExists(busy));
    EXPECT_EQ(testutil::ReadRecordedStarts(FRecorder).size(), 1u);
    EXPECT_EQ(FWorker->Journal()->PendingCount(), 0u);
    EXPECT_TRUE(Journaled().empty());
}

TEST_F(ResultWorkerTest, EveryQueuedResultIsJournaledUntilHandled) {
    StartWorker(TWatchResultThread::DefaultBusyLimitSeconds, true);
    std::string busy = NewFile("busy.txt");
    auto holder = std::make_unique<std::ofstream>(busy, std::ios::app);
    Add(foAdded, busy);
    std::string a = NewFile("a.txt");
    Add(foAdded, a);
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    // The handled one is marked done; the busy one is still there.
    EXPECT_EQ(Journaled(), std::vector<std::string>{busy});
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 2; }));
    // Nothing pending: the journal is back to its header.
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    EXPECT_EQ(testutil::ReadFileBytes(JournalPath()), std::string(JournalHeader));
}

TEST_F(ResultWorkerTest, ACatchUpAndAWatcherReportOfOneNewFileQueueItOnce) {
    StartWorker();
    std::string busy = NewFile("busy.txt");
    auto holder = std::make_unique<std::ofstream>(busy, std::ios::app);  // keeps the results queued
    std::string a = NewFile("a.txt");
    Add(foAdded, busy);
    // The catch-up skips what is queued already, and the watcher's later report of a file
    // the catch-up queued is not queued again.
    EXPECT_EQ(FWorker->AddCatchUpResults(FDefinition, 0, {{busy}, {a}}), 1u);
    Add(foAdded, a);
    EXPECT_EQ(FWorker->QueuedCount(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{"Added \"" + a + "\"", "Added \"" + busy + "\""}));
}

// A definition of the same folder whose program, which the delete waits for, takes a
// few seconds and then ends with status 0.
std::shared_ptr<TVeltraneClass> SlowProgramDefinition(const std::string& Folder, const std::string& Seconds) {
    auto slow = std::make_shared<TVeltraneClass>(nullptr);
    slow->WatcherPath = Folder;
    slow->ExcuteApplicationPath = testutil::HelperProgram("sleeper");
    slow->ExcuteApplicationParameters = Seconds;
    slow->IsDeleteSourceFile = true;
    return slow;
}

// A deleting entry whose program runs until the test releases it (Release made).
class TReleasedProgram {
public:
    TReleasedProgram(const std::string& Folder, const std::string& SignalFolder)
        : FFolder(Folder), FRelease(Join(SignalFolder, "release.signal")) {}
    ~TReleasedProgram() { Release(); }
    // A new definition object each time, as a reload makes.
    std::shared_ptr<TVeltraneClass> Definition() const {
        return SlowProgramDefinition(FFolder, "until \"" + FRelease + "\"");
    }
    void Release() {
        if (!testutil::PathExists(FRelease)) testutil::WriteFileBytes(FRelease, "");
    }

private:
    std::string FFolder;
    std::string FRelease;
};

TEST_F(ResultWorkerTest, AProgramTheDeleteAwaitsHoldsUpOnlyTheLaterChangesOfItsFile) {
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    std::string slow = NewFile("slow.txt");
    TReleasedProgram program(FApp.Path(), FSignals.Path());
    FWorker->AddResult(program.Definition(), 0, foAdded, slow, FApp.Path());
    Add(foModified, slow);
    std::vector<std::string> quick;
    std::vector<std::string> expected = {"Added \"" + slow + "\""};
    for (int i = 0; i < 5; ++i) {
        quick.push_back(NewFile("quick" + std::to_string(i) + ".txt"));
        Add(foAdded, quick.back());
        expected.push_back("Added \"" + quick.back() + "\"");
    }
    // The other files are handled in full while the program still runs; the later change
    // of its own file waits behind it.
    // (A change is finished a moment after its file is deleted.)
    ASSERT_TRUE(WaitUntil([&] {
        return std::none_of(quick.begin(), quick.end(), [](const std::string& f) { return testutil::PathExists(f); }) &&
               FWorker->QueuedCount() == 2;
    }));
    EXPECT_TRUE(testutil::PathExists(slow));
    EXPECT_EQ(LogEvents(), expected);
    // Its good end lets the delete go on, and then the later change.
    program.Release();
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == expected.size() + 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(testutil::PathExists(slow));
    EXPECT_EQ(LogEvents().back(), "Modified \"" + slow + "\"");
}

// A reload makes new definition objects for the same entries: a catch-up under the new
// one queues nothing that the old one still has queued, set aside or waiting on its
// program, and nothing that is gone by the time its turn comes.
TEST_F(ResultWorkerTest, ACatchUpUnderAReloadedDefinitionQueuesNothingTwice) {
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    TReleasedProgram program(FApp.Path(), FSignals.Path());
    auto before = program.Definition();
    std::string running = NewFile("running.txt");
    FWorker->AddResult(before, 0, foAdded, running, FApp.Path());
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));  // its program runs
    std::string busy = NewFile("busy.txt");
    auto holder = std::make_unique<std::ofstream>(busy, std::ios::app);
    FWorker->AddResult(before, 0, foAdded, busy, FApp.Path());

    auto reloaded = program.Definition();
    std::string fresh = NewFile("fresh.txt");
    EXPECT_EQ(FWorker->AddCatchUpResults(reloaded, 0, {{running}, {busy}, {fresh}}), 1u);
    // Another entry (another position) of the same folder has changes of its own.
    EXPECT_EQ(FWorker->AddCatchUpResults(reloaded, 1, {{running}}), 1u);
    holder.reset();
    program.Release();
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }, std::chrono::seconds(60)));
    std::vector<std::string> events = LogEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Added \"" + running + "\""), 1) << "gone when its turn came";
    EXPECT_EQ(std::count(events.begin(), events.end(), "Added \"" + busy + "\""), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "Added \"" + fresh + "\""), 1);
}

// A watcher hands its changes on up to a few seconds late: its report of a file that a
// catch-up or sweep has already handled and deleted is no new file, while a new file
// written under the name since is.
TEST_F(ResultWorkerTest, AWatchersLateReportOfAFileACatchUpHandledIsNotQueued) {
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    std::string early = NewFile("early.txt");
    ASSERT_EQ(FWorker->AddCatchUpResults(FDefinition, 0, {{early}}), 1u);
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0 && !testutil::PathExists(early); }));
    Add(foAdded, early);
    EXPECT_EQ(FWorker->QueuedCount(), 0u);
    NewFile("early.txt");
    Add(foAdded, early);
    EXPECT_EQ(FWorker->QueuedCount(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{"Added \"" + early + "\"", "Added \"" + early + "\""}));
}

// Once a catch-up's change has found its file, a watcher's report of a new file under the
// same name is a change of its own, not a repeat.
TEST_F(ResultWorkerTest, AReportAfterTheCatchUpsChangeFoundItsFileIsQueued) {
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    TReleasedProgram program(FApp.Path(), FSignals.Path());
    auto slow = program.Definition();
    std::string name = NewFile("report.csv");
    ASSERT_EQ(FWorker->AddCatchUpResults(slow, 0, {{name}}), 1u);
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));  // its program runs
    // Windows holds the way to the file while that program runs, so no new file can take
    // its name before it ends; the report of a change to it is queued all the same.
    std::error_code held;
    const bool replaced = std::filesystem::remove(name, held);
    if (replaced) testutil::WriteFileBytes(name, "second");
    FWorker->AddResult(slow, 0, foAdded, name, FApp.Path());
    EXPECT_EQ(FWorker->QueuedCount(), 2u);
    program.Release();
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }, std::chrono::seconds(60)));
    // The new file is handled and deleted in its turn; the report of the file the
    // catch-up handled finds it gone, and nothing is done for it a second time.
    EXPECT_EQ(LogEvents().size(), replaced ? 2u : 1u);
    EXPECT_FALSE(testutil::PathExists(name));
}

// A watcher's report that comes while a catch-up's change of the same file is in hand
// (a sweep in the middle of a burst the watcher hands on a buffer a second): once that
// change has handled and deleted the file, the report finds it gone and is not acted on,
// so the program is not started a second time for a file that is no longer there.
TEST_F(ResultWorkerTest, AReportThatComesWhileACatchUpHandlesItsFileIsNotActedOnOnceTheFileIsGone) {
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    TReleasedProgram program(FApp.Path(), FSignals.Path());
    auto slow = program.Definition();
    std::string name = NewFile("swept.txt");
    ASSERT_EQ(FWorker->AddCatchUpResults(slow, 0, {{name}}), 1u);
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));  // its program runs
    FWorker->AddResult(slow, 0, foAdded, name, FApp.Path());
    program.Release();
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(LogEvents(), std::vector<std::string>{"Added \"" + name + "\""});
    EXPECT_FALSE(testutil::PathExists(name));
    // A watcher's report of a file that is gone, with no catch-up about it, is still acted
    // on: a file removed before its turn has its line and its program.
    std::string other = Join(FApp.Path(), "vanished.txt");
    Add(foAdded, other);
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(LogEvents().size(), 2u);
}

// What the service's status shows of the worker: changes waiting for their turn, busy
// files set aside, deletes waiting for their program, and when one was last finished.
TEST_F(ResultWorkerTest, CountsTellWaitingSetAsideAndAwaitedChangesApart) {
    using TCounts = TWatchResultThread::TCounts;
    const auto counts = [this] {
        TCounts c = FWorker->Counts();
        return std::vector<std::size_t>{c.Queued, c.SetAside, c.AwaitingPrograms};
    };
    StartWorker();
    EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_FALSE(FWorker->Counts().AnyFinished);

    std::string busy = NewFile("busy.txt");
    auto holder = std::make_unique<std::ofstream>(busy, std::ios::app);
    ASSERT_TRUE(holder->is_open());
    Add(foAdded, busy);
    Add(foModified, busy);  // waits behind the busy one: still waiting for its turn
    ASSERT_TRUE(WaitUntil([&] { return counts() == std::vector<std::size_t>{1, 1, 0}; })) << counts()[0];
    EXPECT_FALSE(FWorker->Counts().AnyFinished);

    std::string slow = NewFile("slow.txt");
    TReleasedProgram program(FApp.Path(), FSignals.Path());
    FWorker->AddResult(program.Definition(), 0, foAdded, slow, FApp.Path());
    ASSERT_TRUE(WaitUntil([&] { return counts() == std::vector<std::size_t>{1, 1, 1}; }));
    // Its log line is written before the wait: finished with it is not yet.
    EXPECT_FALSE(FWorker->Counts().AnyFinished);

    const TLocalTime before = LocalNow();
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return counts()[0] == 0 && counts()[1] == 0; }));
    const TCounts released = FWorker->Counts();
    EXPECT_TRUE(released.AnyFinished);
    EXPECT_GE(std::tie(released.LastFinished.Year, released.LastFinished.Month, released.LastFinished.Day,
                       released.LastFinished.Hour, released.LastFinished.Minute, released.LastFinished.Second),
              std::tie(before.Year, before.Month, before.Day, before.Hour, before.Minute, before.Second));
    program.Release();
    ASSERT_TRUE(WaitUntil([&] { return counts() == std::vector<std::size_t>{0, 0, 0}; }, std::chrono::seconds(60)));
    EXPECT_FALSE(testutil::PathExists(slow));
}

TEST_F(ResultWorkerTest, StopWaitsForAProgramTheDeleteAwaitsThenDeletes) {
    StartWorker(TWatchResultThread::DefaultBusyLimitSeconds, true);
    std::string slow = NewFile("slow.txt");
    FWorker->AddResult(SlowProgramDefinition(FApp.Path(), "1"), 0, foAdded, slow, FApp.Path());
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    FWorker.reset();  // asks the worker to end and waits for it
    EXPECT_FALSE(testutil::PathExists(slow));
    EXPECT_TRUE(Journaled().empty());
}

TEST_F(ResultWorkerTest, StopHandlesEveryQueuedResultFirst) {
    StartWorker();
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        std::string f = NewFile("q" + std::to_string(i) + ".txt");
        FWorker->AddResult(FDefinition, 0, foAdded, f, FApp.Path());
        expected.push_back("Added \"" + f + "\"");
    }
    FWorker.reset();  // asks the worker to end and waits for it
    EXPECT_EQ(LogEvents(), expected);
}

TEST_F(ResultWorkerTest, StopDoesNotWaitForABusyFileWhichStaysInTheJournal) {
    StartWorker(TWatchResultThread::DefaultBusyLimitSeconds, true);
    std::string busy = NewFile("busy.txt");
    std::ofstream holder(busy, std::ios::app);  // held until the test ends
    Add(foAdded, busy);
    std::string free = NewFile("free.txt");
    Add(foAdded, free);
    FWorker.reset();  // returns although the file is still held
    EXPECT_EQ(LogEvents(), std::vector<std::string>{"Added \"" + free + "\""});
    EXPECT_EQ(Journaled(), std::vector<std::string>{busy});
}

TEST_F(ResultWorkerTest, WhatTheStopsTimeLeftIsJournaledNotLost) {
    StartWorker(TWatchResultThread::DefaultBusyLimitSeconds, true);
    FWorker->SetStopDrainSeconds(0);
    std::vector<std::string> files;
    for (int i = 0; i < 50; ++i) {
        files.push_back(NewFile("n" + std::to_string(i) + ".txt"));
        Add(foAdded, files.back());
    }
    FWorker.reset();
    // Every one of them either handled or still in the journal, none in both, in order.
    std::vector<std::string> handled;
    for (const std::string& e : LogEvents()) handled.push_back(e.substr(std::string("Added \"").size(), e.size() - 8));
    std::vector<std::string> journaled = Journaled();
    EXPECT_FALSE(journaled.empty());
    std::vector<std::string> all = handled;
    all.insert(all.end(), journaled.begin(), journaled.end());
    EXPECT_EQ(all, files);
}

// Program slots: the runs of the recorder, each with the file it was started for, its
// last argument.
std::vector<std::string> RunsOf(const std::vector<testutil::RecordedRun>& Runs, const std::string& File) {
    std::vector<std::string> of;
    for (const testutil::RecordedRun& run : Runs) {
        if (!run.Arguments.empty() && run.Arguments.back() == File) {
            of.push_back((run.Start ? "start " : "end ") + run.Arguments.front());
        }
    }
    return of;
}

// Many changes of a few files in eight slots: each file's programs run one after the
// other, in the order of its changes, while the files go on side by side.
TEST_F(ResultWorkerTest, EachFilesChangesKeepTheirOrderAndNeverOverlapInEightSlots) {
    FDefinition->FileOperationsFilters = 0x0F;
    FDefinition->ExcuteApplicationPath = FRecorder;
    // The old name tells the changes of one file apart.
    FDefinition->ExcuteApplicationParameters = "%oldfullfile% %fullfile%";
    testutil::SetRecorderRunLog(FRecorder, 20, false);
    StartSlotWorker(8, TDeliveryPace::dpImmediate);
    std::vector<std::string> files;
    for (int k = 0; k < 4; ++k) files.push_back(NewFile("f" + std::to_string(k) + ".txt"));
    constexpr int ChangesPerFile = 8;
    for (int j = 0; j < ChangesPerFile; ++j) {
        for (const std::string& f : files) Add(foRenamed, f, f + ".part" + std::to_string(j));
    }
    const std::size_t all = files.size() * ChangesPerFile;
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0 && testutil::ReadRecordedRuns(FRecorder).size() == 2 * all; },
                          std::chrono::seconds(60)))
        << testutil::ReadRecordedRuns(FRecorder).size();
    const std::vector<testutil::RecordedRun> runs = testutil::ReadRecordedRuns(FRecorder);
    EXPECT_LE(testutil::MostRunsAtOnce(runs), 8u);
    const std::vector<std::string> events = LogEvents();
    for (const std::string& f : files) {
        std::vector<std::string> expected, logged;
        for (int j = 0; j < ChangesPerFile; ++j) {
            const std::string part = f + ".part" + std::to_string(j);
            expected.push_back("start " + part);
            expected.push_back("end " + part);
            logged.push_back("Renamed \"" + part + "\" -> \"" + f + "\"");
        }
        EXPECT_EQ(RunsOf(runs, f), expected) << f;
        std::vector<std::string> ofFile;
        std::copy_if(events.begin(), events.end(), std::back_inserter(ofFile),
                     [&](const std::string& e) { return e.size() > f.size() + 1 && e.substr(e.size() - f.size() - 1) == f + "\""; });
        EXPECT_EQ(ofFile, logged) << f;
    }
}

struct TSlotCase {
    const char* Label;
    TDeliveryPace Pace;
    bool DeleteSource;  // with it the delete waits for the program; without, only its slot does
};

class ResultWorkerSlots : public ResultWorkerTest, public testing::WithParamInterface<TSlotCase> {};

// Whatever floods in, no more programs run at once than there are slots: each holds its
// slot until it ends, also where nothing waits for it to delete.
TEST_P(ResultWorkerSlots, AtMostAsManyProgramsRunAsThereAreSlots) {
    FDefinition->ExcuteApplicationPath = FRecorder;
    FDefinition->ExcuteApplicationParameters = "%fullfile%";
    FDefinition->IsDeleteSourceFile = GetParam().DeleteSource;
    testutil::SetRecorderRunLog(FRecorder, 0, true);
    StartSlotWorker(3, GetParam().Pace);
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(NewFile("n" + std::to_string(i) + ".txt"));
        Add(foAdded, files.back());
    }
    // Three run side by side, each started for a file of its own, and they hold their slots.
    ASSERT_TRUE(WaitUntil([&] {
        return testutil::ReadRecordedRuns(FRecorder).size() >= 3 && FWorker->Counts().AwaitingPrograms == 3;
    }));
    std::vector<testutil::RecordedRun> held = testutil::ReadRecordedRuns(FRecorder);
    ASSERT_EQ(held.size(), 3u);
    std::set<std::string> started;
    for (const testutil::RecordedRun& run : held) started.insert(run.Arguments.at(0));
    EXPECT_EQ(started.size(), 3u);

    testutil::ReleaseRecorderRuns(FRecorder);
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadRecordedRuns(FRecorder).size() == 2 * files.size(); }));
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    EXPECT_LE(testutil::MostRunsAtOnce(testutil::ReadRecordedRuns(FRecorder)), 3u);
    EXPECT_EQ(LogEvents().size(), files.size());
    for (const std::string& f : files) EXPECT_EQ(testutil::PathExists(f), !GetParam().DeleteSource) << f;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultWorkerSlots,
                         testing::Values(TSlotCase{"SecondKeeping", TDeliveryPace::dpSecond, false},
                                         TSlotCase{"ImmediateDeleting", TDeliveryPace::dpImmediate, true}),
                         [](const testing::TestParamInfo<TSlotCase>& i) { return std::string(i.param.Label); });

struct TSlotStopCase {
    const char* Label;
    unsigned DrainSeconds;
    std::size_t LeftInJournal;
};

class ResultWorkerSlotStop : public ResultWorkerTest, public testing::WithParamInterface<TSlotStopCase> {};

// A stop while programs run in their slots: they are waited for and their files deleted;
// what the stop's time leaves stays in the journal and is handled after the next start.
TEST_P(ResultWorkerSlotStop, ProgramsInSlotsAreAwaitedAndWhatIsLeftIsJournaled) {
    FDefinition->ExcuteApplicationPath = FRecorder;
    FDefinition->ExcuteApplicationParameters = "%fullfile%";
    FDefinition->IsDeleteSourceFile = true;
    testutil::SetRecorderRunLog(FRecorder, 0, true);
    StartSlotWorker(3, TDeliveryPace::dpImmediate);
    FWorker->SetStopDrainSeconds(GetParam().DrainSeconds);
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i) {
        files.push_back(NewFile("s" + std::to_string(i) + ".txt"));
        Add(foAdded, files.back());
    }
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadRecordedRuns(FRecorder).size() == 3; }));
    // Asked to stop while the three still run; once they may end, the stop waits for them.
    FWorker->BeginStop();
    testutil::ReleaseRecorderRuns(FRecorder);
    FWorker.reset();

    const std::vector<testutil::RecordedRun> runs = testutil::ReadRecordedRuns(FRecorder);
    EXPECT_EQ(runs.size() % 2, 0u) << "a program still ran after the stop";
    std::vector<std::string> journaled = Journaled();
    EXPECT_EQ(journaled.size(), GetParam().LeftInJournal);
    for (const std::string& f : files) {
        const bool inJournal = std::find(journaled.begin(), journaled.end(), f) != journaled.end();
        // Either handled in full (program ended, file deleted) or untouched and journaled.
        const bool ran = RunsOf(runs, f) == std::vector<std::string>{"start " + f, "end " + f};
        EXPECT_NE(inJournal, ran) << f;
        EXPECT_EQ(testutil::PathExists(f), inJournal) << f;
    }

    StartSlotWorker(3, TDeliveryPace::dpImmediate);
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    for (const std::string& f : files) EXPECT_FALSE(testutil::PathExists(f)) << f;
    EXPECT_EQ(LogEvents().size(), files.size());
    FWorker.reset();
    EXPECT_TRUE(Journaled().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultWorkerSlotStop,
                         testing::Values(TSlotStopCase{"NoTimeLeft", 0, 6}, TSlotStopCase{"TimeForTheRest", 5, 0}),
                         [](const testing::TestParamInfo<TSlotStopCase>& i) { return std::string(i.param.Label); });

struct TSlotLimitCase {
    const char* Label;
    bool DeleteSource;
    const char* Said;  // what the warning says of the program
};

class ResultWorkerSlotLimit : public ResultWorkerTest, public testing::WithParamInterface<TSlotLimitCase> {};

// A program still running at its limit gives its slot up, with a warning: a program that
// never ends cannot stop the queue. It runs on; the file of a deleting entry is kept.
TEST_P(ResultWorkerSlotLimit, AProgramStillRunningAtItsLimitGivesItsSlotUp) {
    testutil::TEventLogRecorder events(TEventLogCategory::ecHandling);
    FDefinition->ExcuteApplicationPath = FRecorder;
    FDefinition->ExcuteApplicationParameters = "%fullfile%";
    FDefinition->IsDeleteSourceFile = GetParam().DeleteSource;
    testutil::SetRecorderRunLog(FRecorder, 0, true);
    StartSlotWorker(1, TDeliveryPace::dpImmediate);
    const std::string hangs = NewFile("hangs.txt"), next = NewFile("next.txt");
    Add(foAdded, hangs);
    Add(foAdded, next);
    ASSERT_TRUE(WaitUntil([&] {
        return testutil::ReadRecordedRuns(FRecorder).size() == 1 && FWorker->Counts().AwaitingPrograms == 1;
    }));
    TClock::Advance(std::chrono::seconds(TChangeActionSettings{}.ProgramTimeoutSeconds + 1));
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadRecordedRuns(FRecorder).size() == 2; }));
    EXPECT_EQ(RunsOf(testutil::ReadRecordedRuns(FRecorder), next), std::vector<std::string>{"start " + next});
    EXPECT_EQ(events.Count(TEventLogKind::elWarning, {hangs, GetParam().Said}), 1u);
    EXPECT_TRUE(testutil::PathExists(hangs));
    testutil::ReleaseRecorderRuns(FRecorder);
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }));
    EXPECT_EQ(testutil::PathExists(next), !GetParam().DeleteSource);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultWorkerSlotLimit,
                         testing::Values(TSlotLimitCase{"Keeping", false, "no longer counted among the program slots"},
                                         TSlotLimitCase{"Deleting", true, "was kept"}),
                         [](const testing::TestParamInfo<TSlotLimitCase>& i) { return std::string(i.param.Label); });

}  // namespace
