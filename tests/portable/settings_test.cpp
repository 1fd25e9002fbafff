// The settings holder and set.ini: defaults, the written tree, reading every value
// encoding, broken files and the round trip, on the real XML document of the platform.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/setting.h"
#include "config/watcher.h"
#include "framework/application.h"
#include "platform/ascii_text.h"
#include "platform/base64.h"
#include "platform/data_protection.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "platform/xml_document.h"
#include "test_util.h"

namespace {

using TProperties = std::map<std::string, std::string>;

// Every stored property of a definition as text, so one comparison covers them all.
TProperties Describe(const TVeltraneClass& W) {
    // Booleans become "true"/"false" and the operations byte its decimal value, so a whole
    // definition compares as one map of texts.
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    return {{"WatcherPath", W.WatcherPath},
            {"PathUserName", W.PathUserName},
            {"PathPassword", W.PathPassword},
            {"FileFilters", W.FileFilters},
            {"FileNamesInclude", W.FileNamesInclude},
            {"FileNamesExclude", W.FileNamesExclude},
            {"IsSubFolder", b(W.IsSubFolder)},
            {"FileOperationsFilters", std::to_string(W.FileOperationsFilters)},
            {"IsIncludeAttributeOthersChange", b(W.IsIncludeAttributeOthersChange)},
            {"LogFilePath", W.LogFilePath},
            {"ExcuteApplicationPath", W.ExcuteApplicationPath},
            {"ExcuteApplicationParameters", W.ExcuteApplicationParameters},
            {"IsDeleteSourceFile", b(W.IsDeleteSourceFile)},
            {"IsHideApplicationWindow", b(W.IsHideApplicationWindow)}};
}

// These are the values a fresh definition holds. The log path depends on the application
// directory, which the fixture points at its own folder, so it is built on each call. Each change
// replaces one default.
TProperties DefaultsWith(const TProperties& Changes) {
    TProperties p = {{"WatcherPath", ""},
                     {"PathUserName", ""},
                     {"PathPassword", ""},
                     {"FileFilters", "*.*"},
                     {"FileNamesInclude", ""},
                     {"FileNamesExclude", ""},
                     {"IsSubFolder", "true"},
                     {"FileOperationsFilters", "1"},
                     {"IsIncludeAttributeOthersChange", "false"},
                     {"LogFilePath", ApplicationDirectory() + "watch.log"},
                     {"ExcuteApplicationPath", ""},
                     {"ExcuteApplicationParameters", ""},
                     {"IsDeleteSourceFile", "false"},
                     {"IsHideApplicationWindow", "true"}};
    for (const auto& [name, value] : Changes) p[name] = value;
    return p;
}

// The list content and the language go in unescaped, so callers can pass markup of their own.
std::string ServerFile(const std::string& WatcherListContent, const std::string& Language = "English") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server>\n  <IsAutoRunAtStartup>true</IsAutoRunAtStartup>\n"
           "  <IsRegisterToRightPopupMenu>true</IsRegisterToRightPopupMenu>\n  <GUILanguage>" +
           Language + "</GUILanguage>\n  <WatcherList>" + WatcherListContent + "</WatcherList>\n</Server>\n";
}

// Each test gets its own application directory and host key, both in a fresh folder.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // Protected passwords use a host key kept inside this test's folder, so no test depends on
        // a key left by another.
        SetHostKeyFileForTesting(testutil::Join(FDir / "keys", "host.key"));
    }
    void TearDown() override {
        SetHostKeyFileForTesting("");
    }
    // set.ini lives in the application directory, which FAppDir points at the test folder.
    std::string SetIni() const { return FDir / "set.ini"; }
    // A holder made after writing Content as set.ini.
    std::unique_ptr<TVeltraneSettingClass> HolderFor(const std::string& Content) {
        // The file is written before the holder is made because making a holder reads set.ini at
        // once, and writes one when none is there.
        testutil::WriteFileBytes(SetIni(), Content);
        return std::make_unique<TVeltraneSettingClass>(nullptr);
    }

    // FDir is declared first so its folder exists when FAppDir is built from its path. Members are
    // destroyed in reverse order, so the application directory is restored before the folder goes.
    testutil::TempDir FDir{"settings"};
    testutil::ScopedApplicationDirectory FAppDir{FDir.Path()};
};

TEST_F(SettingsTest, NewDefinitionHasItsDefaults) {
    TVeltraneClass watcher(nullptr);
    EXPECT_EQ(Describe(watcher), DefaultsWith({}));
    EXPECT_EQ(watcher.LogFilePath, ApplicationDirectory() + "watch.log");
    EXPECT_EQ(watcher.FileWatcher.get(), nullptr);
}

