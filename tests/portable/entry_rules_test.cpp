// The one place that decides whether an entry accepts a change: kinds, extensions, the
// include and exclude texts, editors' temporary files, and the service's own files known
// by their folder's identity, whatever spelling reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/watcher.h"
#include "events/entry_rules.h"
#include "platform/ascii_text.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using testutil::Join;

struct TRuleCase {
    const char* Label;
    TFileOperation Operation;
    const char* Name;  // below the watched folder
    bool Accepted;
};

class EntryRules : public testing::TestWithParam<TRuleCase> {};

TEST_P(EntryRules, DecideByKindExtensionTextsAndTemporaryNames) {
    const TRuleCase& c = GetParam();
    testutil::TempDir app("veltrane-rules-app");
    testutil::TempDir watched("veltrane-rules");
    TServiceOwnFiles own(IncludeTrailingPathDelimiter(app.Path()), "veltraneservice");
    TVeltraneClass definition(nullptr);
    definition.WatcherPath = watched.Path();
    definition.FileOperationsFilters = FileOperationBit(foAdded) | FileOperationBit(foRenamed);
    definition.FileFilters = "*.txt;*.csv";
    definition.FileNamesInclude = "";
    definition.FileNamesExclude = "draft";
    std::string name = c.Name;
    for (char& ch : name) {
        if (ch == '/') ch = PathDelimiter();
    }
    EXPECT_EQ(EntryAccepts(definition, c.Operation, Join(watched.Path(), name), own), c.Accepted) << c.Label;
}

INSTANTIATE_TEST_SUITE_P(Table, EntryRules,
                         testing::Values(TRuleCase{"AddedText", foAdded, "a.txt", true},
                                         TRuleCase{"RenamedCsv", foRenamed, "b.csv", true},
                                         TRuleCase{"KindNotAskedFor", foModified, "a.txt", false},
                                         TRuleCase{"OtherExtension", foAdded, "a.doc", false},
                                         TRuleCase{"ExcludedText", foAdded, "draft-1.txt", false},
                                         TRuleCase{"EditorTemporary", foAdded, "~$a.txt", false},
                                         TRuleCase{"InASubfolder", foAdded, "sub/c.txt", true}),
                         [](const testing::TestParamInfo<TRuleCase>& i) { return std::string(i.param.Label); });

// The service's folder reached another way than its own spelling: through a link where
// names are case-sensitive (a link to a folder is what an administrator makes there),
// in other letters where they are not.
std::string OtherSpelling(const testutil::TempDir& App, const testutil::TempDir& Links) {
    if (!FileNamesCaseSensitive()) return UpperAscii(App.Path()) + PathDelimiter();
    std::string alias = Links / "alias";
    std::filesystem::create_directory_symlink(App.Path(), alias);
    return alias;
}

TEST(ServiceOwnFiles, AreKnownWhicheverSpellingReachesTheirFolder) {
    testutil::TempDir app("veltrane-own");
    testutil::TempDir links("veltrane-own-links");
    testutil::TempDir elsewhere("veltrane-own-else");
    TServiceOwnFiles own(IncludeTrailingPathDelimiter(app.Path()), "veltraneservice");
    const std::string alias = OtherSpelling(app, links);
    for (const char* name : {"set.ini", "queue.journal", "queue.journal.new", "instance.lock", "veltraneservice",
                             "01.log", "31.log"}) {
        EXPECT_TRUE(own.Contains(Join(app.Path(), name))) << name;
        EXPECT_TRUE(own.Contains(Join(alias, name))) << alias << " " << name;
        EXPECT_FALSE(own.Contains(Join(elsewhere.Path(), name))) << name;
    }
    for (const char* name : {"note.txt", "32.log", "set.ini.bak"}) {
        EXPECT_FALSE(own.Contains(Join(app.Path(), name))) << name;
        EXPECT_FALSE(own.Contains(Join(alias, name))) << name;
    }
}

}  // namespace
