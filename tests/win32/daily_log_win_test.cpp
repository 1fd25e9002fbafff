// The daily log on Windows, held open by the service from one line to the next with read
// sharing only: a reader who comes later cannot shut the service out (without write
// sharing its open fails; with it, it reads while lines go in), and one who opened the log
// first without write sharing costs one retry window, after which the lines go elsewhere
// until it has let go.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

#include "events/log_files.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

class DailyLogWin : public testing::Test {
protected:
    testutil::TempDir FDir{"veltrane-daylog"};
    testutil::ScopedApplicationDirectory FApp{IncludeTrailingPathDelimiter(FDir.Path())};
};

// Opens the day's log for reading with Share; INVALID_HANDLE_VALUE with the error when refused.
HANDLE OpenReader(DWORD Share, DWORD& Error) {
    HANDLE h = CreateFileA(DailyLogFileName().c_str(), GENERIC_READ, Share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    Error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
}

std::string ReadAll(HANDLE Reader) {
    std::string text(4096, '\0');
    DWORD got = 0;
    SetFilePointer(Reader, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(Reader, text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) got = 0;
    text.resize(got);
    return text;
}

TEST_F(DailyLogWin, AReaderWhoComesLaterCannotKeepTheServicesLinesOut) {
    TDailyLog log;
    ASSERT_TRUE(log.Append("one", 0ms).Written);
    DWORD error = 0;
    // Without write sharing a reader cannot open the log the service holds for writing...
    HANDLE strict = OpenReader(FILE_SHARE_READ, error);
    EXPECT_EQ(strict, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (strict != INVALID_HANDLE_VALUE) CloseHandle(strict);
    // ...and one that lets others write reads it while the lines go on.
    HANDLE reader = OpenReader(FILE_SHARE_READ | FILE_SHARE_WRITE, error);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << error;
    const TDailyLog::TOutcome two = log.Append("two", 0ms);
    EXPECT_TRUE(two.Written) << two.Reason;
    EXPECT_EQ(ReadAll(reader), "one\r\ntwo\r\n");
    CloseHandle(reader);
}

TEST_F(DailyLogWin, AReaderWhoOpenedItFirstWithoutWriteSharingCostsOneWindowUntilItLetsGo) {
    testutil::WriteFileBytes(DailyLogFileName(), "");
    DWORD error = 0;
    HANDLE first = OpenReader(FILE_SHARE_READ, error);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << error;
    TDailyLog log;
    log.SetRetryEvery(1h);
    const TDailyLog::TOutcome one = log.Append("one", 300ms);
    EXPECT_FALSE(one.Written);
    EXPECT_FALSE(one.Reason.empty());
    // While the failure holds, no line is tried.
    const TDailyLog::TOutcome two = log.Append("two", 10min);
    EXPECT_FALSE(two.Written);
    CloseHandle(first);
    log.SetRetryEvery(0ms);
    const TDailyLog::TOutcome three = log.Append("three", 0ms);
    EXPECT_TRUE(three.Written) << three.Reason;
    EXPECT_TRUE(three.Recovered);
    HANDLE reader = OpenReader(FILE_SHARE_READ | FILE_SHARE_WRITE, error);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << error;
    EXPECT_EQ(ReadAll(reader), "three\r\n");
    CloseHandle(reader);
}

}  // namespace
