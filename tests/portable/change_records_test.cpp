// Decoding of change record buffers: the record walk, rename pairs, repeats under either
// letter-case rule, the extension filter and names kept exactly, on buffers laid out byte
// by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/directory_change_source.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "watch/change_records.h"
#include "watch/unrepresentable_names.h"

namespace {

// One record to lay out: its action number and its name, given either as system text or, for names
// that text cannot hold, directly as UTF-16 units.
struct TRecord {
    std::uint32_t Action;
    std::string Name;  // system text; a "|" stands for the path delimiter
    std::u16string Wide = {};  // when not empty, the name as the system gives it, in place of Name
};

// Turning "|" into the system's delimiter lets one table serve both systems.
std::string Native(std::string Name) {
    for (char& c : Name) {
        if (c == '|') c = PathDelimiter();
    }
    return Name;
}

// Lays Records out as the system does: each at a 4-byte boundary, chained by
// NextEntryOffset, 0 on the last one.
std::vector<unsigned char> Buffer(const std::vector<TRecord>& Records) {
    // The buffer is always ChangeBufferSize bytes of zeros, because callers hand its full size to
    // the walk; the caller keeps Records small enough to fit.
    std::vector<unsigned char> buffer(ChangeBufferSize, 0);
    std::size_t offset = 0;
    std::size_t previous = 0;
    for (std::size_t i = 0; i < Records.size(); ++i) {
        // A non-empty Wide is used as it stands; otherwise Name is converted after its delimiters
        // are made native.
        std::u16string name = Records[i].Wide.empty() ? SystemToWide(Native(Records[i].Name)) : Records[i].Wide;
        std::uint32_t bytes = static_cast<std::uint32_t>(name.size() * 2);
        // A record's NextEntryOffset is written only once the next record is placed, so the last
        // one keeps the 0 from the zero fill.
        if (i > 0) {
            std::uint32_t next = static_cast<std::uint32_t>(offset - previous);
            std::memcpy(&buffer[previous], &next, 4);
        }
        // Layout: NextEntryOffset at +0, the action at +4, the name's length in bytes at +8 and
        // the UTF-16 name from +12, all in host byte order.
        std::memcpy(&buffer[offset + 4], &Records[i].Action, 4);
        std::memcpy(&buffer[offset + 8], &bytes, 4);
        std::memcpy(&buffer[offset + 12], name.data(), bytes);
        previous = offset;
        // The next start is rounded up to 4: a first record "a.txt" takes 12 + 10 = 22 bytes, (22
        // + 3) & ~3 = 24, so the second record starts at 24.
        offset = (offset + 12 + bytes + 3) & ~std::size_t{3};
    }
    return buffer;
}

// An empty OldName comes out as Dir() alone, which is the old name an added, removed or modified
// change carries.
struct TExpected {
    TFileOperation Operation;
    std::string NewName;  // relative, "|" for the delimiter
    std::string OldName;
};

struct TDeliveryCase {
    const char* Label;
    std::vector<TRecord> Records;
    std::string Filter;
    std::vector<TExpected> Expected;
    // ncIgnored applies unless a case says otherwise.
    TNameCase NameCase = TNameCase::ncIgnored;
};

std::string Dir() { return IncludeTrailingPathDelimiter("watched"); }

class DeliveryTable : public testing::TestWithParam<TDeliveryCase> {};

TEST_P(DeliveryTable, ReportsWhatTheRecordsSay) {
    const TDeliveryCase& c = GetParam();
    std::vector<unsigned char> buffer = Buffer(c.Records);
    // SelectChanges is given the whole buffer, so the zeros after the last record must not be read
    // as records.
    std::vector<TReportedChange> got = SelectChanges(buffer.data(), buffer.size(), Dir(), c.Filter, c.NameCase);
    ASSERT_EQ(got.size(), c.Expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].FileOperation, c.Expected[i].Operation);
        EXPECT_EQ(got[i].NewFileName, Dir() + Native(c.Expected[i].NewName));
        EXPECT_EQ(got[i].OldFileName, Dir() + Native(c.Expected[i].OldName));
    }
}

