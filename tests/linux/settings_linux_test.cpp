// The Linux backends of the settings file: libxml2's reason and place for a broken file,
// the host key that protects stored passwords, and who else can read the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/setting.h"
#include "config/setting_values.h"
#include "framework/application.h"
#include "platform/data_protection.h"
#include "platform/paths.h"
#include "service/startup_warnings.h"
#include "test_util.h"

namespace {

class LinuxSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        SetHostKeyFileForTesting(KeyFile());
    }
    void TearDown() override {
        SetHostKeyFileForTesting("");
    }
    std::string KeyFolder() const { return FDir / "keys"; }
    std::string KeyFile() const { return testutil::Join(KeyFolder(), "host.key"); }

    testutil::TempDir FDir{"settings-linux"};
    testutil::ScopedApplicationDirectory FAppDir{FDir.Path()};
};

TEST_F(LinuxSettingsTest, BrokenFileIsReportedWithTheParsersReasonAndLine) {
    const struct {
        std::string Content;
        std::string Reason;
        std::string Place;
    } cases[] = {
        {"<Server>\n<WatcherList>\n<Watcher><WatcherPath>b</Watcher>\n</WatcherList>\n</Server>\n",
         "Opening and ending tag mismatch: WatcherPath", "(line 3, column"},
        {"<Server>\n<GUILanguage>a & b</GUILanguage>\n</Server>\n", "xmlParseEntityRef", "(line 2, column"},
        {"<Server><WatcherList/></Server>\n<Server/>\n", "Extra content at the end of the document", "(line 2, column"},
    };
    // A byte that is not UTF-8 inside a clear-text password is reported without the byte.
    testutil::WriteFileBytes(FDir / "set.ini",
                             "<Server><WatcherList><Watcher><PathPassword>pw\xE9\xFF\xFE</PathPassword></Watcher></WatcherList></Server>");
    {
        TVeltraneSettingClass holder(nullptr);
        const std::string& error = holder.StartupErrorText();
        EXPECT_NE(error.find("not well-formed"), std::string::npos) << error;
        EXPECT_EQ(error.find("0xE9"), std::string::npos) << error;
        EXPECT_EQ(error.find("0xFF"), std::string::npos) << error;
    }
    for (const auto& c : cases) {
        testutil::WriteFileBytes(FDir / "set.ini", c.Content);
        TVeltraneSettingClass holder(nullptr);
        const std::string& error = holder.StartupErrorText();
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
        EXPECT_NE(error.find(c.Place), std::string::npos) << error;
    }
}

