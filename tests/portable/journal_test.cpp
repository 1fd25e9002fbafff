// The queue journal: its record layout (pure functions on bytes) and the file that holds
// it across stops, crashes and restarts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "events/journal.h"
#include "events/journal_format.h"
#include "test_util.h"

namespace {

TJournalEntry Entry(std::uint64_t Sequence, const std::string& Name, TFileOperation Operation = foAdded,
                    const std::string& Old = "/in/") {
    return TJournalEntry{Sequence, 2, "/in", Operation, "/in/" + Name, Old};
}

// Journal puts JournalHeader in front of the records joined in order, giving the bytes
// DecodeJournal reads; Journal({}) is the header alone.
std::string Journal(const std::vector<std::string>& Records) {
    std::string bytes(JournalHeader);
    for (const std::string& r : Records) bytes += r;
    return bytes;
}

// Sequences reduces decoded entries to their numbers, so the table below checks only which entries
// are pending and in what order.
std::vector<std::uint64_t> Sequences(const std::vector<TJournalEntry>& Entries) {
    std::vector<std::uint64_t> s;
    for (const auto& e : Entries) s.push_back(e.Sequence);
    return s;
}

// 0xCBF43926 is the well-known check value of the common CRC-32 for the text "123456789", so Crc32
// must be that CRC.
TEST(JournalFormat, Crc32OfTheCheckString) { EXPECT_EQ(Crc32("123456789"), 0xCBF43926u); }

TEST(JournalFormat, EntriesComeBackByteForByte) {
    // Names are kept exactly: bytes that are no UTF-8, a zero byte, line ends, quotes.
    const std::vector<TJournalEntry> entries = {
        {1, 0, "/in", foAdded, "/in/a.txt", "/in/"},
        {2, 7, "C:\\In", foRemoved, "C:\\In\\x y.csv", "C:\\In\\"},
        {3, 1, "/in", foModified, std::string("/in/\xff\xfe\0z\r\n\"", 11), "/in/"},
        {4, 0xFFFFFFFFu, "", foRenamed, "/in/new", "/in/old"},
        {0xFFFFFFFFFFFFull, 3, "/in", foAdded, "", ""},
    };
    // Every entry is encoded on its own and the records are simply joined, so records must be
    // self-delimiting.
    std::vector<std::string> records;
    for (const auto& e : entries) records.push_back(EncodeJournalEntry(e));
    TJournalContents c = DecodeJournal(Journal(records));
    EXPECT_EQ(c.Condition, TJournalCondition::jcClean) << c.Fault;
    EXPECT_EQ(c.Pending, entries);
    // NextSequence is one past the highest sequence read, here the 48-bit value 0xFFFFFFFFFFFF.
    EXPECT_EQ(c.NextSequence, 0xFFFFFFFFFFFFull + 1);
    // On a clean decode every byte counts as valid, header included.
    EXPECT_EQ(c.ValidBytes, Journal(records).size());
}

TEST(JournalFormat, WhatTheBytesSay) {
    const std::string e1 = EncodeJournalEntry(Entry(1, "a"));
    const std::string e2 = EncodeJournalEntry(Entry(2, "b"));
    const std::string e3 = EncodeJournalEntry(Entry(3, "c"));
    const std::string d1 = EncodeJournalDone(1);
    const std::string d2 = EncodeJournalDone(2);
    // flipLast toggles the lowest bit of the final byte, leaving the length field intact while the
    // checksum no longer matches.
    auto flipLast = [](std::string s) {
        s.back() = static_cast<char>(s.back() ^ 0x01);
        return s;
    };
    const std::size_t header = JournalHeader.size();
    // A record of a kind this service never writes, with a good checksum.
    std::string strange = "X";
    // The payload is a kind byte 'X' followed by eight 0x01 bytes, nine bytes in all.
    strange += std::string(8, '\x01');
    std::string strangeRecord;
    // The record is built as the tests assume the layout: the payload length, then the payload's
    // CRC, each as four little-endian bytes, then the payload; the length 9 goes out as 09 00 00
    // 00.
    for (std::uint32_t v : {static_cast<std::uint32_t>(strange.size()), Crc32(strange)}) {
        for (int i = 0; i < 4; ++i) strangeRecord += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    strangeRecord += strange;

    // ValidBytes is where decoding stopped trusting the bytes: damage that only affects the final
    // record gives jcTornTail with ValidBytes just before it, while damage followed by more bytes,
    // an unknown kind, an impossible length or a repeated entry gives jcUnreadable, keeping what
    // came before.
    struct Case {
        const char* Label;
        std::string Bytes;
        TJournalCondition Condition;
        std::vector<std::uint64_t> Pending;
        std::uint64_t ValidBytes;
    } cases[] = {
        {"empty file", "", TJournalCondition::jcClean, {}, 0},
        {"header only", Journal({}), TJournalCondition::jcClean, {}, header},
        {"done marks remove their entries", Journal({e1, e2, d1, e3}), TJournalCondition::jcClean, {2, 3},
         header + e1.size() + e2.size() + d1.size() + e3.size()},
        {"all done", Journal({e1, e2, d2, d1}), TJournalCondition::jcClean, {}, Journal({e1, e2, d2, d1}).size()},
        {"a mark whose entry went in a compaction", Journal({d1, e2}), TJournalCondition::jcClean, {2},
         Journal({d1, e2}).size()},
        {"half of the last record", Journal({e1, e2.substr(0, e2.size() / 2)}), TJournalCondition::jcTornTail, {1},
         header + e1.size()},
        {"only the length of the last record", Journal({e1, e2.substr(0, 3)}), TJournalCondition::jcTornTail, {1},
         header + e1.size()},
        {"last record written wrong", Journal({e1, flipLast(e2)}), TJournalCondition::jcTornTail, {1},
         header + e1.size()},
        {"zeros where the last record should be", Journal({e1, std::string(40, '\0')}), TJournalCondition::jcTornTail,
         {1}, header + e1.size()},
        {"half a header", std::string(JournalHeader.substr(0, 3)), TJournalCondition::jcTornTail, {}, 0},
        {"damage before the last record", Journal({e1, flipLast(e2), e3}), TJournalCondition::jcUnreadable, {1},
         header + e1.size()},
        {"damage in the first record", Journal({flipLast(e1), e2}), TJournalCondition::jcUnreadable, {}, header},
        {"not a journal", "<?xml version=\"1.0\"?><Server/>", TJournalCondition::jcUnreadable, {}, 0},
        {"a record of an unknown kind", Journal({e1, strangeRecord, e2}), TJournalCondition::jcUnreadable, {1},
         header + e1.size()},
        {"an impossible length", Journal({e1, std::string("\xff\xff\xff\x7f", 4) + std::string(60, 'x')}),
         TJournalCondition::jcUnreadable, {1}, header + e1.size()},
        {"the same entry twice", Journal({e1, e1}), TJournalCondition::jcUnreadable, {1}, header + e1.size()},
    };
    // Each case decodes its bytes afresh; the labels name the case in any failure.
    for (const Case& c : cases) {
        TJournalContents contents = DecodeJournal(c.Bytes);
        EXPECT_EQ(contents.Condition, c.Condition) << c.Label << ": " << contents.Fault;
        EXPECT_EQ(Sequences(contents.Pending), c.Pending) << c.Label;
        EXPECT_EQ(contents.ValidBytes, c.ValidBytes) << c.Label;
        // A fault text is present exactly when the condition is not clean, including for a torn
        // tail.
        EXPECT_EQ(contents.Fault.empty(), c.Condition == TJournalCondition::jcClean) << c.Label;
    }
}

// Each test gets its own temporary folder, and the journal file inside it does not exist until a
// test creates it.
class JournalFile : public testing::Test {
protected:
    std::string Path() const { return FDir / "queue.journal"; }
    // Open collects the journal's warnings and hands them out only when the caller asks for them.
    std::vector<TJournalEntry> Open(TQueueJournal& j, std::vector<std::string>* warnings = nullptr) {
        std::vector<std::string> w;
        auto pending = j.Open(w);
        if (warnings) *warnings = w;
        return pending;
    }
    // The entry goes in with sequence 0; since the returned copy is later compared with what a
    // reopen yields, these tests rely on j.Append writing the number it assigns into e.
    TJournalEntry Append(TQueueJournal& j, const std::string& name, TFileOperation Operation = foAdded) {
        TJournalEntry e = Entry(0, name, Operation);
        j.Append(e);
        return e;
    }
    testutil::TempDir FDir{"veltrane-journal"};
};

TEST_F(JournalFile, UnfinishedEntriesComeBackInTheirOrderAfterAReopen) {
    std::vector<TJournalEntry> kept;
    {
        // The block scope ends j's life before again opens the same file, so the reopen sees only
        // what the first instance left on disk.
        TQueueJournal j(Path());
        EXPECT_TRUE(Open(j).empty());
        TJournalEntry a = Append(j, "a");
        kept.push_back(Append(j, "b"));
        TJournalEntry c = Append(j, "c");
        kept.push_back(Append(j, "d"));
        j.MarkDone(a.Sequence);
        j.MarkDone(c.Sequence);
        // Four appended minus two marked done leaves b and d, in append order.
        EXPECT_EQ(j.PendingCount(), 2u);
    }
    TQueueJournal again(Path());
    std::vector<std::string> warnings;
    EXPECT_EQ(Open(again, &warnings), kept);
    EXPECT_TRUE(warnings.empty());
    // New entries never reuse a number still in the file.
    TJournalEntry e = Append(again, "e");
    EXPECT_GT(e.Sequence, kept.back().Sequence);
}

TEST_F(JournalFile, AJournalWithNothingPendingShrinksToItsHeader) {
    TQueueJournal j(Path());
    Open(j);
    std::vector<TJournalEntry> entries;
    for (int i = 0; i < 20; ++i) entries.push_back(Append(j, "f" + std::to_string(i)));
    // The size bound only shows that the twenty records really reached the file.
    EXPECT_GT(std::filesystem::file_size(Path()), 20 * JournalHeader.size());
    for (const auto& e : entries) j.MarkDone(e.Sequence);
    // The size is checked right after the last MarkDone, so the shrink to the header happens
    // within that call, with no waiting.
    EXPECT_EQ(std::filesystem::file_size(Path()), JournalHeader.size());
    // And goes on taking entries.
    TJournalEntry after = Append(j, "after");
    // The entry appended after the shrink must be the only one pending in the file.
    EXPECT_EQ(DecodeJournal(testutil::ReadFileBytes(Path())).Pending, std::vector<TJournalEntry>{after});
}

TEST_F(JournalFile, WhatACrashLeftMidWriteIsSkippedAndTheRestKept) {
    std::vector<TJournalEntry> kept;
    {
        TQueueJournal j(Path());
        Open(j);
        kept.push_back(Append(j, "a"));
        kept.push_back(Append(j, "b"));
        Append(j, "torn");
    }
    std::string bytes = testutil::ReadFileBytes(Path());
    // Cutting the last five bytes leaves the "torn" record incomplete, the case DecodeJournal
    // reports as jcTornTail.
    testutil::WriteFileBytes(Path(), bytes.substr(0, bytes.size() - 5));
    TQueueJournal again(Path());
    std::vector<std::string> warnings;
    EXPECT_EQ(Open(again, &warnings), kept);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("incomplete"), std::string::npos) << warnings[0];
    // A torn tail is repaired in place; only an unreadable journal is moved aside.
    EXPECT_TRUE(again.MovedAsideTo().empty());
    // Written anew without the torn bytes, so the next append is readable after it.
    TJournalEntry next = Append(again, "next");
    kept.push_back(next);
    // The file read back must decode cleanly, so the appended record cannot sit behind leftover
    // torn bytes.
    TJournalContents c = DecodeJournal(testutil::ReadFileBytes(Path()));
    EXPECT_EQ(c.Condition, TJournalCondition::jcClean) << c.Fault;
    EXPECT_EQ(c.Pending, kept);
}

TEST_F(JournalFile, AnUnreadableJournalIsMovedAsideAndTheServiceGoesOn) {
    const std::string garbage = "this is not a journal at all";
    testutil::WriteFileBytes(Path(), garbage);
    TQueueJournal j(Path());
    std::vector<std::string> warnings;
    EXPECT_TRUE(Open(j, &warnings).empty());
    ASSERT_EQ(warnings.size(), 1u);
    // The warning names the place the old file went, and that file keeps the garbage unchanged.
    ASSERT_FALSE(j.MovedAsideTo().empty());
    EXPECT_NE(warnings[0].find(j.MovedAsideTo()), std::string::npos) << warnings[0];
    EXPECT_EQ(testutil::ReadFileBytes(j.MovedAsideTo()), garbage);
    TJournalEntry e = Append(j, "fresh");
    // After moving the bad file aside, the journal starts a new file at Path and takes entries
    // there.
    EXPECT_EQ(DecodeJournal(testutil::ReadFileBytes(Path())).Pending, std::vector<TJournalEntry>{e});
}

TEST_F(JournalFile, ALongBusyJournalIsRewrittenWithOnlyWhatIsPending) {
    TQueueJournal j(Path());
    Open(j);
    const std::string longName(4000, 'n');
    std::vector<TJournalEntry> entries;
    // One entry stays pending throughout (a file busy for a long time), so the journal
    // never empties by itself.
    TJournalEntry busy = Append(j, "busy");
    // The 400 long names add well over a megabyte of records while busy stays pending.
    for (int i = 0; i < 400; ++i) entries.push_back(Append(j, longName + std::to_string(i)));
    for (const auto& e : entries) j.MarkDone(e.Sequence);
    // The journal's own thread rewrites it, so that the worker marking done does not wait.
    EXPECT_TRUE(testutil::WaitUntil([&] { return std::filesystem::file_size(Path()) < TQueueJournal::RewriteBytes; }));
    TJournalContents c = DecodeJournal(testutil::ReadFileBytes(Path()));
    EXPECT_EQ(c.Condition, TJournalCondition::jcClean) << c.Fault;
    EXPECT_EQ(c.Pending, std::vector<TJournalEntry>{busy});
    // And it goes on taking entries after the rewrite.
    TJournalEntry after = Append(j, "after");
    // Entries appended after the rewrite follow the kept one in order.
    EXPECT_EQ(DecodeJournal(testutil::ReadFileBytes(Path())).Pending, (std::vector<TJournalEntry>{busy, after}));
}

TEST_F(JournalFile, PendingEntriesAreWhatARestartWouldQueue) {
    TQueueJournal j(Path());
    Open(j);
    TJournalEntry a = Append(j, "a");
    TJournalEntry b = Append(j, "b");
    TJournalEntry c = Append(j, "c", foRenamed);
    j.MarkDone(b.Sequence);
    // PendingEntries answers from the open journal without a reopen; a rename is kept like any
    // other kind.
    EXPECT_EQ(j.PendingEntries(), (std::vector<TJournalEntry>{a, c}));
    // Writing is expected to be true after a successful Open.
    EXPECT_TRUE(j.Writing());
}

}  // namespace
