// The whole pipeline in one process, hosted the way the service hosts it: the server is
// built and torn down on a service thread while the main thread runs the message loop.
// A set.ini written as an administrator would, real folders, real files, the
// argument-recording helper as the configured program, the daily log read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/setting.h"
#include "config/watcher.h"
#include "events/journal.h"
#include "events/log_files.h"
#include "events/result_worker.h"
#include "events/server.h"
#include "framework/application.h"
#include "framework/main_loop.h"
#include "platform/directory_change_source.h"
#include "platform/paths.h"
#include "program_launch.h"
#include "test_change_source.h"
#include "test_event_log.h"
#include "test_util.h"

namespace {

using testutil::ExecuteApplication;
using testutil::Join;
using testutil::WaitUntil;

std::string XmlText(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

struct WatcherEntry {
    std::string Path;
    int Operations = 1;
    std::string Include, Exclude;
    std::string Program, Parameters;
    bool Delete = false;
    bool SubFolder = true;
};

std::string SettingsXml(const std::vector<WatcherEntry>& entries) {
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server>\n"
      << "  <IsAutoRunAtStartup>true</IsAutoRunAtStartup>\n"
      << "  <IsRegisterToRightPopupMenu>true</IsRegisterToRightPopupMenu>\n"
      << "  <GUILanguage>English</GUILanguage>\n  <WatcherList>\n";
    for (const WatcherEntry& e : entries) {
        x << "    <Watcher>\n"
          << "      <WatcherPath>" << XmlText(e.Path) << "</WatcherPath>\n"
          << "      <FileFilters>*.*</FileFilters>\n"
          << "      <FileNamesInclude>" << XmlText(e.Include) << "</FileNamesInclude>\n"
          << "      <FileNamesExclude>" << XmlText(e.Exclude) << "</FileNamesExclude>\n"
          << "      <IsSubFolder>" << (e.SubFolder ? "true" : "false") << "</IsSubFolder>\n"
          << "      <FileOperationsFilters>" << e.Operations << "</FileOperationsFilters>\n"
          << "      <ExcuteApplicationPath>" << XmlText(e.Program) << "</ExcuteApplicationPath>\n"
          << "      <ExcuteApplicationParameters>" << XmlText(e.Parameters) << "</ExcuteApplicationParameters>\n"
          << "      <IsDeleteSourceFile>" << (e.Delete ? "true" : "false") << "</IsDeleteSourceFile>\n"
          << "    </Watcher>\n";
    }
    x << "  </WatcherList>\n</Server>\n";
    return x.str();
}

// Builds the server on its own "service thread" and tears it down there, while the
// test's main thread pumps the message loop, as the service host does.
class ServiceThreadHost {
public:
    void Start() {
        RunOnServiceThread([this] {
            FServer = new TVeltraneServerClass(nullptr);
            FServer->StartWatchers();
        });
    }
    void Stop() {
        RunOnServiceThread([this] {
            delete FServer;
            FServer = nullptr;
        });
    }
    TVeltraneServerClass* Server() const { return FServer; }
    ~ServiceThreadHost() {
        if (FServer) Stop();
    }

    void RunOnServiceThread(const std::function<void()>& Work) {
        std::atomic<bool> done{false};
        std::thread service([&] {
            Work();
            done = true;
        });
        // Generous: a stop drains the queue first.
        bool finished = testutil::DriveUntil([&] { return done.load(); }, std::chrono::seconds(120), true);
        service.join();
        ASSERT_TRUE(finished);
    }

private:
    TVeltraneServerClass* FServer = nullptr;
};

class PipelineTest : public testing::Test {
protected:
    void SetUp() override {
        FRecorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
    }
    void TearDown() override {
        FHost.Stop();
    }

    std::string Folder(const std::string& name) {
        std::string path = FApp / name;
        std::filesystem::create_directories(path);
        return path;
    }
    void StartWith(const std::vector<WatcherEntry>& entries) {
        testutil::WriteFileBytes(FApp / "set.ini", SettingsXml(entries));
        FHost.Start();
    }
    // Reads set.ini again on the service thread, as the service does on SIGHUP.
    bool Reload(std::string& error) {
        bool reloaded = false;
        FHost.RunOnServiceThread([&] { reloaded = FHost.Server()->ReloadSettings(error); });
        return reloaded;
    }
    bool Logged(const std::string& event) {
        std::vector<std::string> events = LogEvents();
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    std::vector<std::string> LogLines() {
        std::string bytes = testutil::ReadFileBytes(DailyLogFileName());
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t p; (p = bytes.find("\r\n", start)) != std::string::npos; start = p + 2) {
            lines.push_back(bytes.substr(start, p - start));
        }
        EXPECT_EQ(start, bytes.size()) << "every line ends with CR LF";
        return lines;
    }
    // The lines without their time stamps; each must have one, ending before the event word.
    std::vector<std::string> LogEvents() {
        std::vector<std::string> events;
        for (const std::string& line : LogLines()) {
            size_t p = std::string::npos;
            for (const char* word : {" Added \"", " Removed \"", " Modified \"", " Renamed \""}) {
                p = std::min(p, line.find(word));
            }
            EXPECT_NE(p, std::string::npos) << line;
            EXPECT_GT(p, 0u) << "time stamp missing: " << line;
            if (p != std::string::npos) events.push_back(line.substr(p + 1));
        }
        return events;
    }
    bool WaitForLogEvents(size_t count) {
        return testutil::DriveUntil([&] { return LogLines().size() >= count; }, std::chrono::seconds(30), true);
    }
    void Drop(const std::string& path, const std::string& content = "data") { testutil::WriteFileBytes(path, content); }
    std::string JournalPath() const { return FApp / JournalFileName; }
    // The names the journal still holds as unfinished, in order.
    std::vector<std::string> Journaled() {
        std::vector<std::string> names;
        for (const auto& e : DecodeJournal(testutil::ReadFileBytes(JournalPath())).Pending) names.push_back(e.NewFileName);
        return names;
    }
    // Writes a journal (the queue's, or another of the folder's) as a run that ended
    // before it was done with Entries would have left it.
    void LeaveJournal(std::vector<TJournalEntry> Entries, const std::string& FileName = JournalFileName) {
        TQueueJournal journal(FApp / FileName);
        std::vector<std::string> warnings;
        ASSERT_TRUE(journal.Open(warnings).empty());
        for (TJournalEntry& e : Entries) journal.Append(e);
    }
    // The value the first argument of each recorded start had, in the order they were recorded.
    std::vector<std::string> RecordedFirstArguments() {
        std::vector<std::string> firsts;
        for (const auto& start : testutil::ReadRecordedStarts(FRecorder)) {
            firsts.push_back(start.Arguments.empty() ? std::string() : start.Arguments[0]);
        }
        std::sort(firsts.begin(), firsts.end());
        return firsts;
    }

    testutil::TempDir FApp{"veltrane-app"};
    testutil::ScopedApplicationDirectory FAppDir{FApp.Path()};
    std::string FRecorder;
    ServiceThreadHost FHost;
};

TEST_F(PipelineTest, AcceptedFileRunsTheProgramIsLoggedAndDeleted) {
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", FRecorder, "%event% %fullfile% %file% %subfolder%", true}});
    std::string file = Join(inbox, "report one.txt");
    Drop(file);

    ASSERT_TRUE(WaitForLogEvents(1));
    EXPECT_EQ(LogEvents(), std::vector<std::string>{"Added \"" + file + "\""});
    ASSERT_TRUE(testutil::DriveUntil([&] { return testutil::ReadRecordedStarts(FRecorder).size() == 1; }));
    auto starts = testutil::ReadRecordedStarts(FRecorder);
    EXPECT_EQ(starts[0].Arguments, (std::vector<std::string>{"Added", file, "report one.txt", "inbox"}));
    EXPECT_TRUE(testutil::DriveUntil([&] { return !testutil::PathExists(file); }));
}

// The server driven through the test's own change source: when the system loses a
// stretch of changes in a deleting inbox, the inbox is looked through, so a file no
// change brought is handled all the same.
TEST_F(PipelineTest, ALostStretchInADeletingInboxIsCaughtUp) {
    testutil::TDrivenChangeSource source;
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", FRecorder, "%fullfile%", true}});
    ASSERT_TRUE(testutil::DriveUntil([&] { return source.IsOpen(inbox); }, std::chrono::seconds(20), true));
    std::string unreported = Join(inbox, "unreported.txt");
    Drop(unreported);
    testutil::DriveFor(std::chrono::seconds(3), true);
    EXPECT_TRUE(testutil::PathExists(unreported)) << "nothing reported it yet";

    ASSERT_TRUE(source.ReportLoss(inbox));
    ASSERT_TRUE(testutil::DriveUntil([&] { return !testutil::PathExists(unreported); }, std::chrono::seconds(30), true));
    EXPECT_EQ(LogEvents(), std::vector<std::string>{"Added \"" + unreported + "\""});
    EXPECT_EQ(RecordedFirstArguments(), std::vector<std::string>{unreported});
}

// A sweep in the middle of a burst that the watcher hands on a buffer a second: the files
// whose changes the watcher has taken in are left to those changes, so each file is
// handled once, in the order its change came, and the sweep has nothing to tell.
TEST_F(PipelineTest, ASweepLeavesTheFilesAWatcherHasTakenInToTheirChanges) {
    testutil::TDrivenChangeSource source;
    testutil::TEventLogRecorder events(TEventLogCategory::ecWatching);
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", "", "", true}});
    ASSERT_TRUE(testutil::DriveUntil([&] { return source.IsOpen(inbox); }, std::chrono::seconds(20), true));
    // Several buffers' worth: most are still taken in, not handed on, when the sweep looks.
    std::set<std::string> dropped;
    for (int i = 0; i < 300; ++i) {
        std::string name = "burst" + std::to_string(i) + ".txt";
        Drop(Join(inbox, name));
        dropped.insert(Join(inbox, name));
        ASSERT_TRUE(source.Report(inbox, ChangeActionAdded, name));
    }
    FHost.RunOnServiceThread([&] { FHost.Server()->SweepInboxes(); });
    ASSERT_TRUE(testutil::DriveUntil([&] { return std::filesystem::is_empty(inbox); }, std::chrono::seconds(120), true));
    for (const auto& entry : events.Entries()) EXPECT_EQ(entry.second.find("was swept"), std::string::npos) << entry.second;
    std::vector<std::string> logged = LogEvents();
    EXPECT_EQ(logged.size(), dropped.size());
    std::set<std::string> once;
    for (const std::string& event : logged) once.insert(event.substr(std::string("Added \"").size(), event.size() - 8));
    EXPECT_EQ(once, dropped);
}

TEST_F(PipelineTest, KindsAndNamesTheRulesRejectLeaveNoLine) {
    std::string inbox = Folder("inbox");
    // Added and renamed only; ".csv" included, "skip" excluded.
    StartWith({{inbox, 1 | 8, ".csv", "skip", "", "", false}});
    Drop(Join(inbox, "a.csv"));
    Drop(Join(inbox, "b.txt"));
    Drop(Join(inbox, "skip-me.csv"));
    Drop(Join(inbox, "~lock.csv"));
    ASSERT_TRUE(WaitForLogEvents(1));
    std::filesystem::rename(Join(inbox, "a.csv"), Join(inbox, "c.csv"));
    ASSERT_TRUE(WaitForLogEvents(2));
    // Removal is not acted on.
    std::filesystem::remove(Join(inbox, "c.csv"));
    Drop(Join(inbox, "last.csv"));
    ASSERT_TRUE(WaitForLogEvents(3));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{
                               "Added \"" + Join(inbox, "a.csv") + "\"",
                               "Renamed \"" + Join(inbox, "a.csv") + "\" -> \"" + Join(inbox, "c.csv") + "\"",
                               "Added \"" + Join(inbox, "last.csv") + "\"",
                           }));
}

