// Windows path facts: a full path names its drive and root, or a UNC share; letter case
// does not tell names apart; names that Windows reads as something else are told apart
// from those it opens as themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace {

TEST(WindowsPaths, FullPathNamesItsDriveAndRootOrAShare) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"C:\\", true},
        {"C:\\in", true},
        {"c:/in", true},
        {"Z:\\tmp\\in box", true},
        {"\\\\server\\share", true},
        {"\\\\server\\share\\in", true},
        {"\\\\?\\C:\\in", true},
        {"//server/share", true},
        {"", false},
        {"C:", false},        // the current folder of drive C
        {"C:in", false},      // relative to that folder
        {"\\in", false},      // the root of whatever drive is current
        {"/in", false},
        {"\\\\", false},
        {"\\\\\\x", false},
        {"in", false},
        {".\\in", false},
        {"..\\in", false},
        {"1:\\in", false},
        {" C:\\in", false},
        {"%SystemDrive%\\in", false},
    };
    for (const auto& [path, full] : cases) EXPECT_EQ(IsFullPath(path), full) << "'" << path << "'";
}

TEST(WindowsPaths, LetterCaseDoesNotTellNamesApart) { EXPECT_FALSE(FileNamesCaseSensitive()); }

TEST(WindowsPaths, NamesWindowsReadsAsSomethingElseHaveTheirReason) {
    // The superscript ports in this system's code page; where it has no such character the
    // name holds the default character instead, which is refused as well.
    const std::string superCom = WideToSystem(u"COM\u00B9.txt");
    const std::string superLpt = WideToSystem(u"sub\\lpt\u00B3");
    // Each name with a text its reason must hold; an empty text: the name opens as itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.txt", ""},
        {"sub\\deeper\\a.txt", ""},
        {"a .txt", ""},
        {".hidden", ""},
        {"a..b", ""},
        {"CONSOLE.txt", ""},
        {"xCON", ""},
        {"CONIN", ""},
        {"COM10.txt", ""},
        {"COM.txt", ""},
        {"LPT", ""},
        {"nul2", ""},
        {"con-x.txt", ""},
        {"com1x.txt", ""},
        {"sub\\.\\a.txt", ""},  // left to the check of parts beneath the folder
        {"CON", "for a device"},
        {"con.txt", "for a device"},
        {"sub\\COM1.txt", "for a device"},
        {"aux.txt", "for a device"},
        {"NUL", "for a device"},
        {"Nul .tar.gz", "for a device"},
        {"PRN.", "ends with a dot"},
        {"LPT9.log", "for a device"},
        {"COM0", "for a device"},
        {"CONIN$", "for a device"},
        {"conout$.txt", "for a device"},
        {"CON\\a.txt", "for a device"},
        {"t1.txt.", "ends with a dot"},
        {"sub.\\a.txt", "ends with a dot"},
        {"a.txt ", "ends with a blank"},
        {"sub \\a.txt", "ends with a blank"},
        {"a?b", "character '?'"},
        {"a<b", "character '<'"},
        {"a>b", "character '>'"},
        {"a|b", "character '|'"},
        {"a*b", "character '*'"},
        {"a\"b", "character '\"'"},
        {"a:b", "character ':'"},
        {"a/b", "character '/'"},
        {"a\x01" "b", "control character"},
        {"sub\\a\tb\\c", "control character"},
    };
    for (const auto& [name, reason] : cases) {
        std::string got = UnopenableNameReason(name);
        if (reason.empty()) {
            EXPECT_EQ(got, "") << "'" << name << "'";
        } else {
            EXPECT_NE(got.find(reason), std::string::npos) << "'" << name << "': " << got;
        }
    }
    for (const std::string& name : {superCom, superLpt}) {
        const bool held = SystemToWide(name).find(u'?') == std::u16string::npos;
        EXPECT_NE(UnopenableNameReason(name).find(held ? "for a device" : "character '?'"), std::string::npos) << name;
    }
}

}  // namespace
