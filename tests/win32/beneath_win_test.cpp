// Names reached beneath their watched folder on Windows: opened as themselves, their final
// path checked against the watched folder's, deleted through the checked handle.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_access.h"
#include "platform/paths.h"
#include "platform/process_start.h"
#include "platform/process_start.h"
#include "test_util.h"

namespace {

class WindowsBeneath : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(FWatched + "\\sub");
        std::filesystem::create_directories(FOutside.Path() + "\\sub");
        testutil::WriteFileBytes(FWatched + "\\plain.txt", "p");
        testutil::WriteFileBytes(FWatched + "\\sub\\file.txt", "f");
        testutil::WriteFileBytes(FOutside.Path() + "\\secret.txt", "s");
        testutil::WriteFileBytes(FOutside.Path() + "\\sub\\file.txt", "s");
    }
    std::vector<std::string> Parts(const std::string& Name) {
        std::vector<std::string> parts;
        EXPECT_TRUE(SplitBeneath(FWatched, FWatched + "\\" + Name, parts)) << Name;
        return parts;
    }
    // A symbolic link: made by the system when it lets this account make one; under Wine,
    // whose CreateSymbolicLink answers success without making anything, a link of the
    // host system made by its own ln, which Wine starts when asked to.
    bool Link(const std::string& Name, const std::string& Target, bool Folder) {
        std::string link = FWatched + "\\" + Name;
        DWORD flags = (Folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged create
        if (CreateSymbolicLinkA(link.c_str(), Target.c_str(), flags) && Exists(link)) return true;
        std::string hostTarget = HostName(Target), hostLink = HostName(link);
        if (hostTarget.empty() || hostLink.empty()) return false;
        TProcessStart start;
        start.CommandLine = "\"" + WineName("/bin/ln") + "\" -s \"" + hostTarget + "\" \"" + hostLink + "\"";
        std::string error;
        TProcess ln = StartProcess(start, error);
        return testutil::WaitUntil([&] { return Exists(link); }, std::chrono::seconds(5));
    }
    static bool Exists(const std::string& Name) { return GetFileAttributesA(Name.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // The host system's name for a Windows name, where Wine can tell it.
    static std::string HostName(const std::string& Name) {
        using TUnixName = char*(CDECL*)(const WCHAR*);
        auto unixName = reinterpret_cast<TUnixName>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
        if (!unixName) return std::string();
        std::wstring wide(Name.begin(), Name.end());
        char* host = unixName(wide.c_str());
        if (!host) return std::string();
        std::string result(host);
        HeapFree(GetProcessHeap(), 0, host);
        return result;
    }
    // Wine's name for a host file.
    static std::string WineName(const std::string& HostPath) {
        using TDosName = WCHAR*(CDECL*)(const char*);
        auto dosName = reinterpret_cast<TDosName>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
        if (!dosName) return std::string();
        WCHAR* dos = dosName(HostPath.c_str());
        if (!dos) return std::string();
        std::string result;
        for (const WCHAR* c = dos; *c; ++c) result += static_cast<char>(*c);
        HeapFree(GetProcessHeap(), 0, dos);
        return result;
    }

    testutil::TempDir FDir;
    testutil::TempDir FOutside;
    std::string FWatched = FDir / "watched";
};

TEST_F(WindowsBeneath, TellsFilesFoldersAndMissingNames) {
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("plain.txt")).Item, TBeneathItem::biFile);
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("sub\\file.txt")).Item, TBeneathItem::biFile);
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("sub")).Item, TBeneathItem::biFolder);
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("gone.txt")).Item, TBeneathItem::biMissing);
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("gone\\file.txt")).Item, TBeneathItem::biMissing);
    EXPECT_FALSE(ProbeBeneath(FWatched, Parts("plain.txt")).InUse);
}

TEST_F(WindowsBeneath, FileHeldWithoutSharingIsInUse) {
    HANDLE held = CreateFileA((FWatched + "\\plain.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TBeneathProbe probe = ProbeBeneath(FWatched, Parts("plain.txt"));
    EXPECT_EQ(probe.Item, TBeneathItem::biFile);
    EXPECT_TRUE(probe.InUse);
    CloseHandle(held);
    EXPECT_FALSE(ProbeBeneath(FWatched, Parts("plain.txt")).InUse);
}

TEST_F(WindowsBeneath, DeletesThroughTheCheckedHandle) {
    std::string reason;
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub\\file.txt"), {}, reason), TBeneathRemoval::brRemoved);
    EXPECT_FALSE(testutil::PathExists(FWatched + "\\sub\\file.txt"));
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub\\file.txt"), {}, reason), TBeneathRemoval::brMissing);
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("sub"), {}, reason), TBeneathRemoval::brFolder);
    EXPECT_TRUE(testutil::PathExists(FWatched + "\\sub"));
    // Held without delete sharing: refused for now, with the system's reason, to be tried again.
    HANDLE held = CreateFileA((FWatched + "\\plain.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("plain.txt"), {}, reason), TBeneathRemoval::brTrouble);
    CloseHandle(held);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(testutil::PathExists(FWatched + "\\plain.txt"));
}

TEST_F(WindowsBeneath, NeverPassesALinkBelowTheWatchedFolder) {
    if (!Link("linked", FOutside.Path() + "\\sub", true) || !Link("secret-link", FOutside.Path() + "\\secret.txt", false)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    EXPECT_EQ(ProbeBeneath(FWatched, Parts("linked\\file.txt")).Item, TBeneathItem::biNotBeneath);
    std::string reason;
    EXPECT_EQ(RemoveBeneath(FWatched, Parts("linked\\file.txt"), {}, reason), TBeneathRemoval::brNotBeneath);
    EXPECT_TRUE(testutil::PathExists(FOutside.Path() + "\\sub\\file.txt"));

    // Windows opens a link as itself: ready at once, and its delete removes the link.
    // Wine shows a host link only as what it leads to, outside: left alone.
    TBeneathItem leaf = ProbeBeneath(FWatched, Parts("secret-link")).Item;
    EXPECT_TRUE(leaf == TBeneathItem::biSpecial || leaf == TBeneathItem::biNotBeneath) << static_cast<int>(leaf);
    TBeneathRemoval removal = RemoveBeneath(FWatched, Parts("secret-link"), {}, reason);
    EXPECT_EQ(removal, leaf == TBeneathItem::biSpecial ? TBeneathRemoval::brRemoved : TBeneathRemoval::brNotBeneath)
        << reason;
    EXPECT_EQ(testutil::ReadFileBytes(FOutside.Path() + "\\secret.txt"), "s");
}

}  // namespace