TEST_F(PipelineTest, TwoDefinitionsOnOneFolderGiveOneLineEach) {
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", "", "", false}, {inbox, 1, ".dat", "", "", "", false}});
    std::string file = Join(inbox, "x.dat");
    Drop(file);
    ASSERT_TRUE(WaitForLogEvents(2));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{"Added \"" + file + "\"", "Added \"" + file + "\""}));
}

TEST_F(PipelineTest, QueuedFilesGoOnWhileOneIsHeldAndTheStopLeavesItForTheNextStart) {
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", "", "", false}});
    // This test holds the first file open the whole time the service runs.
    std::string held = Join(inbox, "held.bin");
    auto holder = std::make_unique<std::ofstream>(held, std::ios::binary);
    ASSERT_TRUE(holder->is_open());
    ASSERT_TRUE(testutil::DriveUntil([&] { return FHost.Server()->ResultThread()->QueuedCount() == 1; }, std::chrono::seconds(30),
                          true));
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        std::string f = Join(inbox, "queued" + std::to_string(i) + ".txt");
        Drop(f);
        expected.push_back("Added \"" + f + "\"");
    }
    ASSERT_TRUE(WaitForLogEvents(5));
    EXPECT_EQ(LogEvents(), expected);
    // The stop does not wait for the held file: it stays in the journal.
    FHost.Stop();
    EXPECT_EQ(LogEvents(), expected);
    EXPECT_EQ(Journaled(), std::vector<std::string>{held});
    // Released, it is handled after the next start, before anything new.
    holder.reset();
    FHost.Start();
    ASSERT_TRUE(WaitForLogEvents(6));
    EXPECT_EQ(LogEvents().back(), "Added \"" + held + "\"");
    ASSERT_TRUE(testutil::DriveUntil([&] { return Journaled().empty(); }, std::chrono::seconds(30), true));
}

