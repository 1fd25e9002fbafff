// The change source's own queue: what one 4096-byte buffer takes from it, the bound with
// its loss mark, repeats folded, a rename's two records kept in one buffer, a record too
// long for one buffer handed over in a buffer of its own size, and the numbers its intake
// keeps the changes under.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/change_record_queue.h"
#include "platform/directory_change_source.h"
#include "watch/change_records.h"

namespace {

struct TRead {
    TChangeWrite Write;
    std::vector<TDecodedChange> Changes;
};

TRead ReadOne(TChangeRecordQueue& Queue) {
    alignas(4) std::array<unsigned char, ChangeBufferSize> buffer{};
    TRead read;
    read.Write = Queue.Write(buffer.data(), ChangeBufferSize);
    read.Changes = DecodeChangeRecords(buffer.data(), read.Write.Bytes);
    return read;
}

std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

TEST(ChangeRecordQueue, WritesWholeRecordsInOrderAndKeepsWhatDoesNotFit) {
    TChangeRecordQueue queue;
    const int count = 200;  // about three buffers of 60-character names
    for (int i = 0; i < count; ++i) queue.Push(ChangeActionAdded, Wide(std::string(56, 'n') + std::to_string(1000 + i)));
    std::vector<std::string> names;
    int reads = 0;
    while (!queue.Empty()) {
        TRead read = ReadOne(queue);
        ASSERT_GT(read.Write.Bytes, 0u);
        ASSERT_LE(read.Write.Bytes, ChangeBufferSize);
        EXPECT_EQ(read.Write.Loss, TChangeLoss::clNone);
        for (const TDecodedChange& c : read.Changes) names.push_back(c.NewName);
        ++reads;
    }
    ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(names[i], std::string(56, 'n') + std::to_string(1000 + i));
    EXPECT_GE(reads, 3);
    EXPECT_EQ(queue.Bytes(), 0u);
    // Nothing queued: nothing written, and no loss.
    TRead empty = ReadOne(queue);
    EXPECT_EQ(empty.Write.Bytes, 0u);
    EXPECT_EQ(empty.Write.Loss, TChangeLoss::clNone);
}

TEST(ChangeRecordQueue, PastTheBoundALossMarkTakesThePlaceOfWhatIsRefused) {
    TChangeRecordQueue queue(8 * 1024);
    const int pushed = 1000;  // far more than 8 KB of records
    for (int i = 0; i < pushed; ++i) queue.Push(ChangeActionAdded, Wide("f" + std::to_string(i)));
    EXPECT_LE(queue.Bytes(), 8u * 1024 + 256) << "what is refused costs nothing";

    // What was taken comes first, in order and without a gap; then the mark, alone; then
    // nothing of what was refused.
    std::vector<std::string> names;
    bool lossSeen = false;
    while (!queue.Empty()) {
        TRead read = ReadOne(queue);
        if (read.Write.Loss != TChangeLoss::clNone) {
            EXPECT_EQ(read.Write.Loss, TChangeLoss::clOverflow);
            EXPECT_EQ(read.Write.Bytes, 0u);
            EXPECT_FALSE(lossSeen) << "one mark for one stretch of losses";
            lossSeen = true;
            continue;
        }
        EXPECT_FALSE(lossSeen) << "nothing refused may follow the mark";
        for (const TDecodedChange& c : read.Changes) names.push_back(c.NewName);
    }
    EXPECT_TRUE(lossSeen);
    ASSERT_GT(names.size(), 10u);
    ASSERT_LT(names.size(), static_cast<std::size_t>(pushed));
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], "f" + std::to_string(i));

    // Drained: records are taken again.
    queue.Push(ChangeActionAdded, Wide("after"));
    TRead after = ReadOne(queue);
    ASSERT_EQ(after.Changes.size(), 1u);
    EXPECT_EQ(after.Changes[0].NewName, "after");
}

TEST(ChangeRecordQueue, AfterALossRecordsAreRefusedUntilHalfTheBoundIsFree) {
    const std::size_t limit = 32 * 1024;
    TChangeRecordQueue queue(limit);
    // Long names, so that one buffer takes far less than half the bound.
    auto name = [](const std::string& Stem) { return Wide(Stem + std::string(100, '.')); };
    for (int i = 0; i < 1000; ++i) queue.Push(ChangeActionAdded, name("f" + std::to_string(i)));
    ReadOne(queue);
    ASSERT_GT(queue.Bytes(), limit / 2);
    queue.Push(ChangeActionAdded, name("refused"));  // room again, but not half the bound
    while (queue.Bytes() > limit / 2) ReadOne(queue);
    queue.Push(ChangeActionAdded, name("taken"));
    std::vector<std::string> names;
    int losses = 0;
    while (!queue.Empty()) {
        TRead read = ReadOne(queue);
        if (read.Write.Loss != TChangeLoss::clNone) ++losses;
        for (const TDecodedChange& c : read.Changes) names.push_back(c.NewName.substr(0, c.NewName.size() - 100));
    }
    EXPECT_EQ(losses, 1);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "taken");
    for (const std::string& n : names) EXPECT_NE(n, "refused");
}