// Actions 1, 2 and 3 give added, removed and modified, and a 4 followed by a 5 is one rename. A
// lone 4, a 5 with no 4 before it, or a 4 whose pair is broken by another known action gives
// nothing, while unknown actions such as 9 and 0 are skipped without breaking a pair. A change
// equal to any earlier one in the buffer is dropped. The filter keeps a name whose extension
// occurs in the filter text in any case, so "d.tx" passes "*.txt;*.DOC"; a rename is judged by its
// new name.
INSTANTIATE_TEST_SUITE_P(
    Records, DeliveryTable,
    testing::Values(
        TDeliveryCase{"added", {{1, "a.txt"}}, "", {{foAdded, "a.txt", ""}}},
        TDeliveryCase{"removed", {{2, "a.txt"}}, "", {{foRemoved, "a.txt", ""}}},
        TDeliveryCase{"modified", {{3, "sub|a.txt"}}, "", {{foModified, "sub|a.txt", ""}}},
        TDeliveryCase{"rename pair", {{4, "old.txt"}, {5, "new.txt"}}, "", {{foRenamed, "new.txt", "old.txt"}}},
        TDeliveryCase{"old name alone reports nothing", {{4, "old.txt"}}, "", {}},
        TDeliveryCase{"new name at the start of the buffer", {{5, "new.txt"}, {1, "a.txt"}}, "",
                      {{foAdded, "a.txt", ""}}},
        TDeliveryCase{"new name after another kind ended the rename",
                      {{4, "old.txt"}, {1, "a.txt"}, {5, "new.txt"}}, "", {{foAdded, "a.txt", ""}}},
        TDeliveryCase{"unknown action skipped, walk goes on",
                      {{4, "old.txt"}, {9, "x"}, {5, "new.txt"}, {0, "y"}, {2, "b"}}, "",
                      {{foRenamed, "new.txt", "old.txt"}, {foRemoved, "b", ""}}},
        TDeliveryCase{"repeats dropped, letter case ignored",
                      {{1, "a.txt"}, {3, "a.txt"}, {1, "A.TXT"}, {3, "a.Txt"}, {2, "a.txt"}, {1, "a.txt"}}, "",
                      {{foAdded, "a.txt", ""}, {foModified, "a.txt", ""}, {foRemoved, "a.txt", ""}}},
        TDeliveryCase{"renames repeat only with both names equal",
                      {{4, "a"}, {5, "b"}, {4, "A"}, {5, "B"}, {4, "c"}, {5, "b"}}, "",
                      {{foRenamed, "b", "a"}, {foRenamed, "b", "c"}}},
        TDeliveryCase{"case significant: names differing in case are distinct",
                      {{1, "R1.pdf"}, {1, "r1.pdf"}, {1, "R1.pdf"}, {3, "r1.PDF"}, {3, "r1.PDF"}}, "",
                      {{foAdded, "R1.pdf", ""}, {foAdded, "r1.pdf", ""}, {foModified, "r1.PDF", ""}},
                      TNameCase::ncSignificant},
        TDeliveryCase{"case significant: renames differing in case are distinct",
                      {{4, "a"}, {5, "b"}, {4, "A"}, {5, "b"}, {4, "a"}, {5, "B"}, {4, "a"}, {5, "b"}}, "",
                      {{foRenamed, "b", "a"}, {foRenamed, "b", "A"}, {foRenamed, "B", "a"}},
                      TNameCase::ncSignificant},
        TDeliveryCase{"case significant: three spellings arriving together are three changes",
                      {{1, "case.txt"}, {1, "CASE.txt"}, {1, "Case.Txt"}, {3, "CASE.txt"}, {3, "case.txt"}}, "",
                      {{foAdded, "case.txt", ""},
                       {foAdded, "CASE.txt", ""},
                       {foAdded, "Case.Txt", ""},
                       {foModified, "CASE.txt", ""},
                       {foModified, "case.txt", ""}},
                      TNameCase::ncSignificant},
        TDeliveryCase{"case ignored: three spellings arriving together are one change",
                      {{1, "case.txt"}, {1, "CASE.txt"}, {1, "Case.Txt"}}, "", {{foAdded, "case.txt", ""}}},
        TDeliveryCase{"renames whose names run together into one text are two changes",
                      {{4, "mwatched|y"}, {5, "x"}, {4, "y"}, {5, "xwatched|m"}}, "",
                      {{foRenamed, "x", "mwatched|y"}, {foRenamed, "xwatched|m", "y"}},
                      TNameCase::ncSignificant},
        TDeliveryCase{"names kept exactly: blanks and control characters at the ends are theirs",
                      {{1, " a.txt"}, {1, "a.txt"}, {1, "a.txt "}, {1, " \t a b.txt\r\n "}, {1, "\x01z.txt\x1f"}},
                      "",
                      {{foAdded, " a.txt", ""},
                       {foAdded, "a.txt", ""},
                       {foAdded, "a.txt ", ""},
                       {foAdded, " \t a b.txt\r\n ", ""},
                       {foAdded, "\x01z.txt\x1f", ""}}},
        TDeliveryCase{"names kept exactly in both halves of a rename",
                      {{4, " old.txt"}, {5, "new.txt "}}, "", {{foRenamed, "new.txt ", " old.txt"}}},
        TDeliveryCase{"filter: extension inside the filter text, any case",
                      {{1, "a.TXT"}, {1, "b.doc"}, {1, "c.bin"}, {1, "noext"}, {1, "d.tx"}}, "*.txt;*.DOC",
                      {{foAdded, "a.TXT", ""}, {foAdded, "b.doc", ""}, {foAdded, "d.tx", ""}}},
        TDeliveryCase{"filter: a dot followed by a delimiter is no extension",
                      {{1, "dir.txt|file"}, {1, "dir.txt|file.txt"}}, ".txt", {{foAdded, "dir.txt|file.txt", ""}}},
        TDeliveryCase{"filter: *.* and empty pass everything", {{1, "noext"}, {1, "a.bin"}}, "*.*",
                      {{foAdded, "noext", ""}, {foAdded, "a.bin", ""}}},
        TDeliveryCase{"filter: a rejected change still counts as seen",
                      {{1, "a.bin"}, {1, "a.BIN"}, {1, "b.txt"}}, ".txt", {{foAdded, "b.txt", ""}}},
        TDeliveryCase{"filter applies to the new name of a rename", {{4, "a.txt"}, {5, "a.bin"}, {4, "b.bin"}, {5, "b.txt"}},
                      ".txt", {{foRenamed, "b.txt", "b.bin"}}}),
    [](const testing::TestParamInfo<TDeliveryCase>& info) {
        std::string name;
        // Label characters other than letters and digits become "_" to form the test's name.
        for (const char* p = info.param.Label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(ChangeRecordWalk, EachChangeNamesTheRecordThatCompletesIt) {
    // Whoever hands the changes on learns from it which records are done with: a rename
    // at its new-name record, and a repeat or a filtered name not at all.
    std::vector<unsigned char> buffer =
        Buffer({{1, "a.txt"}, {4, "old.txt"}, {5, "new.txt"}, {9, "x"}, {3, "a.txt"}, {3, "a.txt"}, {1, "b.bin"},
                {2, "c.txt"}});
    std::vector<std::size_t> decoded;
    for (const TDecodedChange& c : DecodeChangeRecords(buffer.data(), buffer.size())) decoded.push_back(c.Record);
    // Records are counted from 0. The rename is numbered 2, by its new-name record, and the
    // unknown action at 3 gives nothing. DecodeChangeRecords keeps the repeat at 5 and the .bin
    // add at 6.
    EXPECT_EQ(decoded, (std::vector<std::size_t>{0, 2, 4, 5, 6, 7}));
    std::vector<std::size_t> reported;
    for (const TReportedChange& c : SelectChanges(buffer.data(), buffer.size(), Dir(), ".txt")) {
        reported.push_back(c.Record);
    }
    // SelectChanges drops 5 as a repeat of 4 and drops 6 through the ".txt" filter.
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 2, 4, 7}));
}