TEST_F(PipelineTest, WhatTheJournalHeldIsQueuedFirstAtStartInItsOrder) {
    std::string inbox = Folder("inbox");
    std::string dir = IncludeTrailingPathDelimiter(inbox);
    std::string b = Join(inbox, "b.txt"), a = Join(inbox, "a.txt"), gone = Join(inbox, "gone.txt");
    Drop(b);
    Drop(a);
    LeaveJournal({{0, 0, inbox, foAdded, b, dir}, {0, 0, inbox, foRemoved, gone, dir}, {0, 0, inbox, foAdded, a, dir}});
    StartWith({{inbox, 1 | 2, "", "", "", "", false}});
    ASSERT_TRUE(WaitForLogEvents(3));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{"Added \"" + b + "\"", "Removed \"" + gone + "\"",
                                                     "Added \"" + a + "\""}));
    ASSERT_TRUE(testutil::DriveUntil([&] { return Journaled().empty(); }, std::chrono::seconds(30), true));
}

// What the watchers had taken in and not handed on when the last run ended is handed on
// at start, in its order, through the rules of the entry as they are now, before anything
// new; then the intake journal is empty.
TEST_F(PipelineTest, WhatTheWatchersHadTakenInIsHandedOnThroughTheRulesBeforeAnythingNew) {
    std::string inbox = Folder("inbox");
    std::string dir = IncludeTrailingPathDelimiter(inbox);
    std::string b = Join(inbox, "b.txt"), a = Join(inbox, "a.txt"), c = Join(inbox, "c.txt");
    Drop(b);
    Drop(a);
    LeaveJournal({{0, 0, inbox, foAdded, b, dir},
                  {0, 0, inbox, foAdded, Join(inbox, "skipped.bin"), dir},  // the extension filter
                  {0, 0, inbox, foRemoved, Join(inbox, "gone.txt"), dir},   // a kind the entry ignores
                  {0, 0, inbox, foAdded, Join(inbox, "~temp.txt"), dir},    // a temporary file
                  {0, 3, Join(FApp.Path(), "removed"), foAdded, Join(inbox, "orphan.txt"), dir},
                  {0, 0, inbox, foAdded, a, dir}},
                 IntakeJournalFileName);
    StartWith({{inbox, 1, ".txt", "", "", "", false}});
    Drop(c);
    ASSERT_TRUE(WaitForLogEvents(3));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{"Added \"" + b + "\"", "Added \"" + a + "\"",
                                                     "Added \"" + c + "\""}));
    EXPECT_TRUE(DecodeJournal(testutil::ReadFileBytes(FApp / IntakeJournalFileName)).Pending.empty());
    ASSERT_TRUE(testutil::DriveUntil([&] { return Journaled().empty(); }, std::chrono::seconds(30), true));
}

