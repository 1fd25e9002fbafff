// set.ini under Windows names: the file is parsed from the bytes the service read, so a
// folder name that a URL reader would decode ("%41" is "A") loads its own file, and
// values with characters of any script come back exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/setting.h"
#include "test_util.h"

namespace {

std::string SettingsNaming(const std::string& WatcherPath) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server><WatcherList><Watcher><WatcherPath>" + WatcherPath +
           "</WatcherPath></Watcher></WatcherList></Server>\n";
}

TEST(WindowsSettings, AFolderNamedLikeAUrlEscapeLoadsItsOwnFile) {
    testutil::TempDir base;
    const std::string own = base / "pct%41x";
    std::filesystem::create_directory(own);
    testutil::WriteFileBytes(own + "\\set.ini", SettingsNaming("C:\\own"));
    testutil::ScopedApplicationDirectory appDir(own + "\\");
    for (bool decoy : {false, true}) {
        // The folder that "%41" decoded to, with a file of an attacker's choosing.
        if (decoy) {
            std::filesystem::create_directory(base / "pctAx");
            testutil::WriteFileBytes(base / "pctAx\\set.ini", SettingsNaming("C:\\decoy"));
        }
        TVeltraneSettingClass holder(nullptr);
        EXPECT_EQ(holder.StartupErrorText(), "") << decoy;
        ASSERT_EQ(holder.WatcherList.size(), 1u) << decoy;
        EXPECT_EQ(holder.WatcherList[0]->WatcherPath, "C:\\own") << decoy;
    }
}

// With no set.ini there, the default one is written into the folder itself.
TEST(WindowsSettings, TheDefaultFileGoesIntoAFolderNamedLikeAUrlEscape) {
    testutil::TempDir base;
    const std::string own = base / "pct%41x";
    std::filesystem::create_directory(own);
    std::filesystem::create_directory(base / "pctAx");
    testutil::ScopedApplicationDirectory appDir(own + "\\");
    TVeltraneSettingClass holder(nullptr);
    EXPECT_EQ(holder.StartupErrorText(), "");
    EXPECT_TRUE(testutil::PathExists(own + "\\set.ini"));
    EXPECT_FALSE(testutil::PathExists(base / "pctAx\\set.ini"));
    TVeltraneSettingClass again(nullptr);
    EXPECT_EQ(again.StartupErrorText(), "");
    EXPECT_EQ(again.GUILanguage, "English");
}

TEST(WindowsSettings, ValuesInAnyScriptComeBackExactly) {
    testutil::TempDir base;
    const std::string folder = base / "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";  // "Папка"
    std::filesystem::create_directory(std::filesystem::u8path(folder));
    const std::string watched = "C:\\\xD0\x92\xD0\xB2\xD0\xBE\xD0\xB4\\\xEF\xBD\x81";  // "C:\Ввод\ａ"
    testutil::WriteFileBytes(folder + "\\set.ini", SettingsNaming(watched));
    testutil::ScopedApplicationDirectory appDir(folder + "\\");
    TVeltraneSettingClass holder(nullptr);
    EXPECT_EQ(holder.StartupErrorText(), "");
    ASSERT_EQ(holder.WatcherList.size(), 1u);
    EXPECT_EQ(holder.WatcherList[0]->WatcherPath, watched);
}

}  // namespace