TEST(ChangeRecordWalk, AllZeroBufferReportsNothing) {
    std::vector<unsigned char> buffer(ChangeBufferSize, 0);
    // The first record then has action 0, which is no known action, and a NextEntryOffset of 0,
    // which ends the walk.
    EXPECT_TRUE(DecodeChangeRecords(buffer.data(), buffer.size()).empty());
}

TEST(ChangeRecordWalk, RecordReachingPastTheBufferEndsTheWalk) {
    std::vector<unsigned char> buffer = Buffer({{1, "first"}, {1, "second"}});
    // The second record claims a name longer than what is left of the buffer.
    std::uint32_t secondAt;
    // The first record's NextEntryOffset is where the second record starts.
    std::memcpy(&secondAt, &buffer[0], 4);
    // The claimed length makes the name end two bytes past the buffer: secondAt + 12 + huge =
    // ChangeBufferSize + 2.
    std::uint32_t huge = static_cast<std::uint32_t>(ChangeBufferSize - secondAt - 12 + 2);
    std::memcpy(&buffer[secondAt + 8], &huge, 4);
    std::vector<TDecodedChange> got = DecodeChangeRecords(buffer.data(), buffer.size());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].NewName, "first");
}

TEST(ChangeRecordWalk, NameEndingExactlyAtTheBufferEndIsRead) {
    std::vector<unsigned char> buffer(ChangeBufferSize, 0);
    // A 12-byte header at ChangeBufferSize - 16 leaves exactly 4 bytes, two UTF-16 units, before
    // the end.
    std::uint32_t at = ChangeBufferSize - 12 - 4;  // a two-character name fills the rest
    std::uint32_t next = at;
    std::uint32_t action = 1;
    std::uint32_t bytes = 4;
    // The all-zero record at offset 0 has action 0 and is skipped, so "ok" is the only change.
    std::memcpy(&buffer[0], &next, 4);
    std::memcpy(&buffer[at + 4], &action, 4);
    std::memcpy(&buffer[at + 8], &bytes, 4);
    // Each unit's low byte is written first, and its high byte is left 0.
    buffer[at + 12] = 'o';
    buffer[at + 14] = 'k';
    std::vector<TDecodedChange> got = DecodeChangeRecords(buffer.data(), buffer.size());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].NewName, "ok");
}