TEST_F(PipelineTest, AJournaledChangeGoesOnlyToAnEntryThatStillWatchesItsFolder) {
    std::string first = Folder("first"), second = Folder("second");
    std::string moved = Join(second, "moved.txt"), orphan = Join(first, "orphan.txt");
    Drop(moved);
    Drop(orphan);
    // Accepted when "second" was the first entry; set.ini has been reordered since. The
    // other was accepted for a folder no entry watches any more.
    LeaveJournal({{0, 0, second, foAdded, moved, IncludeTrailingPathDelimiter(second)},
                  {0, 1, Join(FApp.Path(), "removed"), foAdded, orphan, IncludeTrailingPathDelimiter(first)}});
    StartWith({{first, 1, "", "", FRecorder, "%watchpath%", false}, {second, 1, "", "", FRecorder, "%watchpath%", false}});
    ASSERT_TRUE(WaitForLogEvents(1));
    ASSERT_TRUE(testutil::DriveUntil([&] { return testutil::ReadRecordedStarts(FRecorder).size() == 1; }, std::chrono::seconds(30),
                          true));
    EXPECT_EQ(RecordedFirstArguments(), std::vector<std::string>{second});
    EXPECT_EQ(LogEvents(), std::vector<std::string>{"Added \"" + moved + "\""});
    ASSERT_TRUE(testutil::DriveUntil([&] { return Journaled().empty(); }, std::chrono::seconds(30), true));
}

