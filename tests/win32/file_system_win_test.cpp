// The service's own listing on Windows reaches paths of any length and names Win32 would
// read otherwise; names that differ only in letter case are told apart by what they lead to.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/file_system.h"
#include "test_util.h"
#include "win32/test_exact_names.h"

namespace {

class WindowsFolderFiles : public testing::Test {
protected:
    void TearDown() override { testutil::RemoveContentsExactly(FDir.Path()); }

    std::vector<std::string> Listed(const std::string& Folder) {
        std::vector<TFolderFile> files;
        EXPECT_TRUE(ListFolderFiles(Folder, true, files));
        std::vector<std::string> names;
        for (const TFolderFile& f : files) names.push_back(f.FullName);
        std::sort(names.begin(), names.end());
        return names;
    }

    testutil::TempDir FDir;
};

TEST_F(WindowsFolderFiles, ListingReachesAPathOfThreeHundredCharacters) {
    std::string deep = FDir.Path();
    while (deep.size() < 300) {
        deep += "\\" + std::string(60, static_cast<char>('a' + deep.size() % 26));
        ASSERT_TRUE(testutil::MakeFolderExactly(deep)) << deep;
    }
    const std::string file = deep + "\\inbox-file.txt";
    ASSERT_TRUE(testutil::MakeFileExactly(file));
    ASSERT_GT(file.size(), 300u);
    EXPECT_EQ(Listed(FDir.Path()), std::vector<std::string>{file});
    // A listing that starts at a folder whose own path is that long.
    EXPECT_EQ(Listed(deep), std::vector<std::string>{file});
}

TEST_F(WindowsFolderFiles, ListingLooksIntoAFolderAsItIsNamed) {
    // "sub." is "sub" to a plain Win32 path: the listing must look into "sub." itself.
    ASSERT_TRUE(testutil::MakeFolderExactly(FDir / "sub."));
    ASSERT_TRUE(testutil::MakeFileExactly(FDir / "sub.\\t1.txt."));
    ASSERT_TRUE(testutil::MakeFolderExactly(FDir / "sub"));
    ASSERT_TRUE(testutil::MakeFileExactly(FDir / "sub\\plain.txt"));
    EXPECT_EQ(Listed(FDir.Path()), (std::vector<std::string>{FDir / "sub.\\t1.txt.", FDir / "sub\\plain.txt"}));
}

TEST_F(WindowsFolderFiles, CaseVariantsLeadingToTwoFilesAreTwoAndToOneFileAreOne) {
    const std::string folder = FDir.Path();
    testutil::WriteFileBytes(FDir / "one.txt", "1");
    // One file, two spellings: a repeat, as Windows folds them together.
    EXPECT_FALSE(CaseVariantsDistinct(folder, "one.txt", "ONE.TXT"));
    // Nothing behind either name, and a folder that cannot say how it compares names
    // (Wine 8 does not answer; a folder on Windows is not case-sensitive unless marked):
    // today's rule, one name.
    EXPECT_FALSE(CaseVariantsDistinct(folder, "gone.txt", "GONE.txt"));

    // Three files whose names differ only in case, as a case-sensitive folder holds them.
    // Windows itself would make them one file, so the host makes them.
    const std::string host = testutil::HostFileName(folder);
    if (host.empty() ||
        !testutil::StartHostProgram("/usr/bin/touch", {host + "/case.txt", host + "/CASE.txt", host + "/Case.Txt"})) {
        GTEST_SKIP() << "no host system to make case variants";
    }
    auto count = [&] {
        std::vector<TFolderFile> files;
        ListFolderFiles(folder, false, files);
        return std::count_if(files.begin(), files.end(),
                             [&](const TFolderFile& f) { return SameTextAscii(f.FullName, FDir / "case.txt"); });
    };
    ASSERT_TRUE(testutil::WaitUntil([&] { return count() == 3; })) << count();
    EXPECT_TRUE(CaseVariantsDistinct(folder, "case.txt", "CASE.txt"));
    EXPECT_TRUE(CaseVariantsDistinct(folder, "CASE.txt", "Case.Txt"));
    EXPECT_TRUE(CaseVariantsDistinct(folder, "case.txt", "Case.Txt"));
}

}  // namespace
