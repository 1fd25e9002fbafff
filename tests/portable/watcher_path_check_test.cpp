// Which WatcherPath values are watched: the rule on the text, the look at what a full path
// names, and the start-up warnings that name each entry left unwatched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/setting.h"
#include "config/watcher.h"
#include "config/watcher_path_check.h"
#include "service/startup_warnings.h"
#include "test_util.h"

namespace {

// One row of the text-rule table: the WatcherPath text, whether the element was present in the
// entry, and the problem WatcherPathTextProblem must report for that pair.
struct TTextCase {
    std::string Path;
    bool ElementGiven;
    TWatcherPathProblem Expected;
};

// Only the text is judged here: dir / "not yet" must pass although nothing of that name exists,
// "%TEMP%" and "~" count as relative, so nothing is expanded, and a control character such as
// "\x01" counts as a blank like space, tab and line ends.
TEST(WatcherPathText, OnlyAFullPathIsWatched) {
    testutil::TempDir dir;
    const std::vector<TTextCase> cases = {
        {"", false, TWatcherPathProblem::wppNoElement},
        {"", true, TWatcherPathProblem::wppEmpty},
        {" ", true, TWatcherPathProblem::wppBlank},
        {" \t\r\n", true, TWatcherPathProblem::wppBlank},
        {"\x01", true, TWatcherPathProblem::wppBlank},
        {"inbox", true, TWatcherPathProblem::wppRelative},
        {"in box", true, TWatcherPathProblem::wppRelative},
        {".", true, TWatcherPathProblem::wppRelative},
        {"..", true, TWatcherPathProblem::wppRelative},
        {"~", true, TWatcherPathProblem::wppRelative},
        {testutil::Join("inbox", "new"), true, TWatcherPathProblem::wppRelative},
        {"%TEMP%", true, TWatcherPathProblem::wppRelative},
        {dir.Path(), true, TWatcherPathProblem::wppNone},
        {dir / "not yet", true, TWatcherPathProblem::wppNone},
        // The element's presence only tells the two kinds of empty apart.
        {dir.Path(), false, TWatcherPathProblem::wppNone},
        {"inbox", false, TWatcherPathProblem::wppRelative},
    };
    // The path is printed in quotes so that a failing row whose text is empty or blank still shows
    // in the output.
    for (const TTextCase& c : cases)
        EXPECT_EQ(WatcherPathTextProblem(c.Path, c.ElementGiven), c.Expected) << "'" << c.Path << "'";
}

// These texts end the start-up warnings checked below, which put "is not watched: " before them
// and a full stop after; wppNone gives no text.
TEST(WatcherPathText, EachProblemSaysWhy) {
    EXPECT_EQ(WatcherPathProblemText(TWatcherPathProblem::wppNone), "");
    EXPECT_EQ(WatcherPathProblemText(TWatcherPathProblem::wppNoElement), "it has no \"WatcherPath\" element");
    EXPECT_EQ(WatcherPathProblemText(TWatcherPathProblem::wppEmpty), "its \"WatcherPath\" is empty");
    EXPECT_EQ(WatcherPathProblemText(TWatcherPathProblem::wppBlank), "its \"WatcherPath\" holds only blanks");
    EXPECT_EQ(WatcherPathProblemText(TWatcherPathProblem::wppRelative), "its \"WatcherPath\" is not a full path");
    EXPECT_EQ(WatcherPathProblemText(TWatcherPathProblem::wppNotAFolder),
              "its \"WatcherPath\" names a file, not a folder");
}

// Unlike the text rule, WatcherPathProblem looks at the file system through a definition: an
// existing file is refused, while a missing folder passes, even one whose parent is missing too.
TEST(WatcherPathOfADefinition, AFileIsNoFolderAMissingFolderIsWaitedFor) {
    testutil::TempDir dir;
    testutil::WriteFileBytes(dir / "file.txt", "x");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string Path;
        TWatcherPathProblem Expected;
    };
    const std::vector<Case> cases = {
        {dir / "file.txt", TWatcherPathProblem::wppNotAFolder},
        {dir / "folder", TWatcherPathProblem::wppNone},
        {dir / "missing", TWatcherPathProblem::wppNone},
        {testutil::Join(dir / "missing", "deeper"), TWatcherPathProblem::wppNone},
        {"file.txt", TWatcherPathProblem::wppRelative},
    };
    // One definition serves every row; the loop sets only WatcherPath, so WatcherPathMissing keeps
    // its initial value until the last check.
    TVeltraneClass definition(nullptr);
    for (const Case& c : cases) {
        definition.WatcherPath = c.Path;
        EXPECT_EQ(WatcherPathProblem(definition), c.Expected) << c.Path;
    }
    // With the path cleared the result is wppEmpty; setting WatcherPathMissing turns the same
    // empty path into wppNoElement, so that flag alone decides between the two kinds of empty.
    definition.WatcherPath.clear();
    EXPECT_EQ(WatcherPathProblem(definition), TWatcherPathProblem::wppEmpty);
    definition.WatcherPathMissing = true;
    EXPECT_EQ(WatcherPathProblem(definition), TWatcherPathProblem::wppNoElement);
}