TEST_F(PipelineTest, CatchUpHandlesWhatArrivedWhileStoppedOldestFirst) {
    std::string inbox = Folder("inbox");
    std::string other = Folder("keeps");
    Folder(Join("inbox", "sub"));
    auto at = [](int SecondsAgo) { return std::filesystem::file_time_type::clock::now() - std::chrono::seconds(SecondsAgo); };
    struct File {
        std::string Path;
        int SecondsAgo;
    } files[] = {
        {Join(inbox, "newest.txt"), 10},   {Join(inbox, "oldest.txt"), 300},  {Join(Join(inbox, "sub"), "deep.txt"), 200},
        {Join(inbox, "middle.txt"), 100},  {Join(inbox, "skip-me.txt"), 50},  {Join(inbox, "~lock.txt"), 60},
        {Join(inbox, "journaled.txt"), 400}, {Join(other, "kept.txt"), 70},
    };
    for (const File& f : files) {
        Drop(f.Path);
        std::filesystem::last_write_time(f.Path, at(f.SecondsAgo));
    }
    // Already in the journal: queued from there, not a second time by the catch-up.
    LeaveJournal({{0, 0, inbox, foAdded, Join(inbox, "journaled.txt"), IncludeTrailingPathDelimiter(inbox)}});
    // The inbox deletes what it handles; the other folder does not, so it gets no catch-up.
    StartWith({{inbox, 1, "", "skip", "", "", true}, {other, 1, "", "", "", "", false}});
    ASSERT_TRUE(WaitForLogEvents(5));
    ASSERT_TRUE(testutil::DriveUntil([&] { return FHost.Server()->ResultThread()->QueuedCount() == 0; }, std::chrono::seconds(30),
                          true));
    EXPECT_EQ(LogEvents(), (std::vector<std::string>{
                               "Added \"" + Join(inbox, "journaled.txt") + "\"",
                               "Added \"" + Join(inbox, "oldest.txt") + "\"",
                               "Added \"" + Join(Join(inbox, "sub"), "deep.txt") + "\"",
                               "Added \"" + Join(inbox, "middle.txt") + "\"",
                               "Added \"" + Join(inbox, "newest.txt") + "\"",
                           }));
    for (const char* left : {"skip-me.txt", "~lock.txt"}) EXPECT_TRUE(testutil::PathExists(Join(inbox, left))) << left;
    EXPECT_FALSE(testutil::PathExists(Join(inbox, "oldest.txt")));
    EXPECT_TRUE(testutil::PathExists(Join(other, "kept.txt")));
}

