// Linux path facts: a full path starts at "/", and letter case tells names apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

TEST(LinuxPaths, FullPathStartsAtTheRoot) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/", true},          {"/srv/in", true},   {"//srv", true},      {"/ in", true},
        {"", false},          {"srv/in", false},   {"./in", false},      {"../in", false},
        {"~/in", false},      {" /srv/in", false}, {"C:\\in", false},    {"\\\\server\\share", false},
    };
    for (const auto& [path, full] : cases) EXPECT_EQ(IsFullPath(path), full) << "'" << path << "'";
}

TEST(LinuxPaths, LetterCaseTellsNamesApart) { EXPECT_TRUE(FileNamesCaseSensitive()); }

}  // namespace