TEST(ChangeRecordWalk, HeaderPastTheEndOrAnOffsetBeyondItEndsTheWalk) {
    std::vector<unsigned char> buffer = Buffer({{1, "a"}});
    // A header at ChangeBufferSize - 8 would need 12 bytes, but only 8 remain.
    std::uint32_t next = ChangeBufferSize - 8;  // a header that would straddle the end
    std::memcpy(&buffer[0], &next, 4);
    EXPECT_EQ(DecodeChangeRecords(buffer.data(), buffer.size()).size(), 1u);
    // An offset far past the end must stop the walk the same way, so both times only the first
    // record is reported.
    next = 0xFFFFFFF0u;
    std::memcpy(&buffer[0], &next, 4);
    EXPECT_EQ(DecodeChangeRecords(buffer.data(), buffer.size()).size(), 1u);
}

TEST(ChangeRecordWalk, FullNamesBeginWithTheDirectory) {
    std::vector<unsigned char> buffer = Buffer({{1, "sub|f.txt"}});
    std::string dir = IncludeTrailingPathDelimiter("base");
    std::vector<TReportedChange> got = SelectChanges(buffer.data(), buffer.size(), dir, "");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].NewFileName, dir + "sub" + PathDelimiter() + "f.txt");
    // An added change's old name is the directory alone.
    EXPECT_EQ(got[0].OldFileName, dir);
}