// The service's own folder is no inbox: a catch-up never queues the program, set.ini or the
// logs beside it, and the journal's and the daily log's own writes are never changes to
// act on (each line written would otherwise bring another, or the log be deleted).
TEST_F(PipelineTest, TheServiceFolderItsJournalAndItsLogsAreLeftAlone) {
    std::string inbox = Folder("inbox");
    std::string sub = Folder("sub");
    Drop(FApp / "beside-the-service.txt");
    Drop(Join(sub, "below.txt"));
    // Everything ending in .txt here and below, deleted once handled; the journal's changes;
    // the logs made or written, deleted once handled; the inbox on its own.
    StartWith({{FApp.Path(), 1, ".txt", "inbox", "", "", true, true}, {FApp.Path(), 2, ".journal", "", "", "", false, true},
               {FApp.Path(), 1 | 4, ".log", "", "", "", true, true}, {inbox, 1, "", "", "", "", false, false}});
    ASSERT_TRUE(WaitForLogEvents(1));
    // Journal writes follow each accepted change; two more, a watcher's pace apart.
    Drop(Join(inbox, "first.txt"));
    ASSERT_TRUE(WaitForLogEvents(2));
    Drop(Join(inbox, "second.txt"));
    ASSERT_TRUE(WaitForLogEvents(3));
    std::vector<std::string> events = LogEvents();
    EXPECT_EQ(events[0], "Added \"" + Join(sub, "below.txt") + "\"");
    for (const std::string& e : events) {
        EXPECT_EQ(e.find(JournalFileName), std::string::npos) << e;
        EXPECT_EQ(e.find(IntakeJournalFileName), std::string::npos) << e;
        EXPECT_EQ(e.find(".log"), std::string::npos) << e;
    }
    EXPECT_TRUE(testutil::PathExists(DailyLogFileName()));
    EXPECT_TRUE(testutil::PathExists(FApp / "beside-the-service.txt"));
    EXPECT_TRUE(testutil::PathExists(FApp / "set.ini"));
}

// A folder staged elsewhere and moved in at once: the system reports the folder alone,
// and each file it brought, in it and below it, is handled once, in an entry that keeps
// its files and in one that deletes them.
TEST_F(PipelineTest, EveryFileOfAFolderMovedInIsHandledOnce) {
    for (bool deletes : {false, true}) {
        std::string inbox = Folder(deletes ? "deleting" : "keeping");
        std::string stage = Folder(std::string("stage-") + (deletes ? "d" : "k"));
        std::filesystem::create_directories(Join(stage, "inner"));
        const std::vector<std::string> names = {"a.txt", "b.txt", Join("inner", "c.txt")};
        for (const std::string& name : names) Drop(Join(stage, name));
        StartWith({{inbox, 1, "", "", "", "", deletes, true}});
        const std::string batch = Join(inbox, "batch");
        std::filesystem::rename(stage, batch);
        ASSERT_TRUE(testutil::DriveUntil([&] {
            for (const std::string& name : names)
                if (!Logged("Added \"" + Join(batch, name) + "\"")) return false;
            return true;
        }, std::chrono::seconds(30), true)) << deletes;
        FHost.Stop();
        std::vector<std::string> events = LogEvents();
        for (const std::string& name : names) {
            EXPECT_EQ(std::count(events.begin(), events.end(), "Added \"" + Join(batch, name) + "\""), 1) << name;
            EXPECT_EQ(testutil::PathExists(Join(batch, name)), !deletes) << name;
        }
    }
}

// An upload that writes a temporary name and renames it, into an inbox that takes added
// files only and keeps the temporary names out: no change brings the real files, and one
// sweep hands each of them on once.
TEST_F(PipelineTest, ASweepHandsOnFilesNoChangeBrought) {
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", ".part", "", "", true, true}});
    std::vector<std::string> uploaded;
    for (int i = 0; i < 5; ++i) {
        uploaded.push_back(Join(inbox, "doc" + std::to_string(i) + ".pdf"));
        Drop(uploaded.back() + ".part");
        std::filesystem::rename(uploaded.back() + ".part", uploaded.back());
    }
    // Whatever the watcher reported is handled by now (the temporary names are excluded).
    FHost.RunOnServiceThread([&] { FHost.Server()->SweepInboxes(); });
    ASSERT_TRUE(testutil::DriveUntil([&] { return std::filesystem::is_empty(inbox); }, std::chrono::seconds(30), true));
    FHost.RunOnServiceThread([&] { FHost.Server()->SweepInboxes(); });
    std::vector<std::string> events = LogEvents();
    for (const std::string& file : uploaded) {
        EXPECT_EQ(std::count(events.begin(), events.end(), "Added \"" + file + "\""), 1) << file;
    }
    EXPECT_EQ(events.size(), uploaded.size());
}

