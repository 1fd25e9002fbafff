// An inbox handles every file that ends up in it, however it arrives: a folder moved in
// with files at any depth, an upload that writes a temporary name and renames it, and a
// file whose program failed, which the sweep leaves alone until it changes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "linux/test_child_process.h"
#include "linux/test_notify_socket.h"
#include "linux/test_service_folder.h"
#include "test_util.h"

namespace {

using testutil::Join;
using testutil::WaitUntil;

struct TInboxFolder : testutil::TServiceCopyFolder {
    std::string Recorder;

    // An entry of inbox/ with its subfolders, for added files, starting the recorder
    // (which ends with ExitCode), deleting what it handles when Delete; swept every second.
    TInboxFolder(bool Delete, int ExitCode = 0, const std::string& Exclude = std::string())
        : TServiceCopyFolder("veltrane-inbox") {
        Recorder = testutil::CopyHelperInto("argrecorder", Dir.Path());
        testutil::SetRecorderBehaviour(Recorder, 0, ExitCode);
        WriteSettings("<SweepSeconds>1</SweepSeconds><WatcherList><Watcher><WatcherPath>" + Inbox +
                      "</WatcherPath><IsSubFolder>true</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters>"
                      "<FileNamesExclude>" + Exclude + "</FileNamesExclude>"
                      "<ExcuteApplicationPath>" + Recorder + "</ExcuteApplicationPath>"
                      "<ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters>"
                      "<IsDeleteSourceFile>" + std::string(Delete ? "true" : "false") +
                      "</IsDeleteSourceFile></Watcher></WatcherList>");
    }
    size_t Starts() const { return testutil::ReadRecordedStarts(Recorder).size(); }
};


// A batch staged elsewhere and moved in at once: each of its files, in it and in a
// subfolder, is handled once, in an entry that keeps its files and in one that deletes.
class MovedInFolder : public testing::TestWithParam<bool> {};

TEST_P(MovedInFolder, EveryFileInItIsHandledOnce) {
    const bool deletes = GetParam();
    TInboxFolder folder(deletes);
    // No sweep here: what is found must come from the folder's arrival.
    folder.WriteSettings("<SweepSeconds>0</SweepSeconds><WatcherList><Watcher><WatcherPath>" + folder.Inbox +
                         "</WatcherPath><IsSubFolder>true</IsSubFolder><FileFilters>*.pdf</FileFilters>"
                         "<FileOperationsFilters>1</FileOperationsFilters><ExcuteApplicationPath>" +
                         folder.Recorder + "</ExcuteApplicationPath><ExcuteApplicationParameters>%fullfile%"
                         "</ExcuteApplicationParameters><IsDeleteSourceFile>" + (deletes ? "true" : "false") +
                         "</IsDeleteSourceFile></Watcher></WatcherList>");
    testutil::TStartedCopy service(folder);
    ASSERT_TRUE(service.Ready());
    const std::string stage = folder.Dir / "batch";
    std::filesystem::create_directories(Join(stage, "inner"));
    std::vector<std::string> names = {"a.pdf", "b.pdf", "c.pdf", "inner/d.pdf", "inner/e.pdf", "inner/f.pdf"};
    for (const std::string& name : names) testutil::WriteFileBytes(Join(stage, name), "x");
    std::filesystem::rename(stage, Join(folder.Inbox, "batch"));

    ASSERT_TRUE(WaitUntil([&] { return folder.Starts() >= names.size(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(service.Stop());
    EXPECT_EQ(folder.Starts(), names.size());
    for (const std::string& name : names) {
        const std::string full = Join(Join(folder.Inbox, "batch"), name);
        EXPECT_EQ(folder.TimesLogged(full), 1u) << name;
        EXPECT_EQ(testutil::PathExists(full), !deletes) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, MovedInFolder, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Deleting" : "Keeping"; });

// rsync's way: each file is written under a hidden temporary name and renamed to its own.
// The entry takes "added" only, so the renames are not its changes; the temporary names
// are kept out by FileNamesExclude. The sweep finds the real files.
TEST(InboxSweep, ARenameBasedUploadIsHandledCompletely) {
    TInboxFolder folder(true, 0, "/.");
    testutil::TStartedCopy service(folder);
    ASSERT_TRUE(service.Ready());
    std::set<std::string> uploaded;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "doc" + std::to_string(i) + ".pdf";
        const std::string temporary = Join(folder.Inbox, "." + name + ".Xy12ab");
        testutil::WriteFileBytes(temporary, "content");
        std::filesystem::rename(temporary, Join(folder.Inbox, name));
        uploaded.insert(Join(folder.Inbox, name));
    }
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::is_empty(folder.Inbox); }, std::chrono::seconds(30)));
    EXPECT_TRUE(service.Stop());
    for (const std::string& full : uploaded) EXPECT_EQ(folder.TimesLogged(full), 1u) << full;
    EXPECT_EQ(folder.Starts(), uploaded.size());
}

// A file kept because its program failed is not handed to the program again by every
// sweep; once it is written again it is.
TEST(InboxSweep, AFailedFileIsNotRunAgainUntilItChanges) {
    TInboxFolder folder(true, 3, ".part");
    testutil::TStartedCopy service(folder);
    ASSERT_TRUE(service.Ready());
    const std::string file = Join(folder.Inbox, "broken.csv");
    testutil::WriteFileBytes(file, "first");
    ASSERT_TRUE(WaitUntil([&] { return folder.Starts() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitUntil([&] { return folder.Logs().find("broken.csv") != std::string::npos; }));
    // Sweeps go by: a marker that only a sweep can find (renamed into place from an
    // excluded name, and renames are not the entry's kind) shows that one ran.
    testutil::SetRecorderBehaviour(folder.Recorder, 0, 0);
    for (int round = 0; round < 3; ++round) {
        const std::string marker = Join(folder.Inbox, "marker" + std::to_string(round) + ".txt");
        testutil::WriteFileBytes(marker + ".part", "m");
        std::filesystem::rename(marker + ".part", marker);
        ASSERT_TRUE(WaitUntil([&] { return !testutil::PathExists(marker); }, std::chrono::seconds(30)));
        ASSERT_EQ(folder.Starts(), 2u + round);
    }
    EXPECT_EQ(folder.TimesLogged(file), 1u);
    EXPECT_TRUE(testutil::PathExists(file));
    // Written again (a modification, which the entry does not take): the sweep hands it on.
    testutil::WriteFileBytes(file, "second, longer");
    EXPECT_TRUE(WaitUntil([&] { return !testutil::PathExists(file); }, std::chrono::seconds(30)));
    EXPECT_TRUE(service.Stop());
}

}  // namespace