TEST(ChangeRecordWalk, TheSystemsNameRuleDecidesWhatIsARepeat) {
    // Linux tells "R1.pdf" and "r1.pdf" apart, so both are reported; Windows takes them
    // for one file and reports it once.
    std::vector<unsigned char> buffer = Buffer({{1, "R1.pdf"}, {1, "r1.pdf"}, {1, "R1.pdf"}});
    std::vector<TReportedChange> got = SelectChanges(buffer.data(), buffer.size(), Dir(), "");
    std::vector<std::string> names;
    for (const TReportedChange& change : got) names.push_back(change.NewFileName);
    // The same buffer gives two changes or one, depending only on FileNamesCaseSensitive.
    if (FileNamesCaseSensitive()) {
        EXPECT_EQ(names, (std::vector<std::string>{Dir() + "R1.pdf", Dir() + "r1.pdf"}));
    } else {
        EXPECT_EQ(names, (std::vector<std::string>{Dir() + "R1.pdf"}));
    }
}

// A name the system's text cannot carry is never reported: any name the service gave it
// could be another file's. A lone surrogate is such a name on every system (no code page
// has it, and it stands for no byte of a Linux name). The walk goes on past it, a rename
// pair with it in either half goes as a whole, and the delivery names each such name once,
// as a warning shows it, unless the extension filter would have dropped the change anyway.
TEST(ChangeRecordWalk, NamesThatCannotBeCarriedAreNamedOnceAndNeverReported) {
    const std::u16string lone = u"x\xD800y.txt";
    const std::u16string loneOld = u"\xDBFFold.txt";
    std::vector<unsigned char> buffer = Buffer({{1, "", lone},
                                                {3, "", lone},
                                                {1, "ok.txt"},
                                                {4, "", loneOld},
                                                {5, "renamed.txt"},
                                                {4, "old.txt"},
                                                {5, "", u"z\xDC00.txt"},
                                                {1, "", u"\xD800.bin"}});
    std::vector<std::string> unrepresentable;
    std::vector<TReportedChange> got =
        SelectChanges(buffer.data(), buffer.size(), Dir(), ".txt", TNameCase::ncIgnored, &unrepresentable);
    // Only ok.txt survives: both rename pairs go as a whole, one for a lone unit in its old half
    // and the other for one in its new half.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].NewFileName, Dir() + "ok.txt");
    // "x\xD800y.txt" is named once even though two records carry it, each lone unit is shown as
    // <U+...>, and "\xD800.bin" is not named because ".txt" would have dropped it anyway.
    EXPECT_EQ(unrepresentable, (std::vector<std::string>{Dir() + "x<U+D800>y.txt", Dir() + "<U+DBFF>old.txt",
                                                         Dir() + "z<U+DC00>.txt"}));
}

TEST(ShownName, KeepsWhatConvertsAndMarksEachUnitThatDoesNot) {
    std::string fullwidth;
    ASSERT_TRUE(WideToSystemExact(u"\xFF41", fullwidth));  // UTF-8 holds every character
    EXPECT_EQ(ShownName(u"a\xFF41.txt"), "a" + fullwidth + ".txt");
    // A high then a low surrogate, in that order, convert as one character, just as WideToSystem
    // gives them.
    EXPECT_EQ(ShownName(u"\xD83D\xDE00"), WideToSystem(u"\xD83D\xDE00"));  // a pair is one character
    // In the reverse order, each unit is marked on its own.
    EXPECT_EQ(ShownName(u"\xDE00\xD83D!"), "<U+DE00><U+D83D>!");            // the wrong way round is two units
    EXPECT_EQ(ShownName(u""), "");
}

