// The result worker: arrival order, the fixed order of actions, busy files, draining.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "config/watcher.h"
#include "events/log_files.h"
#include "events/result_worker.h"
#include "framework/application.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using testutil::Join;
using testutil::WaitUntil;

class ResultWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        FDefinition = std::make_unique<TVeltraneClass>(nullptr);
        FDefinition->WatcherPath = FApp.Path();
        FRecorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
    }
    void TearDown() override {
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
    void StartWorker(unsigned timeoutSeconds = TWatchResultThread::DefaultReadyTimeoutSeconds) {
        FWorker = std::make_unique<TWatchResultThread>();
        FWorker->SetReadyTimeoutSeconds(timeoutSeconds);
    }

    testutil::TempDir FApp{"veltrane-worker"};
    testutil::ScopedApplicationDirectory FAppDir{FApp.Path()};
    std::string FRecorder;
    std::unique_ptr<TVeltraneClass> FDefinition;
    std::unique_ptr<TWatchResultThread> FWorker;
};

TEST_F(ResultWorkerTest, HandlesResultsInArrivalOrderWithEveryAction) {
    FDefinition->ExcuteApplicationPath = FRecorder;
    FDefinition->ExcuteApplicationParameters = "%event% %file%";
    FDefinition->IsDeleteSourceFile = true;
    StartWorker();
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) files.push_back(NewFile("f" + std::to_string(i) + ".txt"));
    FWorker->AddResult(FDefinition.get(), foAdded, files[0], FApp.Path());
    FWorker->AddResult(FDefinition.get(), foModified, files[1], FApp.Path());
    FWorker->AddResult(FDefinition.get(), foRenamed, files[2], files[0] + ".old");
    std::filesystem::remove(files[3]);
    FWorker->AddResult(FDefinition.get(), foRemoved, files[3], FApp.Path());
    FWorker->AddResult(FDefinition.get(), foAdded, files[4], FApp.Path());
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
    FWorker->AddResult(FDefinition.get(), foAdded, file, FApp.Path());
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return !testutil::PathExists(file); }));
}

TEST_F(ResultWorkerTest, BusyFileGoesBackBehindTheOthersAndIsGivenUpAfterItsLastWait) {
    FDefinition->IsDeleteSourceFile = true;
    FDefinition->ExcuteApplicationPath = FRecorder;
    StartWorker(1);
    std::string busy = NewFile("busy.txt");
    std::string free = NewFile("free.txt");
    std::ofstream holder(busy, std::ios::app);  // held open by this process the whole time
    ASSERT_TRUE(holder.is_open());
    FWorker->AddResult(FDefinition.get(), foAdded, busy, FApp.Path());
    FWorker->AddResult(FDefinition.get(), foAdded, free, FApp.Path());
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    EXPECT_EQ(LogEvents()[0], "Added \"" + free + "\"");
    // After its waits the busy result is dropped: no line, no program, no delete.
    ASSERT_TRUE(WaitUntil([&] { return FWorker->QueuedCount() == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(LogEvents().size(), 1u);
    EXPECT_TRUE(testutil::PathExists(busy));
    EXPECT_EQ(testutil::ReadRecordedStarts(FRecorder).size(), 1u);
}

TEST_F(ResultWorkerTest, FileReleasedBeforeItsLastWaitIsHandledInFull) {
    FDefinition->IsDeleteSourceFile = true;
    StartWorker(1);
    std::string busy = NewFile("busy.txt");
    auto holder = std::make_unique<std::ofstream>(busy, std::ios::app);
    FWorker->AddResult(FDefinition.get(), foAdded, busy, FApp.Path());
    // Let the first wait run out, then release the file.
    std::string marker = NewFile("marker.txt");
    FWorker->AddResult(FDefinition.get(), foAdded, marker, FApp.Path());
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 1; }));
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(LogEvents()[1], "Added \"" + busy + "\"");
    EXPECT_TRUE(WaitUntil([&] { return !testutil::PathExists(busy); }));
}

TEST_F(ResultWorkerTest, StopHandlesEveryQueuedResultFirst) {
    StartWorker();
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        std::string f = NewFile("q" + std::to_string(i) + ".txt");
        FWorker->AddResult(FDefinition.get(), foAdded, f, FApp.Path());
        expected.push_back("Added \"" + f + "\"");
    }
    FWorker.reset();  // asks the worker to end and waits for it
    EXPECT_EQ(LogEvents(), expected);
}

TEST_F(ResultWorkerTest, BusyFileAtStopIsGivenUpNotPutBack) {
    FDefinition->IsDeleteSourceFile = true;
    StartWorker(1);
    std::string busy = NewFile("busy.txt");
    std::ofstream holder(busy, std::ios::app);
    FWorker->AddResult(FDefinition.get(), foAdded, busy, FApp.Path());
    FWorker.reset();  // returns: the busy result is not put back while draining
    EXPECT_TRUE(testutil::PathExists(busy));
    EXPECT_FALSE(testutil::PathExists(DailyLogFileName()));
}

}  // namespace