// A set.ini with one entry of each kind, as a hand-edited file would hold them: every
// entry is loaded as it stands, and the warnings name the unusable ones by position and
// path, in file order.
TEST(StartupWarnings, NameEachEntryWithoutAUsableFolder) {
    // The temporary folder is made the application's directory for this test's span, so the
    // settings object built below reads the set.ini written here.
    testutil::TempDir app("warnings-app");
    testutil::ScopedApplicationDirectory appDir(app.Path());
    std::filesystem::create_directory(app / "inbox");
    testutil::WriteFileBytes(app / "file.txt", "x");
    const std::string entries[] = {
        "<WatchPath>" + app / "inbox" + "</WatchPath>",           // misspelt element
        "<WatcherPath></WatcherPath>",                            // empty
        "<WatcherPath>\n   \t\n</WatcherPath>",                   // only white space: read as empty
        "<WatcherPath>inbox</WatcherPath>",                       // relative
        "<WatcherPath>" + app / "file.txt" + "</WatcherPath>",    // a file
        "<WatcherPath>" + app / "later" + "</WatcherPath>",       // not there yet: waited for
        "<WatcherPath>\n  " + app / "inbox" + "\n</WatcherPath>",  // usable
    };
    // Each entry gets a Watcher element of its own, so its place in the array is the entry number
    // the warnings give.
    std::string list;
    for (const std::string& entry : entries) list += "<Watcher>" + entry + "</Watcher>";
    testutil::WriteFileBytes(app / "set.ini", "<Server><WatcherList>" + list + "</WatcherList></Server>");

    TVeltraneSettingClass settings(nullptr);
    // Unusable entries do not make loading fail: there is no start-up error text, and all seven
    // entries are kept, the misspelt one among them.
    ASSERT_EQ(settings.StartupErrorText(), "");
    ASSERT_EQ(settings.WatcherList.size(), 7u);
    // Entries 1 to 3 quote an empty path. Entry 6 gets the waiting note, which names the folder
    // and not the entry number. Entry 7 gets no line at all, so the blanks and line feeds around
    // its path do not stop it being used.
    const std::vector<std::string> expected = {
        "Entry 1 of \"WatcherList\" (\"\") is not watched: it has no \"WatcherPath\" element.",
        "Entry 2 of \"WatcherList\" (\"\") is not watched: its \"WatcherPath\" is empty.",
        "Entry 3 of \"WatcherList\" (\"\") is not watched: its \"WatcherPath\" is empty.",
        "Entry 4 of \"WatcherList\" (\"inbox\") is not watched: its \"WatcherPath\" is not a full path.",
        "Entry 5 of \"WatcherList\" (\"" + app / "file.txt" +
            "\") is not watched: its \"WatcherPath\" names a file, not a folder.",
        "The watched folder \"" + app / "later" + "\" does not exist; its watcher waits until it does.",
    };
    // The whole list is compared, so the count and the order of the lines both matter.
    EXPECT_EQ(StartupWarnings(settings), expected);
}

}  // namespace