struct TFoldCase {
    const char* Label;
    std::vector<std::pair<std::uint32_t, std::string>> Pushed;
    std::vector<std::pair<TFileOperation, std::string>> Expected;
};

class ChangeRecordQueueFolding : public testing::TestWithParam<TFoldCase> {};

TEST_P(ChangeRecordQueueFolding, FoldsOnlyRepeatsInARow) {
    TChangeRecordQueue queue;
    for (const auto& [action, name] : GetParam().Pushed) queue.Push(action, Wide(name));
    TRead read = ReadOne(queue);
    std::vector<std::pair<TFileOperation, std::string>> got;
    for (const TDecodedChange& c : read.Changes) got.emplace_back(c.FileOperation, c.NewName);
    EXPECT_EQ(got, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeRecordQueueFolding,
    testing::Values(
        TFoldCase{"writes_in_a_row", {{3, "a"}, {3, "a"}, {3, "a"}}, {{foModified, "a"}}},
        TFoldCase{"other_name_between", {{3, "a"}, {3, "b"}, {3, "a"}}, {{foModified, "a"}, {foModified, "b"}, {foModified, "a"}}},
        TFoldCase{"other_kind_between", {{1, "a"}, {2, "a"}, {1, "a"}, {2, "a"}},
                  {{foAdded, "a"}, {foRemoved, "a"}, {foAdded, "a"}, {foRemoved, "a"}}},
        TFoldCase{"names_differ_in_case", {{3, "a"}, {3, "A"}}, {{foModified, "a"}, {foModified, "A"}}},
        TFoldCase{"added_then_written", {{1, "a"}, {3, "a"}, {3, "a"}}, {{foAdded, "a"}, {foModified, "a"}}}),
    [](const testing::TestParamInfo<TFoldCase>& Info) { return std::string(Info.param.Label); });

TEST(ChangeRecordQueue, ARenamesTwoRecordsNeverGoIntoTwoBuffers) {
    // Fillers of every length shift where a buffer ends, so that for some of them a pair
    // would straddle the end.
    for (int filler = 1; filler <= 40; ++filler) {
        TChangeRecordQueue queue;
        const int pairs = 60;
        for (int i = 0; i < pairs; ++i) {
            queue.Push(ChangeActionAdded, Wide(std::string(filler, 'x') + std::to_string(i)));
            queue.PushRename(Wide("old" + std::string(20, 'o') + std::to_string(i)),
                             Wide("new" + std::string(20, 'n') + std::to_string(i)));
        }
        int renamed = 0;
        while (!queue.Empty()) {
            TRead read = ReadOne(queue);
            ASSERT_EQ(read.Write.Loss, TChangeLoss::clNone);
            for (const TDecodedChange& c : read.Changes) {
                if (c.FileOperation != foRenamed) continue;
                std::string n = c.NewName.substr(23);
                EXPECT_EQ(c.OldName, "old" + std::string(20, 'o') + n);
                ++renamed;
            }
        }
        EXPECT_EQ(renamed, pairs) << "filler " << filler;
    }
}

TEST(ChangeRecordQueue, ARecordLongerThanOneBufferIsWrittenIntoABufferOfItsOwnSize) {
    TChangeRecordQueue queue;
    const std::u16string longName(2100, u'L');  // 4,200 bytes of name
    const std::u16string oldName(1100, u'o'), newName(1100, u'n');
    queue.Push(ChangeActionAdded, Wide("before"));
    queue.Push(ChangeActionAdded, longName);
    queue.PushRename(oldName, newName);
    queue.Push(ChangeActionAdded, Wide("after"));

    // The buffer takes what fits before the long record, which then waits at the head.
    TRead first = ReadOne(queue);
    ASSERT_EQ(first.Changes.size(), 1u);
    EXPECT_EQ(first.Changes[0].NewName, "before");
    EXPECT_EQ(first.Write.Needed, 0u);
    std::vector<TDecodedChange> changes;
    std::vector<std::uint32_t> needs;
    while (!queue.Empty()) {
        TRead read = ReadOne(queue);
        ASSERT_EQ(read.Write.Loss, TChangeLoss::clNone);
        if (read.Write.Needed == 0) {
            changes.insert(changes.end(), read.Changes.begin(), read.Changes.end());
            continue;
        }
        // Asked for, not lost: nothing was taken, and a buffer that large takes it whole.
        EXPECT_EQ(read.Write.Bytes, 0u);
        EXPECT_GT(read.Write.Needed, ChangeBufferSize);
        needs.push_back(read.Write.Needed);
        std::vector<unsigned char> large(read.Write.Needed);
        TChangeWrite write = queue.Write(large.data(), read.Write.Needed);
        ASSERT_GT(write.Bytes, 0u);
        EXPECT_LE(write.Bytes, read.Write.Needed);
        for (const TDecodedChange& c : DecodeChangeRecords(large.data(), write.Bytes)) changes.push_back(c);
    }
    EXPECT_EQ(needs.size(), 2u);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].FileOperation, foAdded);
    EXPECT_EQ(changes[0].NewName, std::string(2100, 'L'));
    EXPECT_EQ(changes[1].FileOperation, foRenamed);
    EXPECT_EQ(changes[1].OldName, std::string(1100, 'o'));
    EXPECT_EQ(changes[1].NewName, std::string(1100, 'n'));
    EXPECT_EQ(changes[2].NewName, "after");
    EXPECT_EQ(queue.Bytes(), 0u);
}