TEST_F(LinuxSettingsTest, HostKeyIsMadeOnFirstUseForRootOnly) {
    std::string first, second, error, secret;
    ASSERT_FALSE(testutil::PathExists(KeyFile()));
    ASSERT_TRUE(ProtectSecret("one", first, error)) << error;
    struct stat folder, key;
    ASSERT_EQ(stat(KeyFolder().c_str(), &folder), 0);
    ASSERT_EQ(stat(KeyFile().c_str(), &key), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    EXPECT_EQ(key.st_size, 32);
    const std::string keyBytes = testutil::ReadFileBytes(KeyFile());

    // The same key serves every later value; each value has its own nonce.
    ASSERT_TRUE(ProtectSecret("one", second, error)) << error;
    EXPECT_EQ(testutil::ReadFileBytes(KeyFile()), keyBytes);
    EXPECT_NE(first, second);
    ASSERT_TRUE(UnprotectSecret(first, secret));
    EXPECT_EQ(secret, "one");
    ASSERT_TRUE(UnprotectSecret(second, secret));
    EXPECT_EQ(secret, "one");
}

TEST_F(LinuxSettingsTest, OnlyValuesOfThisHostKeyDecrypt) {
    std::string value, error, secret;
    ASSERT_TRUE(ProtectSecret("password", value, error)) << error;

    std::string altered = value;
    altered[altered.size() / 2] ^= 1;
    EXPECT_FALSE(UnprotectSecret(altered, secret));
    EXPECT_FALSE(UnprotectSecret(value.substr(0, value.size() - 1), secret));

    // Another machine's key, or none at all: nothing decrypts, and reading makes no key.
    testutil::WriteFileBytes(KeyFile(), std::string(32, 'k'));
    EXPECT_FALSE(UnprotectSecret(value, secret));
    SetHostKeyFileForTesting(FDir / "elsewhere.key");
    EXPECT_FALSE(UnprotectSecret(value, secret));
    EXPECT_FALSE(testutil::PathExists(FDir / "elsewhere.key"));
}

TEST_F(LinuxSettingsTest, PasswordIsNotSavedWhenTheHostKeyCannotBeMade) {
    // A key path whose folder lies under a plain file can never be created.
    testutil::WriteFileBytes(FDir / "plain", "x");
    SetHostKeyFileForTesting(testutil::Join(FDir / "plain", "host.key"));
    TVeltraneSettingClass holder(nullptr);
    auto w = std::make_unique<TVeltraneClass>(nullptr);
    w->PathPassword = "s3cr3t-value";
    holder.WatcherList.push_back(std::move(w));
    const std::string file = FDir / "out.ini";
    std::string error;
    holder.SaveSetting(file, error);
    EXPECT_NE(error.find("PathPassword"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr3t-value"), std::string::npos) << error;
    EXPECT_EQ(testutil::ReadFileBytes(file).find("s3cr3t-value"), std::string::npos);
}

// A password an administrator typed in clear text into a set.ini other users can read is
// named once per entry at start, never shown; protected values and a file kept to root are
// not warned about. The mode bits and a POSIX access list on a real file.
TEST_F(LinuxSettingsTest, AClearPasswordInAFileOthersCanReadIsWarnedOfByItsEntry) {
    std::filesystem::create_directory(FDir / "inbox");
    std::string stored, error;
    ASSERT_TRUE(ProtectedTextFromPassword("kept-safe", stored, error)) << error;
    const std::string setIni = FDir / "set.ini";
    testutil::WriteFileBytes(setIni, "<Server><WatcherList>"
                                     "<Watcher><WatcherPath>" + FDir / "inbox" + "</WatcherPath>"
                                     "<PathPassword>hunter2</PathPassword></Watcher>"
                                     "<Watcher><WatcherPath>" + FDir / "inbox" + "</WatcherPath>"
                                     "<PathPassword>" + stored + "</PathPassword></Watcher>"
                                     "<Watcher><WatcherPath>" + FDir / "inbox" + "</WatcherPath></Watcher>"
                                     "</WatcherList></Server>");
    const auto warningsAt = [&](mode_t Mode) {
        EXPECT_EQ(chmod(setIni.c_str(), Mode), 0);
        TVeltraneSettingClass settings(nullptr);
        EXPECT_EQ(settings.StartupErrorText(), "");
        return StartupWarnings(settings);
    };
    const std::string warned = "Entry 1 of \"WatcherList\" (\"" + FDir / "inbox" +
                               "\") holds its \"PathPassword\" in clear text, and other users can read \"" + setIni +
                               "\" (";
    const std::string advice = "). Make the file readable by administrators only.";
    EXPECT_EQ(warningsAt(0644), std::vector<std::string>{warned + "every user, by its mode 0644" + advice});
    EXPECT_EQ(warningsAt(0600), std::vector<std::string>{});

    // setfacl -m u:1234:r: the mode shows 0640, whose group bits are the list's mask.
    ASSERT_EQ(chmod(setIni.c_str(), 0600), 0);
    const unsigned char list[] = {2, 0, 0, 0,                          // version
                                  0x01, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // owner rw
                                  0x02, 0, 4, 0, 0xD2, 0x04, 0, 0,        // user 1234 r
                                  0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // group -
                                  0x10, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // mask r
                                  0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; // other -
    if (setxattr(setIni.c_str(), "system.posix_acl_access", list, sizeof list, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
    }
    std::vector<std::string> withList = warningsAt(0640);
    EXPECT_EQ(withList, std::vector<std::string>{warned + "user 1234, by its access list" + advice});
    for (const std::string& w : withList) EXPECT_EQ(w.find("hunter2"), std::string::npos) << w;
}

}  // namespace