TEST_F(PipelineTest, ASecondServerOnTheSameFolderIsRefusedAtOnce) {
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", "", "", false}});
    try {
        TVeltraneServerClass second(nullptr);
        ADD_FAILURE() << "a second server started on the same folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Another copy of the service is already running from"), std::string::npos)
            << e.what();
    }
    // The first goes on alone: each file once.
    std::string file = Join(inbox, "once.txt");
    Drop(file);
    ASSERT_TRUE(WaitForLogEvents(1));
    EXPECT_EQ(LogEvents(), std::vector<std::string>{"Added \"" + file + "\""});
    // Once it has stopped, the folder is free again.
    FHost.Stop();
    FHost.Start();
    EXPECT_NE(FHost.Server(), nullptr);
}

// A stop that takes longer than a moment says, about once a second, that it goes on, so
// the service manager can be told. 600 queued results take longer than the stop may last.
TEST_F(PipelineTest, AStopThatTakesAWhileReportsThatItGoesOn) {
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", "", "", false}});
    TVeltraneServerClass* server = FHost.Server();
    // Not owning: the server's settings hold the definition for as long as this test needs it.
    std::shared_ptr<const TVeltraneClass> definition(std::shared_ptr<void>(), server->Settings()->WatcherList[0].get());
    for (int i = 0; i < 600; ++i) {
        server->ResultThread()->AddResult(definition, 0, foRemoved, Join(inbox, "gone" + std::to_string(i)),
                                          IncludeTrailingPathDelimiter(inbox));
    }
    std::atomic<int> reports{0};
    server->OnStopProgress = [&reports] { ++reports; };
    FHost.Stop();
    EXPECT_GE(reports.load(), 1);
}

// Another user puts " a.txt" beside an older "a.txt". The new file is the one handled and
// deleted, under its own name; the older one is not touched.
TEST_F(PipelineTest, NameWithALeadingBlankIsHandledAsItself) {
    std::string inbox = Folder("inbox");
    // A folder, so that neither a watcher nor the start's catch-up of this deleting
    // inbox reports it itself: only a trimmed name could lead to it.
    std::string older = Join(inbox, "a.txt");
    std::filesystem::create_directory(older);
    StartWith({{inbox, 1, "", "", FRecorder, "%file% %fullfile%", true}});
    std::string newer = Join(inbox, " a.txt");
    Drop(newer, "newer");

    ASSERT_TRUE(WaitForLogEvents(1));
    EXPECT_EQ(LogEvents(), std::vector<std::string>{"Added \"" + newer + "\""});
    ASSERT_TRUE(testutil::DriveUntil([&] { return testutil::ReadRecordedStarts(FRecorder).size() == 1; }));
    EXPECT_EQ(testutil::ReadRecordedStarts(FRecorder)[0].Arguments, (std::vector<std::string>{" a.txt", newer}));
    EXPECT_TRUE(testutil::DriveUntil([&] { return !testutil::PathExists(newer); }));
    EXPECT_TRUE(std::filesystem::is_directory(older));
}

// Entries whose WatcherPath is empty, relative or a file are loaded but get no watcher:
// none of them falls back to a drive's root or "/", where deletion would reach every
// new file. The one usable entry is watched as before.
TEST_F(PipelineTest, EntriesWithoutAUsableFolderAreNeverWatched) {
    std::string inbox = Folder("inbox");
    std::string plain = Join(inbox, "plain.txt");
    Drop(plain);
    StartWith({{"", 1, "", "", "", "", true},
               {"inbox", 1, "", "", "", "", true},
               {plain, 1, "", "", "", "", true},
               {inbox, 1, "", "", "", "", false}});
    const std::vector<std::unique_ptr<TVeltraneClass>>& list = FHost.Server()->Settings()->WatcherList;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->FileWatcher.get(), nullptr);
    EXPECT_EQ(list[1]->FileWatcher.get(), nullptr);
    EXPECT_EQ(list[2]->FileWatcher.get(), nullptr);
    EXPECT_NE(list[3]->FileWatcher.get(), nullptr);

    std::string file = Join(inbox, "new.txt");
    Drop(file);
    ASSERT_TRUE(WaitForLogEvents(1));
    FHost.Stop();
    EXPECT_EQ(LogEvents(), std::vector<std::string>{"Added \"" + file + "\""});
    EXPECT_TRUE(testutil::PathExists(file));
    EXPECT_TRUE(testutil::PathExists(plain));
}