// Keeps everything it is given, numbered from 1, and notes what is handed on.
class TNumberingIntake : public TChangeIntake {
public:
    std::uint64_t Keep(std::uint32_t Action, const std::u16string& Name, const std::u16string& NewName) override {
        Kept.push_back({Action, std::string(Name.begin(), Name.end()) + (NewName.empty() ? "" : ">") +
                                    std::string(NewName.begin(), NewName.end())});
        return Kept.size();
    }
    void HandedOn(std::uint64_t) override {}
    std::vector<std::pair<std::uint32_t, std::string>> Kept;
};

TEST(ChangeRecordQueue, EachRecordCarriesTheNumberItsChangeWasKeptUnder) {
    TChangeRecordQueue queue(8 * 1024);
    TNumberingIntake intake;
    queue.SetIntake(&intake);
    queue.Push(ChangeActionAdded, Wide("a"));
    queue.Push(ChangeActionModified, Wide("a"));
    queue.Push(ChangeActionModified, Wide("a"));  // folded: one change, kept once
    queue.PushRename(Wide("a"), Wide("b"));
    queue.PushLoss();  // a mark is no change
    queue.Push(ChangeActionRemoved, Wide("b"));
    EXPECT_EQ(intake.Kept, (std::vector<std::pair<std::uint32_t, std::string>>{
                               {ChangeActionAdded, "a"}, {ChangeActionModified, "a"},
                               {ChangeActionRenamedOldName, "a>b"}, {ChangeActionRemoved, "b"}}));

    TRead read = ReadOne(queue);
    // One number per record in the buffer; the old-name half of the rename completes nothing.
    EXPECT_EQ(read.Write.Kept, (std::vector<std::uint64_t>{1, 2, 0, 3}));
    ASSERT_EQ(read.Changes.size(), 3u);
    EXPECT_EQ(read.Changes[2].Record, 3u);
    EXPECT_EQ(ReadOne(queue).Write.Loss, TChangeLoss::clOverflow);
    EXPECT_EQ(ReadOne(queue).Write.Kept, std::vector<std::uint64_t>{4});

    // What the queue refuses past its bound is not kept: the loss mark stands for it.
    const std::size_t before = intake.Kept.size();
    for (int i = 0; i < 1000; ++i) queue.Push(ChangeActionAdded, Wide("f" + std::to_string(i)));
    const std::size_t kept = intake.Kept.size() - before;
    std::size_t records = 0;
    while (!queue.Empty()) {
        for (std::uint64_t n : ReadOne(queue).Write.Kept) {
            EXPECT_EQ(n, before + 1 + records);
            ++records;
        }
    }
    EXPECT_GT(kept, 10u);
    EXPECT_LT(kept, 1000u);
    EXPECT_EQ(records, kept);
}

TEST(ChangeRecordQueue, TheLongestNameThatFitsIsDelivered) {
    TChangeRecordQueue queue;
    const std::size_t longest = (ChangeBufferSize - 12) / 2;
    queue.Push(ChangeActionAdded, std::u16string(longest, u'a'));
    TRead read = ReadOne(queue);
    EXPECT_EQ(read.Write.Loss, TChangeLoss::clNone);
    EXPECT_EQ(read.Write.Bytes, ChangeBufferSize);
    ASSERT_EQ(read.Changes.size(), 1u);
    EXPECT_EQ(read.Changes[0].NewName.size(), longest);
}

}  // namespace
