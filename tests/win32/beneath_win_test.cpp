// Names reached beneath their watched folder on Windows: opened as themselves, their final
// path checked against the watched folder's, deleted through the checked handle.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_access.h"
#include "platform/paths.h"
#include "test_util.h"
#include "win32/test_exact_names.h"

namespace {

class WindowsBeneath : public testing::Test {
protected:
    void SetUp() override {
        // create_directories also makes the watched folder itself. The outside folder gets the
        // same "sub\file.txt" layout, so a link that led out would reach a file of the very name
        // asked for beneath the watched folder.
        std::filesystem::create_directories(FWatched + "\\sub");
        std::filesystem::create_directories(FOutside.Path() + "\\sub");
        testutil::WriteFileBytes(FWatched + "\\plain.txt", "p");
        testutil::WriteFileBytes(FWatched + "\\sub\\file.txt", "f");
        testutil::WriteFileBytes(FOutside.Path() + "\\secret.txt", "s");
        testutil::WriteFileBytes(FOutside.Path() + "\\sub\\file.txt", "s");
    }
    // Splits the full name under the watched folder into its parts with SplitBeneath. A refused
    // split is only recorded as a non-fatal failure, and the vector is returned as it stands.
    std::vector<std::string> Parts(const std::string& Name) {
        std::vector<std::string> parts;
        EXPECT_TRUE(SplitBeneath(FWatched, FWatched + "\\" + Name, parts)) << Name;
        return parts;
    }
    // Makes a link at the given name inside the watched folder, leading to Target. Folder asks for
    // a folder link. The result is false where links cannot be made here, which the link test
    // turns into a skip.
    bool Link(const std::string& Name, const std::string& Target, bool Folder) {
        return testutil::MakeLink(FWatched + "\\" + Name, Target, Folder);
    }

    testutil::TempDir FDir;
    testutil::TempDir FOutside;
    // This relies on FDir being declared before FWatched, since members are initialised in
    // declaration order.
    std::string FWatched = FDir / "watched";
};

TEST_F(WindowsBeneath, TellsFilesFoldersAndMissingNames) {
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("plain.txt")).Item, TBeneathItem::biFile);
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("sub\\file.txt")).Item, TBeneathItem::biFile);
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("sub")).Item, TBeneathItem::biFolder);
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("gone.txt")).Item, TBeneathItem::biMissing);
    // A name whose folder is itself missing is reported as missing too, not as an error.
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("gone\\file.txt")).Item, TBeneathItem::biMissing);
    EXPECT_FALSE(ProbeBeneath(FWatched, Parts("plain.txt")).InUse);
}

TEST_F(WindowsBeneath, FileHeldWithoutSharingIsInUse) {
    // The file is opened with read sharing only, so any open that asks to write or delete
    // conflicts with it. The probe still sees a file, but one in use.
    HANDLE held = CreateFileA((FWatched + "\\plain.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TBeneathProbe probe = ProbeBeneath(FWatched, Parts("plain.txt"));
    EXPECT_EQ(probe.Item, TBeneathItem::biFile);
    EXPECT_TRUE(probe.InUse);
    CloseHandle(held);
    // Once the test's handle is closed, a fresh probe of the same name reports it free again.
    EXPECT_FALSE(ProbeBeneath(FWatched, Parts("plain.txt")).InUse);
}

TEST_F(WindowsBeneath, DeletesThroughTheCheckedHandle) {
    std::string reason;
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub\\file.txt"), {}, reason), TBeneathRemoval::brRemoved);
    EXPECT_FALSE(testutil::PathExists(FWatched + "\\sub\\file.txt"));
    // A second removal of the same name finds nothing left to remove.
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub\\file.txt"), {}, reason), TBeneathRemoval::brMissing);
    // Folders are reported and left in place, not removed.
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub"), {}, reason), TBeneathRemoval::brFolder);
    EXPECT_TRUE(testutil::PathExists(FWatched + "\\sub"));
    // Held without delete sharing: refused for now, with the system's reason, to be tried again.
    HANDLE held = CreateFileA((FWatched + "\\plain.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("plain.txt"), {}, reason), TBeneathRemoval::brTrouble);
    CloseHandle(held);
    // The reason was filled by the refused call above; it is checked after the handle is closed,
    // so the file is free again for the existence check.
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(testutil::PathExists(FWatched + "\\plain.txt"));
}

TEST_F(WindowsBeneath, NeverPassesALinkBelowTheWatchedFolder) {
    // Both links are needed, so the test is skipped if either cannot be made.
    if (!Link("linked", FOutside.Path() + "\\sub", true) || !Link("secret-link", FOutside.Path() + "\\secret.txt", false)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    // "linked" leads to the outside "sub", which holds a file.txt. The probe must say it is not
    // beneath rather than follow the link to it.
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("linked\\file.txt")).Item, TBeneathItem::biNotBeneath);
    std::string reason;
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("linked\\file.txt"), {}, reason), TBeneathRemoval::brNotBeneath);
    EXPECT_TRUE(testutil::PathExists(FOutside.Path() + "\\sub\\file.txt"));

    // Windows opens a link as itself: ready at once, and its delete removes the link.
    // Wine shows a host link only as what it leads to, outside: left alone.
    TBeneathItem leaf = ProbeBeneath(FWatched, Parts("secret-link")).Item;
    // Either outcome is accepted. The int cast puts the value into the failure message.
    EXPECT_TRUE(leaf == TBeneathItem::biSpecial || leaf == TBeneathItem::biNotBeneath) << static_cast<int>(leaf);
    TBeneathRemoval removal = RemoveBeneath(FWatched, Parts("secret-link"), {}, reason);
    // The removal expected depends on what the probe saw: a link seen as itself is removed, one
    // seen as its outside target is refused.
    EXPECT_EQ(removal, leaf == TBeneathItem::biSpecial ? TBeneathRemoval::brRemoved : TBeneathRemoval::brNotBeneath)
        << reason;
    // Whatever happened to the link, the outside file's content is unchanged.
    EXPECT_EQ(testutil::ReadFileBytes(FOutside.Path() + "\\secret.txt"), "s");
}

}  // namespace