TEST_F(PipelineTest, NoDefinitionsRunsIdleAndStops) {
    StartWith({});
    EXPECT_TRUE(FHost.Server()->Settings()->WatcherList.empty());
    FHost.Stop();
    EXPECT_FALSE(testutil::PathExists(DailyLogFileName()));
}

// A reload stops the old entries' watchers and starts the new ones.
TEST_F(PipelineTest, ReloadWatchesTheNewEntriesInsteadOfTheOld) {
    std::string oldInbox = Folder("old");
    std::string newInbox = Folder("new");
    StartWith({{oldInbox, 1, "", "", "", "", false}});
    Drop(Join(oldInbox, "before.txt"));
    ASSERT_TRUE(WaitForLogEvents(1));

    testutil::WriteFileBytes(FApp / "set.ini", SettingsXml({{newInbox, 1, "", "", "", "", false}}));
    std::string error;
    ASSERT_TRUE(Reload(error)) << error;
    EXPECT_EQ(FHost.Server()->Settings()->WatcherList.size(), 1u);
    Drop(Join(oldInbox, "ignored.txt"));
    Drop(Join(newInbox, "after.txt"));
    ASSERT_TRUE(testutil::DriveUntil([&] { return Logged("Added \"" + Join(newInbox, "after.txt") + "\""); },
                          std::chrono::seconds(30), true));
    // The old folder's change came first; had it still been watched, it would be logged by now.
    EXPECT_FALSE(Logged("Added \"" + Join(oldInbox, "ignored.txt") + "\""));
}

// A set.ini that cannot be read completely changes nothing: the entries in use stay.
TEST_F(PipelineTest, ReloadOfABrokenSettingsFileKeepsTheEntriesInUse) {
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", "", "", false}});
    TVeltraneSettingClass* inUse = FHost.Server()->Settings();

    testutil::WriteFileBytes(FApp / "set.ini", "<Server><WatcherList><Watcher>");
    std::string error;
    EXPECT_FALSE(Reload(error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(FHost.Server()->Settings(), inUse);

    std::filesystem::remove(FApp / "set.ini");
    EXPECT_FALSE(Reload(error));
    EXPECT_NE(error.find("set.ini"), std::string::npos) << error;
    EXPECT_FALSE(testutil::PathExists(FApp / "set.ini")) << "a reload must not write the defaults";

    Drop(Join(inbox, "still.txt"));
    ASSERT_TRUE(WaitForLogEvents(1));
    EXPECT_TRUE(Logged("Added \"" + Join(inbox, "still.txt") + "\""));
}

// A result queued before the reload is handled with the entry it was accepted under.
TEST_F(PipelineTest, QueuedResultKeepsItsEntryAcrossReload) {
    std::string inbox = Folder("inbox");
    StartWith({{inbox, 1, "", "", FRecorder, "old %file%", false}});
    std::string held = Join(inbox, "held.bin");
    std::string holder = testutil::HelperProgram("sleeper");
    ASSERT_NE(ExecuteApplication(holder, "6 \"" + held + "\"", 0), 0u);
    ASSERT_TRUE(testutil::DriveUntil([&] { return FHost.Server()->ResultThread()->QueuedCount() >= 1; },
                          std::chrono::seconds(20), true));

    testutil::WriteFileBytes(FApp / "set.ini", SettingsXml({{inbox, 1, "", "", FRecorder, "new %file%", false}}));
    std::string error;
    ASSERT_TRUE(Reload(error)) << error;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& start : testutil::ReadRecordedStarts(FRecorder))
                if (start.Arguments == std::vector<std::string>{"old", "held.bin"}) return true;
            return false;
        },
        std::chrono::seconds(60), true));
}

}  // namespace