TEST(UnrepresentableNames, EachFolderAndNameIsWarnedAboutOnce) {
    // The folder and the name hold a quote and a line break, so the expected text shows both
    // passed through EscapeLogName.
    const std::string folder = Dir() + "once\"";
    const std::string name = folder + "<U+D800>\n.txt";
    const std::string warning = UnrepresentableNameWarning(folder, name);
    EXPECT_NE(warning.find("\"" + EscapeLogName(name) + "\" in the watched folder \"" + EscapeLogName(folder) + "\""),
              std::string::npos)
        << warning;
    EXPECT_NE(warning.find("not acted on"), std::string::npos) << warning;
    // A second call for the same folder and name returns "", while another folder with the same
    // name gets a warning again.
    EXPECT_EQ(UnrepresentableNameWarning(folder, name), "");
    EXPECT_NE(UnrepresentableNameWarning(folder + "other", name), "");
}

TEST(ChangeRecordWalk, TheFileSystemDecidesForEachPairOfSpellings) {
    // A folder "cs" that tells case apart below one that does not: only spellings that part
    // inside it are two names, and the question is asked for no other pair.
    std::vector<unsigned char> buffer = Buffer({{1, "cs|case.txt"},
                                                {1, "cs|CASE.txt"},
                                                {1, "CS|case.txt"},
                                                {1, "ci|case.txt"},
                                                {1, "ci|CASE.txt"},
                                                {1, "ci|case.txt"},
                                                {1, "other.txt"}});
    std::vector<std::pair<std::string, std::string>> asked;
    std::vector<TReportedChange> got = SelectChanges(
        buffer.data(), buffer.size(), Dir(), "", [&](const std::string& First, const std::string& Second) {
            asked.emplace_back(First, Second);
            // It returns true only when both names begin with exactly "cs|", so "CS|case.txt"
            // against "cs|case.txt" is judged to be one file.
            return First.compare(0, 3, Native("cs|")) == 0 && Second.compare(0, 3, Native("cs|")) == 0;
        });
    std::vector<std::string> names;
    for (const TReportedChange& change : got) names.push_back(change.NewFileName);
    // "CS|case.txt" is dropped at its first question, before it could be compared with
    // "cs|CASE.txt". "ci|CASE.txt" is dropped as one file with "ci|case.txt". The repeated
    // "ci|case.txt" and "other.txt" need no question at all.
    EXPECT_EQ(names, (std::vector<std::string>{Dir() + Native("cs|case.txt"), Dir() + Native("cs|CASE.txt"),
                                               Dir() + Native("ci|case.txt"), Dir() + "other.txt"}));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {Native("cs|case.txt"), Native("cs|CASE.txt")},
        {Native("cs|case.txt"), Native("CS|case.txt")},
        {Native("ci|case.txt"), Native("ci|CASE.txt")},
    };
    // Questions come in record order, earlier name first, and only for spellings that differ in
    // letter case alone.
    EXPECT_EQ(asked, expected);
}

TEST(NotifyMask, EachFilterSelectsItsFlag) {
    struct {
        TNotifyFilters Filters;
        std::uint32_t Mask;
    } cases[] = {{0, 0x000}, {3, 0x003}, {27, 0x01B}, {159, 0x11F}, {0xFF, 0x17F},
                 {NotifyFilterBit(nfAccessChange), 0x020}, {NotifyFilterBit(nfCreationDateChange), 0x040},
                 {NotifyFilterBit(nfSecurityChange), 0x100}};
    // Each filter set, including single filters from NotifyFilterBit, must map to the mask beside
    // it in the table.
    for (const auto& c : cases) EXPECT_EQ(NotifyMaskOf(c.Filters), c.Mask) << int(c.Filters);
}

TEST(FileOperationNames, AreTheFourWordsInOrdinalOrder) {
    // FileOperationNames is indexed by the operation's value.
    EXPECT_STREQ(FileOperationNames[foAdded], "Added");
    EXPECT_STREQ(FileOperationNames[foRemoved], "Removed");
    EXPECT_STREQ(FileOperationNames[foModified], "Modified");
    EXPECT_STREQ(FileOperationNames[foRenamed], "Renamed");
}

}  // namespace
