// Names a Win32 program could not open as the file they name are never opened nor acted
// on: no program, no log line, no delete, one warning that names the file and says why.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/watcher.h"
#include "events/log_files.h"
#include "events/result_actions.h"
#include "platform/paths.h"
#include "test_event_log.h"
#include "test_util.h"
#include "win32/test_exact_names.h"

namespace {

class UnopenableNames : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryA(FWatched.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((FWatched + "\\sub").c_str(), nullptr));
        FRecorder = testutil::CopyHelperInto("argrecorder", FApp.Path());
        FDefinition.WatcherPath = FWatched;
        FDefinition.IsDeleteSourceFile = true;
        FDefinition.ExcuteApplicationPath = FRecorder;
        FDefinition.ExcuteApplicationParameters = "%fullfile%";
    }
    void TearDown() override { testutil::RemoveContentsExactly(FApp.Path()); }
    TWatchResultClass Change(const std::string& Name) {
        TWatchResultClass result;
        result.FDefinition = std::shared_ptr<const TVeltraneClass>(&FDefinition, [](const TVeltraneClass*) {});
        result.FFileOperation = foAdded;
        result.FNewFileName = FWatched + "\\" + Name;
        result.FOldFileName = FWatched + "\\";
        return result;
    }
    std::vector<std::pair<TEventLogKind, std::string>> Entries() { return FLog.Entries(); }

    testutil::TempDir FApp{"veltrane-names"};
    testutil::ScopedApplicationDirectory FAppDir{FApp.Path() + "\\"};
    std::string FWatched = FApp / "watched";
    std::string FRecorder;
    TVeltraneClass FDefinition{nullptr};
    TChangeActionSettings FSettings;
    testutil::TEventLogRecorder FLog{TEventLogCategory::ecHandling};
};

TEST_F(UnopenableNames, AreNeitherOpenedNorActedOn) {
    // Each name with a text its warning must hold. The device names need not exist: the
    // service must not open them even to look.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"COM1.txt", "for a device"},
        {"aux.txt", "for a device"},
        {"NUL", "for a device"},
        {"CON", "for a device"},
        {"sub\\lpt3.log", "for a device"},
        {"t1.txt.", "ends with a dot"},
        {"sub\\t2.txt ", "ends with a blank"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const bool made = testutil::MakeFileExactly(FWatched + "\\" + name);
        FLog.Clear();
        TWatchResultClass change = Change(name);
        EXPECT_EQ(HandleChange(change, FSettings).Outcome, TChangeOutcome::coNotActedOn);
        auto entries = Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, TEventLogKind::elWarning);
        EXPECT_NE(entries[0].second.find("\"" + FWatched + "\\" + name + "\""), std::string::npos) << entries[0].second;
        EXPECT_NE(entries[0].second.find(reason), std::string::npos) << entries[0].second;
        EXPECT_EQ(entries[0].second.find("link"), std::string::npos) << entries[0].second;
        // The file made under that name is still there: nothing deleted it.
        if (made) {
            EXPECT_TRUE(testutil::ExistsExactly(FWatched + "\\" + name));
        }
    }
    EXPECT_TRUE(testutil::ReadRecordedStarts(FRecorder).empty());
    EXPECT_FALSE(testutil::PathExists(DailyLogFileName()));
}

}  // namespace
