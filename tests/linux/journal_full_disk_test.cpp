// The journal on a file system that fills up, a real one: a tiny tmpfs of its own. A write
// that fails is said once; the journal goes on in memory and tries again, and once there
// is room it is written anew with exactly what is pending then, which an information entry
// says.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "events/journal.h"
#include "events/journal_format.h"
#include "test_event_log.h"
#include "test_util.h"

namespace {

// A tmpfs of Bytes mounted on a fresh folder for the object's life.
class TTinyFileSystem {
public:
    explicit TTinyFileSystem(const std::string& Size) {
        const std::string options = "size=" + Size + ",mode=0700";
        if (mount("tmpfs", FDir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            FMounted = true;
        } else {
            FError = std::strerror(errno);
        }
    }
    ~TTinyFileSystem() {
        if (FMounted) umount2(FDir.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    const std::string& Error() const { return FError; }
    std::string operator/(const std::string& Name) const { return FDir / Name; }

    // Fills what is left with File, so that the next write that needs room fails.
    void Fill(const std::string& File) const {
        std::FILE* f = std::fopen(File.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        while (std::fwrite("f", 1, 1, f) == 1) {
        }
        std::fclose(f);
    }

private:
    testutil::TempDir FDir{"veltrane-tinyfs"};
    bool FMounted = false;
    std::string FError;
};

TEST(JournalOnAFullDisk, SaysSoOnceAndIsWrittenAnewWithWhatIsPendingOnceThereIsRoom) {
    TTinyFileSystem disk("64k");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error();
    testutil::TEventLogRecorder log;
    auto entries = [&] { return log.All(); };
    const std::string path = disk / "queue.journal";
    TQueueJournal journal(path);
    std::vector<std::string> warnings;
    EXPECT_TRUE(journal.Open(warnings).empty());
    EXPECT_TRUE(warnings.empty());
    // Names long enough that a few records fill the rest of the journal's page.
    auto entry = [](int I) {
        return TJournalEntry{0, 0, "/in", foAdded, "/in/" + std::string(300, 'n') + std::to_string(I), "/in/"};
    };
    std::vector<TJournalEntry> appended;
    for (int i = 0; i < 2; ++i) {
        appended.push_back(entry(i));
        journal.Append(appended.back());
    }
    ASSERT_TRUE(journal.Writing());

    disk.Fill(disk / "filler");
    // Appended until one no longer fits; those after it are kept in memory only.
    for (int i = 2; i < 40 && journal.Writing(); ++i) {
        appended.push_back(entry(i));
        journal.Append(appended.back());
    }
    ASSERT_FALSE(journal.Writing()) << "the full disk took every record";
    for (int i = 40; i < 43; ++i) {
        appended.push_back(entry(i));
        journal.Append(appended.back());
    }
    // Handled meanwhile: the first, which the file holds, and one it never held.
    journal.MarkDone(appended.front().Sequence);
    journal.MarkDone(appended[appended.size() - 2].Sequence);
    std::vector<TJournalEntry> pending(appended.begin() + 1, appended.end());
    pending.erase(pending.end() - 2);

    auto got = entries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Kind, TEventLogKind::elWarning);
    EXPECT_NE(got[0].Message.find(path), std::string::npos) << got[0].Message;
    EXPECT_NE(got[0].Message.find("tried again"), std::string::npos) << got[0].Message;

    std::filesystem::remove(disk / "filler");
    ASSERT_TRUE(testutil::WaitUntil([&] { return journal.Writing(); }, std::chrono::seconds(20)));
    got = entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].Kind, TEventLogKind::elInformation);
    EXPECT_NE(got[1].Message.find(path), std::string::npos) << got[1].Message;
    // Exactly what is pending: nothing handled comes back, nothing queued meanwhile is missing.
    TJournalContents contents = DecodeJournal(testutil::ReadFileBytes(path));
    EXPECT_EQ(contents.Condition, TJournalCondition::jcClean) << contents.Fault;
    EXPECT_EQ(contents.Pending, pending);
    // And it goes on as before.
    TJournalEntry later = entry(99);
    journal.Append(later);
    pending.push_back(later);
    EXPECT_EQ(DecodeJournal(testutil::ReadFileBytes(path)).Pending, pending);
    EXPECT_EQ(entries().size(), 2u);
}

}  // namespace
