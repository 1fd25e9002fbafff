// The inotify change source against the contract of the Windows facility it stands in for:
// open results, completions with records, wake-ups, a close ending a pending read, reads
// that take only what fits, and a kernel overflow as a zero-byte completion.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>

#include "inotify_limit.h"
#include "platform/directory_change_source.h"
#include "test_util.h"
#include "watch/change_records.h"

namespace fs = std::filesystem;

namespace {

// Nonzero completion key bound to every port made here, so a read completion, which carries it,
// can be told apart from a wake-up, which comes with key zero.
constexpr std::uintptr_t Key = 0x5eed;

// Arm must precede each expected completion; Changes then decodes what that one read wrote into
// the buffer.
struct TSource {
    std::unique_ptr<TChangeDirectory> Directory;
    std::shared_ptr<TChangePort> Port;
    // The four-byte alignment is kept for the change records that ReadChanges writes into this
    // buffer.
    alignas(4) std::array<unsigned char, ChangeBufferSize> Buffer{};
    std::uint32_t Bytes = 0;
    TChangeReadRecord Record;

    explicit TSource(const std::string& Path) {
        EXPECT_EQ(OpenChangeDirectory(Path, Directory), TDirectoryOpenStatus::dosOpened);
        // A port is bound only to an opened directory, and the key given here returns in that
        // directory's read packets.
        if (Directory) Port = CreateChangePort(Directory.get(), Key);
    }
    bool Arm(bool Subtree = true, std::uint32_t Mask = NotifyChangeFileName | NotifyChangeDirName) {
        // Changes decodes the whole buffer rather than the completed byte count, so clearing it
        // keeps records of an earlier, longer completion from showing up after a shorter one.
        Buffer.fill(0);
        Bytes = 0;
        return Directory->ReadChanges(Buffer.data(), ChangeBufferSize, Subtree, Mask, &Bytes, &Record);
    }
    std::vector<TDecodedChange> Changes() const { return DecodeChangeRecords(Buffer.data(), Buffer.size()); }
};

TEST(ChangeSourceOpen, TellsAMissingFolderFromAnOpenedOne) {
    testutil::TempDir dir("source");
    testutil::WriteFileBytes(dir / "file", "x");
    std::unique_ptr<TChangeDirectory> directory;
    // A missing leaf, a missing parent and a path below a regular file all count as missing and
    // leave the pointer null.
    EXPECT_EQ(OpenChangeDirectory(dir / "absent", directory), TDirectoryOpenStatus::dosMissing);
    EXPECT_EQ(OpenChangeDirectory(dir / "absent/deeper", directory), TDirectoryOpenStatus::dosMissing);
    EXPECT_EQ(OpenChangeDirectory(dir / "file/below", directory), TDirectoryOpenStatus::dosMissing);
    EXPECT_EQ(directory, nullptr);
    EXPECT_EQ(OpenChangeDirectory(dir.Path(), directory), TDirectoryOpenStatus::dosOpened);
    EXPECT_NE(directory, nullptr);
}

TEST(ChangeSourceRead, CompletesWithRecordsAndTheKey) {
    testutil::TempDir dir("source");
    TSource source(dir.Path());
    ASSERT_TRUE(source.Arm());
    testutil::WriteFileBytes(dir / "a.txt", "x");
    // Wait blocks until the armed read completes; the packet's byte count must match the one
    // written through the pointer passed to ReadChanges.
    TChangePacket packet = source.Port->Wait();
    EXPECT_TRUE(packet.Dequeued);
    EXPECT_TRUE(packet.Succeeded);
    EXPECT_EQ(packet.Key, Key);
    EXPECT_EQ(packet.Bytes, source.Bytes);
    ASSERT_GT(packet.Bytes, 0u);
    std::vector<TDecodedChange> changes = source.Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].FileOperation, foAdded);
    EXPECT_EQ(changes[0].NewName, "a.txt");
}

TEST(ChangeSourceRead, MaskOfZeroCannotBeArmed) {
    testutil::TempDir dir("source");
    TSource source(dir.Path());
    // With a mask of zero there is nothing to watch, so ReadChanges declines to arm.
    EXPECT_FALSE(source.Arm(true, 0));
}

