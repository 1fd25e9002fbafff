// Windows path facts: a full path names its drive and root, or a UNC share; letter case
// does not tell names apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"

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

}  // namespace