// Making a holder with no set.ini gives no startup error, an empty list and English, and writes
// the default file checked below.
TEST_F(SettingsTest, MissingFileIsWrittenWithTheDefaultTree) {
    TVeltraneSettingClass holder(nullptr);
    EXPECT_EQ(holder.SettingFileName, SetIni());
    EXPECT_EQ(holder.StartupErrorText(), "");
    EXPECT_TRUE(holder.WatcherList.empty());
    EXPECT_EQ(holder.GUILanguage, "English");

    const std::string bytes = testutil::ReadFileBytes(SetIni());
    // rfind with position 0 matches only at the start, so the file must begin with the
    // declaration. The declaration is lower-cased so that "UTF-8" passes as well as "utf-8".
    ASSERT_EQ(bytes.rfind("<?xml", 0), 0u) << bytes;
    const std::string declaration = LowerAscii(bytes.substr(0, bytes.find("?>")));
    EXPECT_NE(declaration.find("version=\"1.0\""), std::string::npos) << declaration;
    EXPECT_NE(declaration.find("encoding=\"utf-8\""), std::string::npos) << declaration;

    // The tree, read back with the platform's own document.
    TXmlDocument document;
    std::string error;
    ASSERT_TRUE(document.Load(SetIni(), error)) << error;
    TXmlNode root = document.DocumentElement();
    ASSERT_TRUE(root.Assigned());
    EXPECT_EQ(root.NodeName(), "Server");
    std::vector<std::pair<std::string, std::string>> children;
    // The children are collected in order with their text, so one comparison checks their names,
    // their order, their values and that there are no others. The empty list must also have no
    // child node at all.
    for (TXmlNode child = root.FirstChild(); child.Assigned(); child = child.NextSibling()) {
        children.emplace_back(child.NodeName(), child.Text());
        if (child.NodeName() == "WatcherList") {
            EXPECT_FALSE(child.FirstChild().Assigned());
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{"IsAutoRunAtStartup", "true"},
                                                                       {"IsRegisterToRightPopupMenu", "true"},
                                                                       {"GUILanguage", "English"},
                                                                       {"WatcherList", ""}};
    EXPECT_EQ(children, expected);
}

TEST_F(SettingsTest, SavedDefinitionsLoadBackEqualAndInOrder) {
    // The text is turned into the platform's narrow encoding, the same form the holder keeps its
    // strings in.
    const std::string nonAscii = WideToSystem(u"\u00dcberwachung \u00e4\u00f6\u00fc \u00e9");
    TVeltraneSettingClass source(nullptr);
    source.GUILanguage = "Deutsch " + nonAscii;
    // A single flag sets the four booleans in pairs, each against its default where it can be, so
    // each boolean is seen with both values across the three entries.
    auto add = [&](const TProperties& p, bool flag, TFileOperations operations) {
        auto w = std::make_unique<TVeltraneClass>(nullptr);
        w->WatcherPath = p.at("WatcherPath");
        w->PathUserName = p.at("PathUserName");
        w->PathPassword = p.at("PathPassword");
        w->FileFilters = p.at("FileFilters");
        w->FileNamesInclude = p.at("FileNamesInclude");
        w->FileNamesExclude = p.at("FileNamesExclude");
        w->IsSubFolder = !flag;
        w->FileOperationsFilters = operations;
        w->IsIncludeAttributeOthersChange = flag;
        w->LogFilePath = p.at("LogFilePath");
        w->ExcuteApplicationPath = p.at("ExcuteApplicationPath");
        w->ExcuteApplicationParameters = p.at("ExcuteApplicationParameters");
        w->IsDeleteSourceFile = flag;
        w->IsHideApplicationWindow = !flag;
        source.WatcherList.push_back(std::move(w));
    };
    // The first entry uses every character XML treats specially, quotes, a newline, non-ASCII text
    // and a "]]>" that would end a CDATA section, so the writer's escaping is fully exercised.
    add({{"WatcherPath", "C:\\In & Out\\<new>\\" + nonAscii},
         {"PathUserName", "DOMAIN\\\"quoted\" user"},
         {"PathPassword", "p&ss<w>rd \"'; " + nonAscii},
         {"FileFilters", "*.txt;*.csv"},
         {"FileNamesInclude", ".txt; report&<b>"},
         {"FileNamesExclude", "~;.tmp\n\"x\""},
         {"LogFilePath", "logs\\watch & <1>.log"},
         {"ExcuteApplicationPath", "C:\\Program Files\\Tool\\run.exe"},
         {"ExcuteApplicationParameters", "\"%fullfile%\" -o '%file%' > <out> && echo ]]>"}},
        true, 15);
    add({{"WatcherPath", "/srv/second"},
         {"PathUserName", "u"},
         {"PathPassword", "x"},
         {"FileFilters", ""},
         {"FileNamesInclude", ""},
         {"FileNamesExclude", ""},
         {"LogFilePath", ""},
         {"ExcuteApplicationPath", ""},
         {"ExcuteApplicationParameters", ""}},
        false, 0);
    // 0xF6 is 246, an operations byte with the low bits clear and high bits set.
    add({{"WatcherPath", "/srv/third"},
         {"PathUserName", ""},
         {"PathPassword", ""},
         {"FileFilters", "*.*"},
         {"FileNamesInclude", "a"},
         {"FileNamesExclude", "b"},
         {"LogFilePath", "c"},
         {"ExcuteApplicationPath", "d"},
         {"ExcuteApplicationParameters", "e"}},
        true, 0xF6);
    std::string error;
    const std::string file = FDir / "saved.ini";
    source.SaveSetting(file, error);
    ASSERT_EQ(error, "");

    const std::string bytes = testutil::ReadFileBytes(file);
    // Neither the raw password nor its XML-escaped form may appear in the file, so it must be
    // stored in another form.
    EXPECT_EQ(bytes.find("p&ss<w>rd"), std::string::npos) << "the password was stored in the clear";
    EXPECT_EQ(bytes.find("p&amp;ss&lt;w&gt;rd"), std::string::npos) << "the password was stored in the clear";

    TVeltraneSettingClass loaded(nullptr);
    loaded.LoadSetting(file, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(loaded.GUILanguage, source.GUILanguage);
    ASSERT_EQ(loaded.WatcherList.size(), source.WatcherList.size());
    for (size_t i = 0; i < source.WatcherList.size(); ++i)
        EXPECT_EQ(Describe(*loaded.WatcherList[i]), Describe(*source.WatcherList[i])) << "entry " << i + 1;
}

TEST_F(SettingsTest, SavingTheSameHolderTwiceGivesTheSameTree) {
    // The holder's own file, written again after loading it, reads back the same.
    auto holder = HolderFor(ServerFile("<Watcher><WatcherPath>a</WatcherPath><PathPassword>pw</PathPassword></Watcher>"));
    std::string error;
    holder->SaveSetting("", error);
    ASSERT_EQ(error, "");
    TVeltraneSettingClass again(nullptr);
    ASSERT_EQ(again.StartupErrorText(), "");
    ASSERT_EQ(again.WatcherList.size(), 1u);
    EXPECT_EQ(Describe(*again.WatcherList[0]), DefaultsWith({{"WatcherPath", "a"}, {"PathPassword", "pw"}}));
}

struct TEntryCase {
    const char* Name;
    std::string Entry;  // the content of one "Watcher" element
    TProperties Changes;
};

// The names of the elements inside an entry ignore case, and a later duplicate replaces an earlier
// one. The operations value is read as a signed 32-bit number and only its low byte kept: 257
// (0x101) gives 1, -1 gives 255, 2147483647 (0x7FFFFFFF) gives 255 and -2147483648 (0x80000000)
// gives 0. A boolean is true only for "true" in any case. Text is trimmed after CDATA and
// character references are resolved, so "&#32;l&#32;" gives "l". A password that fails to decrypt
// is kept as written.
TEST_F(SettingsTest, ReadsEachElementOfAnEntryWithItsEncoding) {
    const TEntryCase cases[] = {
        {"only the path", "<WatcherPath>C:\\in</WatcherPath>", {{"WatcherPath", "C:\\in"}}},
        {"names ignore case", "<watcherpath>a</watcherpath><FILEFILTERS>*.log</FILEFILTERS>",
         {{"WatcherPath", "a"}, {"FileFilters", "*.log"}}},
        {"the later element wins", "<WatcherPath>a</WatcherPath><WatcherPath>b</WatcherPath>", {{"WatcherPath", "b"}}},
        {"257 keeps the low byte", "<FileOperationsFilters>257</FileOperationsFilters>", {{"FileOperationsFilters", "1"}}},
        {"-1 sets every bit", "<FileOperationsFilters>-1</FileOperationsFilters>", {{"FileOperationsFilters", "255"}}},
        {"signed and zero", "<FileOperationsFilters>+0</FileOperationsFilters>", {{"FileOperationsFilters", "0"}}},
        {"largest integer", "<FileOperationsFilters>2147483647</FileOperationsFilters>",
         {{"FileOperationsFilters", "255"}}},
        {"smallest integer", "<FileOperationsFilters>-2147483648</FileOperationsFilters>",
         {{"FileOperationsFilters", "0"}}},
        {"TRUE is true", "<IsDeleteSourceFile>TRUE</IsDeleteSourceFile><IsIncludeAttributeOthersChange>tRuE</IsIncludeAttributeOthersChange>",
         {{"IsDeleteSourceFile", "true"}, {"IsIncludeAttributeOthersChange", "true"}}},
        {"1 and yes are false", "<IsSubFolder>1</IsSubFolder><IsHideApplicationWindow>yes</IsHideApplicationWindow>",
         {{"IsSubFolder", "false"}, {"IsHideApplicationWindow", "false"}}},
        {"an empty boolean is false", "<IsSubFolder/>", {{"IsSubFolder", "false"}}},
        {"whitespace-only text is dropped", "<FileFilters>  \n\t </FileFilters>", {{"FileFilters", ""}}},
        {"white space around text is trimmed, inside it stays",
         "<FileNamesInclude> .txt </FileNamesInclude><FileNamesExclude>\n\t a  b \t\n</FileNamesExclude>",
         {{"FileNamesInclude", ".txt"}, {"FileNamesExclude", "a  b"}}},
        {"trimmed around CDATA and escaped blanks too",
         "<WatcherPath> <![CDATA[ C:\\in ]]> </WatcherPath><LogFilePath>&#32;l&#32;</LogFilePath>",
         {{"WatcherPath", "C:\\in"}, {"LogFilePath", "l"}}},
        {"escaped and CDATA text", "<FileNamesInclude>a&amp;b&lt;c&gt;&quot;</FileNamesInclude><FileNamesExclude><![CDATA[<&>]]></FileNamesExclude>",
         {{"FileNamesInclude", "a&b<c>\""}, {"FileNamesExclude", "<&>"}}},
        {"unknown elements and comments are skipped", "<Other>x</Other><!-- <WatcherPath>no</WatcherPath> --><LogFilePath>l</LogFilePath>",
         {{"LogFilePath", "l"}}},
        {"a clear-text password is itself", "<PathPassword>secret&lt;1</PathPassword>", {{"PathPassword", "secret<1"}}},
        {"Base64 that does not decrypt is clear text", "<PathPassword>c2RlsrG5CVUod2B6a5TlKESeQKBjnDBrzE2cOh==</PathPassword>",
         {{"PathPassword", "c2RlsrG5CVUod2B6a5TlKESeQKBjnDBrzE2cOh=="}}},
    };
    for (const auto& c : cases) {
        // Each case overwrites set.ini and builds a new holder, so no case sees another's entries.
        auto holder = HolderFor(ServerFile("<Watcher>" + c.Entry + "</Watcher>"));
        EXPECT_EQ(holder->StartupErrorText(), "") << c.Name;
        ASSERT_EQ(holder->WatcherList.size(), 1u) << c.Name;
        EXPECT_EQ(Describe(*holder->WatcherList[0]), DefaultsWith(c.Changes)) << c.Name;
    }
}

// Every element child of the list is an entry whatever its name, so "Folder" and lower-case
// "watcher" count, while comments, text and processing instructions are skipped. <Watcher/> gives
// an entry with an empty path. The language is written as UTF-8 bytes and compared in the
// platform's encoding.
TEST_F(SettingsTest, EveryElementOfTheListIsAnEntryInFileOrder) {
    auto holder = HolderFor(ServerFile(
        "\n    <!-- first -->\n    <Watcher><WatcherPath>1</WatcherPath></Watcher>\n    text\n"
        "    <Folder><WatcherPath>2</WatcherPath></Folder>\n    <Watcher/>\n"
        "    <?pi data?><watcher><WatcherPath>4</WatcherPath></watcher>\n  ",
        "Fran\xC3\xA7" "ais"));
    EXPECT_EQ(holder->StartupErrorText(), "");
    std::vector<std::string> paths;
    for (const std::unique_ptr<TVeltraneClass>& w : holder->WatcherList) paths.push_back(w->WatcherPath);
    EXPECT_EQ(paths, (std::vector<std::string>{"1", "2", "", "4"}));
    EXPECT_EQ(holder->GUILanguage, WideToSystem(u"Fran\u00e7ais"));
}

// The file says false for both desktop values, yet the holder keeps true. A missing GUILanguage
// leaves English.
TEST_F(SettingsTest, DesktopSettingsAreNotRead) {
    auto holder = HolderFor(
        "<Server><IsAutoRunAtStartup>false</IsAutoRunAtStartup><IsRegisterToRightPopupMenu>false"
        "</IsRegisterToRightPopupMenu><WatcherList/></Server>");
    EXPECT_EQ(holder->StartupErrorText(), "");
    EXPECT_TRUE(holder->IsAutoRunAtStartup);
    EXPECT_TRUE(holder->IsRegisterToRightPopupMenu);
    EXPECT_EQ(holder->GUILanguage, "English");
}

TEST_F(SettingsTest, ReadsUtf8WithAndWithoutByteOrderMark) {
    const std::string expected = WideToSystem(u"C:\\Gr\u00fc\u00dfe\\\u00e9t\u00e9");
    // The same file is read without and with the UTF-8 byte order mark, and both must give the
    // same path.
    for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF")}) {
        auto holder =
            HolderFor(bom + ServerFile("<Watcher><WatcherPath>C:\\Gr\xC3\xBC\xC3\x9F" "e\\\xC3\xA9t\xC3\xA9</WatcherPath></Watcher>"));
        EXPECT_EQ(holder->StartupErrorText(), "") << "with BOM: " << !bom.empty();
        ASSERT_EQ(holder->WatcherList.size(), 1u);
        EXPECT_EQ(holder->WatcherList[0]->WatcherPath, expected) << "with BOM: " << !bom.empty();
    }
}

// The second entry closes WatcherPath with </Watcher>, so the document is broken. Nothing is taken
// from it, not the first entry and not the language, and the file is not rewritten with defaults.
TEST_F(SettingsTest, FileThatIsNotWellFormedLoadsNothingAndIsLeftAlone) {
    const std::string content =
        "<?xml version=\"1.0\"?>\n<Server>\n<GUILanguage>Deutsch</GUILanguage>\n<WatcherList>\n"
        "<Watcher><WatcherPath>a</WatcherPath></Watcher>\n<Watcher><WatcherPath>b</Watcher>\n</WatcherList>\n</Server>\n";
    auto holder = HolderFor(content);
    EXPECT_TRUE(holder->WatcherList.empty());
    EXPECT_EQ(holder->GUILanguage, "English");
    EXPECT_EQ(testutil::ReadFileBytes(SetIni()), content);
    // The parser's own reason and line come from the platform's parser (a test of the
    // Linux one checks them); Wine's DOM document reports neither.
    const std::string& error = holder->StartupErrorText();
    EXPECT_NE(error.find(SetIni()), std::string::npos) << error;
    EXPECT_NE(error.find("not well-formed"), std::string::npos) << error;

    // Loading a broken file over loaded definitions empties the list as well.
    std::string loadError;
    const std::string good = FDir / "good.ini";
    testutil::WriteFileBytes(good, ServerFile("<Watcher/><Watcher/>"));
    holder->LoadSetting(good, loadError);
    ASSERT_EQ(loadError, "");
    ASSERT_EQ(holder->WatcherList.size(), 2u);
    // A broken file loaded over two loaded entries leaves none, so a failed load never keeps an
    // older list.
    holder->LoadSetting(SetIni(), loadError);
    EXPECT_NE(loadError, "");
    EXPECT_TRUE(holder->WatcherList.empty());
}

// Unlike the names inside an entry, the root must be exactly "Server" and the list exactly
// "WatcherList". Entries placed straight under Server are not read. An empty file or one with only
// a declaration is also an error naming set.ini.
TEST_F(SettingsTest, FilesWithoutTheExactPathsLoadNothing) {
    const struct {
        const char* Name;
        std::string Content;
    } cases[] = {
        {"lower-case root", "<server><GUILanguage>Deutsch</GUILanguage><WatcherList><Watcher/></WatcherList></server>"},
        {"lower-case list", "<Server><watcherlist><Watcher/></watcherlist></Server>"},
        {"no list", "<Server><Watcher/></Server>"},
        {"empty file", ""},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
    };
    for (const auto& c : cases) {
        auto holder = HolderFor(c.Content);
        EXPECT_TRUE(holder->WatcherList.empty()) << c.Name;
        EXPECT_EQ(holder->GUILanguage, "English") << c.Name;
        EXPECT_NE(holder->StartupErrorText(), "") << c.Name;
        EXPECT_NE(holder->StartupErrorText().find(SetIni()), std::string::npos) << c.Name;
    }
}

TEST_F(SettingsTest, BadNumberStopsTheLoadAtItsEntry) {
    // The cases are letters, an empty value, a decimal, two numbers, each side one past the 32-bit
    // range, hex, a double sign and a bare sign. Each keeps the first entry, drops the bad second
    // one and the third after it, and keeps the language. The error names the element in double
    // quotes, the entry counted from 1 and the value in single quotes, and never the entry's
    // password.
    for (const char* badText : {"abc", "", "1.5", "1 2", "2147483648", "-2147483649", "0x10", "--1", "+"}) {
        const std::string bad = badText;
        const std::string entries = "<Watcher><WatcherPath>first</WatcherPath><PathPassword>hunter2</PathPassword></Watcher>"
                                    "<Watcher><PathPassword>hunter2</PathPassword><FileOperationsFilters>" + bad +
                                    "</FileOperationsFilters><WatcherPath>second</WatcherPath></Watcher>"
                                    "<Watcher><WatcherPath>third</WatcherPath></Watcher>";
        auto holder = HolderFor(ServerFile(entries, "Deutsch"));
        ASSERT_EQ(holder->WatcherList.size(), 1u) << "'" << bad << "'";
        EXPECT_EQ(holder->WatcherList[0]->WatcherPath, "first");
        EXPECT_EQ(holder->GUILanguage, "Deutsch");
        const std::string& error = holder->StartupErrorText();
        EXPECT_NE(error.find("\"FileOperationsFilters\""), std::string::npos) << error;
        EXPECT_NE(error.find("entry 2"), std::string::npos) << error;
        EXPECT_NE(error.find("'" + bad + "'"), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
}

// How often deleting inboxes are swept: read when given, the default otherwise, and a
// bad value said and replaced by the default without touching the entries.
TEST_F(SettingsTest, SweepSecondsIsReadOrItsDefaultIsUsedWithAWarning) {
    // A missing value gives 60 and 0 is accepted. Padding is trimmed, so " 15 " gives 15. A
    // negative value, text, or 86401 (one second more than a day) gives one warning and 60, while
    // the entry is still read.
    struct TSweepCase {
        const char* Element;
        unsigned Seconds;
        bool Warned;
    };
    for (const TSweepCase& c : {TSweepCase{"", 60, false}, TSweepCase{"<SweepSeconds>0</SweepSeconds>", 0, false},
                               TSweepCase{"<SweepSeconds> 15 </SweepSeconds>", 15, false},
                               TSweepCase{"<SweepSeconds>-1</SweepSeconds>", 60, true},
                               TSweepCase{"<SweepSeconds>ten</SweepSeconds>", 60, true},
                               TSweepCase{"<SweepSeconds>86401</SweepSeconds>", 60, true}}) {
        std::string file = ServerFile("<Watcher><WatcherPath>kept</WatcherPath></Watcher>");
        // The element goes just before <WatcherList>, which makes it a child of Server.
        file.insert(file.find("<WatcherList>"), c.Element);
        auto holder = HolderFor(file);
        EXPECT_EQ(holder->SweepSeconds, c.Seconds) << c.Element;
        ASSERT_EQ(holder->ServerValueWarnings.size(), c.Warned ? 1u : 0u) << c.Element;
        if (c.Warned) {
            EXPECT_NE(holder->ServerValueWarnings[0].find("SweepSeconds"), std::string::npos);
        }
        EXPECT_EQ(holder->WatcherList.size(), 1u) << c.Element;
        // A bad server value is only a warning; it never becomes a startup error.
        EXPECT_TRUE(holder->StartupErrorText().empty()) << holder->StartupErrorText();
    }
}

// The pace and the program slots: read when given (the pace in any letter case), the
// defaults otherwise, and a bad value said, with the element's name and the value as
// written, and replaced by the default; a bad one does not cost the other its value.
TEST_F(SettingsTest, DeliveryPaceAndProgramSlotsAreReadOrTheirDefaultsAreUsedWithAWarning) {
    struct TPaceCase {
        const char* Elements;
        TDeliveryPace Pace;
        unsigned Slots;
        std::vector<std::string> Warned;  // the elements warned of, in order
    };
    constexpr TDeliveryPace Second = TDeliveryPace::dpSecond, Immediate = TDeliveryPace::dpImmediate;
    // The pace is trimmed and matched in any case, but the whole word must match, so
    // "Immediately", "Fast", "1" and an empty value are refused. The program slots take 0 to 64.
    // 65, -1, text, "9x" and 4294967297 (2^32 + 1, which must not wrap to 1) fall back to 0. A bad
    // value in one element leaves the other's good value in place.
    const std::vector<TPaceCase> cases = {
        {"", Second, 0, {}},
        {"<DeliveryPace>Immediate</DeliveryPace>", Immediate, 0, {}},
        {"<DeliveryPace> immediate </DeliveryPace>", Immediate, 0, {}},
        {"<DeliveryPace>Second</DeliveryPace>", Second, 0, {}},
        {"<DeliveryPace>Fast</DeliveryPace>", Second, 0, {"DeliveryPace"}},
        {"<DeliveryPace></DeliveryPace>", Second, 0, {"DeliveryPace"}},
        {"<DeliveryPace>Immediately</DeliveryPace>", Second, 0, {"DeliveryPace"}},
        {"<ProgramSlots>8</ProgramSlots>", Second, 8, {}},
        {"<ProgramSlots>0</ProgramSlots>", Second, 0, {}},
        {"<ProgramSlots>64</ProgramSlots>", Second, 64, {}},
        {"<ProgramSlots>65</ProgramSlots>", Second, 0, {"ProgramSlots"}},
        {"<ProgramSlots>-1</ProgramSlots>", Second, 0, {"ProgramSlots"}},
        {"<ProgramSlots>eight</ProgramSlots>", Second, 0, {"ProgramSlots"}},
        {"<ProgramSlots>4294967297</ProgramSlots>", Second, 0, {"ProgramSlots"}},
        {"<ProgramSlots>8</ProgramSlots><DeliveryPace>Soon</DeliveryPace>", Second, 8, {"DeliveryPace"}},
        {"<DeliveryPace>Immediate</DeliveryPace><ProgramSlots>9x</ProgramSlots>", Immediate, 0, {"ProgramSlots"}},
        {"<ProgramSlots>100</ProgramSlots><DeliveryPace>1</DeliveryPace>", Second, 0, {"ProgramSlots", "DeliveryPace"}},
    };
    for (const TPaceCase& c : cases) {
        std::string file = ServerFile("<Watcher><WatcherPath>kept</WatcherPath></Watcher>");
        file.insert(file.find("<WatcherList>"), c.Elements);
        auto holder = HolderFor(file);
        EXPECT_EQ(holder->DeliveryPace, c.Pace) << c.Elements;
        EXPECT_EQ(holder->ProgramSlots, c.Slots) << c.Elements;
        ASSERT_EQ(holder->ServerValueWarnings.size(), c.Warned.size()) << c.Elements;
        for (std::size_t i = 0; i < c.Warned.size(); ++i) {
            const std::string& warning = holder->ServerValueWarnings[i];
            EXPECT_NE(warning.find("\"" + c.Warned[i] + "\""), std::string::npos) << warning;
            // The value as written, so the administrator finds it.
            const std::string element = std::string(c.Elements);
            // The value starts just past the opening tag, at the name's length plus 2 for '<' and
            // '>'. For "<ProgramSlots>65</ProgramSlots>" that is 0 + 12 + 2 = 14, and the text up
            // to "</ProgramSlots" is "65". An empty element gives "", so its warning must contain
            // ''.
            const std::size_t open = element.find("<" + c.Warned[i] + ">") + c.Warned[i].size() + 2;
            const std::string value = element.substr(open, element.find("</" + c.Warned[i]) - open);
            EXPECT_NE(warning.find("'" + value + "'"), std::string::npos) << warning;
        }
        EXPECT_EQ(holder->WatcherList.size(), 1u) << c.Elements;
        EXPECT_TRUE(holder->StartupErrorText().empty()) << holder->StartupErrorText();
    }
}

// Whether programs get a console of their own: "New" unless "None" is asked for, in any
// letter case; anything else is said and the default used.
TEST_F(SettingsTest, ProgramConsoleIsReadOrItsDefaultIsUsedWithAWarning) {
    struct TConsoleCase {
        const char* Elements;
        TProgramConsole Console;
        bool Warned;
    };
    // The console is trimmed and matched in any case. Any other word, or an empty value, gives one
    // warning and pcNew.
    const std::vector<TConsoleCase> cases = {
        {"", TProgramConsole::pcNew, false},
        {"<ProgramConsole>None</ProgramConsole>", TProgramConsole::pcNone, false},
        {"<ProgramConsole> none </ProgramConsole>", TProgramConsole::pcNone, false},
        {"<ProgramConsole>New</ProgramConsole>", TProgramConsole::pcNew, false},
        {"<ProgramConsole>Hidden</ProgramConsole>", TProgramConsole::pcNew, true},
        {"<ProgramConsole></ProgramConsole>", TProgramConsole::pcNew, true},
    };
    for (const TConsoleCase& c : cases) {
        std::string file = ServerFile("<Watcher><WatcherPath>kept</WatcherPath></Watcher>");
        file.insert(file.find("<WatcherList>"), c.Elements);
        auto holder = HolderFor(file);
        EXPECT_EQ(holder->ProgramConsole, c.Console) << c.Elements;
        ASSERT_EQ(holder->ServerValueWarnings.size(), c.Warned ? 1u : 0u) << c.Elements;
        if (c.Warned) {
            EXPECT_NE(holder->ServerValueWarnings[0].find("\"ProgramConsole\""), std::string::npos);
        }
        EXPECT_EQ(holder->WatcherList.size(), 1u) << c.Elements;
    }
}

TEST_F(SettingsTest, MissingFileIsReportedAndChangesNothing) {
    auto holder = HolderFor(ServerFile("<Watcher><WatcherPath>kept</WatcherPath></Watcher>", "Deutsch"));
    std::string error;
    const std::string missing = FDir / "missing.ini";
    holder->LoadSetting(missing, error);
    // The error quotes the missing path, and the loaded entry and language stay as they were.
    EXPECT_EQ(error, "\"" + missing + "\" isn't existed");
    ASSERT_EQ(holder->WatcherList.size(), 1u);
    EXPECT_EQ(holder->WatcherList[0]->WatcherPath, "kept");
    EXPECT_EQ(holder->GUILanguage, "Deutsch");
}

TEST_F(SettingsTest, SaveToAPlaceThatCannotBeWrittenReportsIt) {
    TVeltraneSettingClass holder(nullptr);
    std::string error;
    // The folder does not exist, so the save must fail. The failure comes back only through the
    // error text and does not touch StartupErrorText.
    holder.SaveSetting(testutil::Join(FDir / "no such folder", "set.ini"), error);
    EXPECT_NE(error, "");
    EXPECT_EQ(holder.StartupErrorText(), "");
}

TEST_F(SettingsTest, PasswordIsStoredProtectedAndReadBackOnThisMachine) {
    TVeltraneSettingClass holder(nullptr);
    auto w = std::make_unique<TVeltraneClass>(nullptr);
    w->PathPassword = "Tr0ub4dor&3";
    holder.WatcherList.push_back(std::move(w));
    std::string error;
    holder.SaveSetting("", error);
    ASSERT_EQ(error, "");

    TXmlDocument document;
    ASSERT_TRUE(document.Load(SetIni(), error)) << error;
    // The stored text must be Base64 of bytes that UnprotectSecret turns back into the password
    // with this test's host key. A new holder reading set.ini must get the password in the clear.
    const std::string stored = document.SelectSingleNode("/Server/WatcherList/Watcher/PathPassword").Text();
    std::string bytes, secret;
    ASSERT_TRUE(Base64Decode(stored, bytes)) << stored;
    ASSERT_TRUE(UnprotectSecret(bytes, secret));
    EXPECT_EQ(secret, "Tr0ub4dor&3");

    TVeltraneSettingClass loaded(nullptr);
    EXPECT_EQ(loaded.StartupErrorText(), "");
    ASSERT_EQ(loaded.WatcherList.size(), 1u);
    EXPECT_EQ(loaded.WatcherList[0]->PathPassword, "Tr0ub4dor&3");
}

TEST_F(SettingsTest, ExternalEntitiesAreNotRead) {
    const std::string secretFile = FDir / "secret.txt";
    testutil::WriteFileBytes(secretFile, "top secret content");
    std::string url = secretFile;
    for (char& c : url)
        if (c == '\\') c = '/';
    url = (url[0] == '/' ? "file://" : "file:///") + url;
    auto holder = HolderFor(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Server [<!ENTITY x SYSTEM \"" + url + "\">]>\n"
        "<Server><WatcherList><Watcher><WatcherPath>[&x;]</WatcherPath></Watcher></WatcherList></Server>");
    // Whether or not the file loads, the secret text must not appear in any entry's path or in the
    // error.
    for (const std::unique_ptr<TVeltraneClass>& w : holder->WatcherList)
        EXPECT_EQ(w->WatcherPath.find("top secret"), std::string::npos) << w->WatcherPath;
    EXPECT_EQ(holder->StartupErrorText().find("top secret"), std::string::npos) << holder->StartupErrorText();
}

// set.ini as an administrator indents it by hand: values padded with blanks and tabs,
// long values on lines of their own. Each reads as meant.
TEST_F(SettingsTest, HandIndentedFileReadsAsMeant) {
    // The file uses CRLF line ends, tabs, padding and values on lines of their own. Each value
    // must come out trimmed, while the double blank inside the parameters is kept. The second
    // entry's "-1" gives 255.
    auto holder = HolderFor(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<Server>\r\n"
        "  <GUILanguage>\r\n    Deutsch\r\n  </GUILanguage>\r\n"
        "  <WatcherList>\r\n"
        "    <Watcher>\r\n"
        "      <WatcherPath>\r\n        C:\\Scan Inbox\\new\r\n      </WatcherPath>\r\n"
        "      <FileOperationsFilters> 15 </FileOperationsFilters>\r\n"
        "      <IsDeleteSourceFile> true </IsDeleteSourceFile>\r\n"
        "      <IsSubFolder>\tfalse\t</IsSubFolder>\r\n"
        "      <IsHideApplicationWindow>\n\tTRUE\n</IsHideApplicationWindow>\r\n"
        "      <IsIncludeAttributeOthersChange>  tRUE  </IsIncludeAttributeOthersChange>\r\n"
        "      <FileFilters>  *.pdf; *.txt  </FileFilters>\r\n"
        "      <ExcuteApplicationPath>\r\n        C:\\Program Files\\Tool\\run.exe\r\n      </ExcuteApplicationPath>\r\n"
        "      <ExcuteApplicationParameters>\r\n        -in %fullfile%  -ev %event%\r\n      </ExcuteApplicationParameters>\r\n"
        "    </Watcher>\r\n"
        "    <Watcher>\r\n      <FileOperationsFilters>\r\n        -1\r\n      </FileOperationsFilters>\r\n    </Watcher>\r\n"
        "  </WatcherList>\r\n"
        "</Server>\r\n");
    EXPECT_EQ(holder->StartupErrorText(), "");
    EXPECT_EQ(holder->GUILanguage, "Deutsch");
    ASSERT_EQ(holder->WatcherList.size(), 2u);
    EXPECT_EQ(Describe(*holder->WatcherList[0]),
              DefaultsWith({{"WatcherPath", "C:\\Scan Inbox\\new"},
                            {"FileOperationsFilters", "15"},
                            {"IsDeleteSourceFile", "true"},
                            {"IsSubFolder", "false"},
                            {"IsHideApplicationWindow", "true"},
                            {"IsIncludeAttributeOthersChange", "true"},
                            {"FileFilters", "*.pdf; *.txt"},
                            {"ExcuteApplicationPath", "C:\\Program Files\\Tool\\run.exe"},
                            {"ExcuteApplicationParameters", "-in %fullfile%  -ev %event%"}}));
    EXPECT_EQ(Describe(*holder->WatcherList[1]), DefaultsWith({{"FileOperationsFilters", "255"}}));
}

// A path is marked missing only when the entry has no element named WatcherPath in any case. An
// empty or blank one counts as given, and all three entries end up with an empty path.
TEST_F(SettingsTest, EntryWithoutAWatcherPathElementIsMarkedSo) {
    auto holder = HolderFor(ServerFile("<Watcher><WatchPath>/misspelt</WatchPath></Watcher>"
                                       "<Watcher><WatcherPath/></Watcher>"
                                       "<Watcher><watcherPATH> </watcherPATH></Watcher>"));
    ASSERT_EQ(holder->WatcherList.size(), 3u);
    EXPECT_TRUE(holder->WatcherList[0]->WatcherPathMissing);
    EXPECT_FALSE(holder->WatcherList[1]->WatcherPathMissing);
    EXPECT_FALSE(holder->WatcherList[2]->WatcherPathMissing);
    for (const std::unique_ptr<TVeltraneClass>& w : holder->WatcherList) EXPECT_EQ(w->WatcherPath, "");
}

// Nested entities: each level names the one below ten times, so the nine levels stand for
// 10^9 copies of the text, gigabytes for a file of a few hundred bytes.
std::string NestedEntityDocument(const std::string& EntryText) {
    // l0 is 200 characters and each level names the one below ten times, so l9 stands for 200 ×
    // 10^9 bytes, about 200 GB.
    std::string dtd = "<!DOCTYPE Server [\n  <!ENTITY l0 \"" + std::string(200, 'x') + "\">\n";
    for (int level = 1; level <= 9; ++level) {
        dtd += "  <!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) dtd += "&l" + std::to_string(level - 1) + ";";
        dtd += "\">\n";
    }
    dtd += "]>\n";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + dtd + "<Server><GUILanguage>&l9;</GUILanguage><WatcherList>" +
           EntryText + "</WatcherList></Server>\n";
}

// Any DTD is refused, even a bare DOCTYPE with no entities. The error names set.ini and says
// "DTD", nothing is loaded, and the file is left byte for byte as written.
TEST_F(SettingsTest, DocumentDeclaringEntitiesIsRefusedWithItsReason) {
    const std::vector<std::string> documents = {
        NestedEntityDocument("<Watcher><WatcherPath>&l9;</WatcherPath></Watcher>"),
        NestedEntityDocument("<Watcher><WatcherPath>/in</WatcherPath></Watcher>"),
        // A single harmless entity is refused all the same: the file takes no DTD.
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Server [<!ENTITY a \"/in\">]>\n"
        "<Server><WatcherList><Watcher><WatcherPath>&a;</WatcherPath></Watcher></WatcherList></Server>",
        "<!DOCTYPE Server><Server><WatcherList><Watcher/></WatcherList></Server>",
    };
    for (const std::string& content : documents) {
        auto holder = HolderFor(content);
        EXPECT_TRUE(holder->WatcherList.empty());
        EXPECT_EQ(holder->GUILanguage, "English");
        const std::string& error = holder->StartupErrorText();
        EXPECT_NE(error.find(SetIni()), std::string::npos) << error;
        EXPECT_NE(error.find("DTD"), std::string::npos) << error;
        EXPECT_EQ(testutil::ReadFileBytes(SetIni()), content) << "a refused file is left as it is";
    }
}

// Only the prolog counts. Blanks, comments and processing instructions before a DOCTYPE are
// skipped, and a UTF-8 mark or UTF-16 in either byte order, with or without its mark, is
// understood. A DOCTYPE inside an element, a CDATA section or a comment, or after a comment that
// never closes, does not count.
TEST(DocumentTypeDeclaration, IsFoundInTheProlog) {
    // Each ASCII character becomes two bytes: for little endian the zero byte comes after it, for
    // big endian before it. The mark is FF FE for little endian and FE FF for big endian.
    auto utf16 = [](const std::string& Ascii, bool LittleEndian, bool Mark) {
        std::string bytes = Mark ? (LittleEndian ? "\xFF\xFE" : "\xFE\xFF") : "";
        for (char c : Ascii) bytes += LittleEndian ? std::string{c, '\0'} : std::string{'\0', c};
        return bytes;
    };
    const std::string withType = "<?xml version=\"1.0\"?>\n<!DOCTYPE Server [<!ENTITY a \"b\">]><Server/>";
    const std::string without = "<?xml version=\"1.0\"?>\n<Server><!DOCTYPE x></Server>";
    const struct {
        std::string Bytes;
        bool Expected;
    } cases[] = {
        {"<!DOCTYPE Server><Server/>", true},
        {withType, true},
        {"\xEF\xBB\xBF" + withType, true},
        {" \r\n\t<!-- a <!DOCTYPE in a comment --><?pi ?>\n<!--x--><!DOCTYPE Server SYSTEM \"x\">", true},
        {utf16(withType, true, true), true},
        {utf16(withType, false, true), true},
        {utf16(withType, true, false), true},
        {utf16(withType, false, false), true},
        {without, false},
        {"<Server><![CDATA[<!DOCTYPE x>]]></Server>", false},
        {"<!-- <!DOCTYPE x> -->\n<Server/>", false},
        {"<?xml version=\"1.0\"?><!-- never closed <!DOCTYPE x>", false},
        {"<!doctype x><Server/>", false},  // not XML's spelling; the parser refuses it anyway
        {utf16(without, true, true), false},
        {"", false},
        {"not xml", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DeclaresDocumentType(c.Bytes), c.Expected) << c.Bytes;
}

TEST(Base64, EncodesAndDecodesCanonicalText) {
    const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}, {std::string("\0\xFF\xFE", 3), "AP/+"}};
    // Each text must decode back to exactly its bytes, including a NUL and high bytes.
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Base64Encode(bytes), text);
        std::string decoded;
        EXPECT_TRUE(Base64Decode(text, decoded)) << text;
        EXPECT_EQ(decoded, bytes) << text;
    }
    // The decoder refuses missing or extra padding, padding that leaves unused bits set, blanks
    // and line breaks, text after padding, padding at the start, characters outside the standard
    // alphabet, and plain words of the wrong length.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "=Zg=", "Zm-v", "secret"}) {
        std::string decoded;
        EXPECT_FALSE(Base64Decode(bad, decoded)) << bad;
    }
}

}  // namespace