TEST(ChangeSourcePort, WakeUpCarriesKeyZero) {
    testutil::TempDir dir("source");
    TSource source(dir.Path());
    source.Port->PostWakeUp();
    TChangePacket packet = source.Port->Wait();
    EXPECT_TRUE(packet.Dequeued);
    EXPECT_EQ(packet.Key, 0u);
    EXPECT_EQ(packet.Bytes, 0u);
    // A port with no directory still delivers wake-ups.
    std::shared_ptr<TChangePort> unbound = CreateChangePort(nullptr, Key);
    unbound->PostWakeUp();
    EXPECT_EQ(unbound->Wait().Key, 0u);
}

TEST(ChangeSourceClose, EndsThePendingReadWithAFailure) {
    testutil::TempDir dir("source");
    TSource source(dir.Path());
    ASSERT_TRUE(source.Arm());
    // Destroying the directory while a read is armed must complete that read as a failure that
    // carries the bound key and no bytes.
    source.Directory.reset();
    TChangePacket packet = source.Port->Wait();
    EXPECT_TRUE(packet.Dequeued);
    EXPECT_FALSE(packet.Succeeded);
    EXPECT_EQ(packet.Key, Key);
    EXPECT_EQ(packet.Bytes, 0u);
}

TEST(ChangeSourceRead, TakesWholeRecordsThatFitAndKeepsTheRest) {
    testutil::TempDir dir("source");
    TSource source(dir.Path());
    ASSERT_TRUE(source.Arm());
    const int count = 400;  // about ten buffers' worth of records
    std::string stem(30, 'n');
    // Each file is created empty, so it yields one added record named by the stem and its index.
    for (int i = 0; i < count; ++i) testutil::WriteFileBytes(dir / (stem + std::to_string(i)), "");
    std::set<std::string> added;
    int reads = 0;
    // The loop re-arms after every packet and ends only when all 400 distinct names were seen;
    // needing four or more reads shows the records were split across batches.
    while (static_cast<int>(added.size()) < count) {
        TChangePacket packet = source.Port->Wait();
        ASSERT_TRUE(packet.Succeeded);
        ASSERT_GT(packet.Bytes, 0u);
        ASSERT_LE(packet.Bytes, ChangeBufferSize);
        for (const TDecodedChange& c : source.Changes()) {
            EXPECT_EQ(c.FileOperation, foAdded);
            // insert returns false for a name already seen, so a record delivered twice fails
            // here.
            EXPECT_TRUE(added.insert(c.NewName).second) << c.NewName;
        }
        ++reads;
        ASSERT_TRUE(source.Arm());
    }
    EXPECT_GE(reads, 4);
}

TEST(ChangeSourceOverflow, KernelOverflowCompletesWithZeroBytes) {
    testutil::TempDir dir("source");
    std::unique_ptr<TSource> source;
    // The source is built while the inotify queue limit is four events; the test is skipped when
    // that limit cannot be set.
    if (!watchtest::WithQueuedEventsLimit(4, [&] { source = std::make_unique<TSource>(dir.Path()); }))
        GTEST_SKIP() << "the inotify queue limit cannot be changed here";
    const std::uint32_t mask = NotifyChangeFileName | NotifyChangeSize | NotifyChangeLastWrite;
    ASSERT_TRUE(source->Arm(true, mask));
    bool overflowed = false;
    // At most 50 rounds of 200 new files each; a round's drain ends at an overflow or once that
    // round's last file, index 199, appears.
    for (int round = 0; round < 50 && !overflowed; ++round) {
        for (int i = 0; i < 200; ++i)
            testutil::WriteFileBytes(dir / ("f" + std::to_string(round) + "_" + std::to_string(i)), "data");
        // Drain what came; a loss shows as a successful read of zero bytes.
        for (;;) {
            TChangePacket packet = source->Port->Wait();
            ASSERT_TRUE(packet.Succeeded);
            if (packet.Bytes == 0) overflowed = true;
            // Re-arming before the break leaves a read pending, as the next round's Wait needs.
            ASSERT_TRUE(source->Arm(true, mask));
            if (overflowed) break;
            // Stop draining this round once the last file of it has been seen.
            bool last = false;
            for (const TDecodedChange& c : source->Changes())
                last = last || c.NewName == "f" + std::to_string(round) + "_199";
            if (last) break;
        }
    }
    EXPECT_TRUE(overflowed);
}

}  // namespace
