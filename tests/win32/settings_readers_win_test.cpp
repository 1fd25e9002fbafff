// Who can read set.ini on Windows: its access list, set here as an administrator would,
// decides whether a password written in clear text in it is warned of at start.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/setting.h"
#include "framework/application.h"
#include "service/startup_warnings.h"
#include "test_util.h"

namespace {

// An access list of its own for File, nothing inherited: SYSTEM and the administrators
// in full, and with ReaderGroup also that group reading.
DWORD ProtectFile(const std::string& File, WELL_KNOWN_SID_TYPE ReaderGroup, bool WithReaders) {
    BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE], readers[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
    size = sizeof admins;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
    size = sizeof readers;
    CreateWellKnownSid(ReaderGroup, nullptr, readers, &size);
    std::vector<EXPLICIT_ACCESSA> entries;
    const auto grant = [&](PSID Sid, DWORD Rights) {
        EXPLICIT_ACCESSA e {};
        e.grfAccessPermissions = Rights;
        e.grfAccessMode = SET_ACCESS;
        e.grfInheritance = NO_INHERITANCE;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        e.Trustee.ptstrName = static_cast<LPSTR>(Sid);
        entries.push_back(e);
    };
    grant(system, GENERIC_ALL);
    grant(admins, GENERIC_ALL);
    if (WithReaders) grant(readers, GENERIC_READ);
    PACL acl = nullptr;
    DWORD error = SetEntriesInAclA(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
    if (error != ERROR_SUCCESS) return error;
    error = SetNamedSecurityInfoA(const_cast<char*>(File.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  acl, nullptr);
    LocalFree(acl);
    return error;
}

// Whether the access list the system reports for File lets Group read it.
bool ReportedReader(const std::string& File, WELL_KNOWN_SID_TYPE Group) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(File.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool reads = false;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        reads = reads || (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (ace->Mask & FILE_READ_DATA) &&
                          IsWellKnownSid(const_cast<DWORD*>(&ace->SidStart), Group));
    }
    LocalFree(descriptor);
    return reads;
}

TEST(WindowsSettings, AClearPasswordInAFileUsersCanReadIsWarnedOfByItsEntry) {
    testutil::TempDir dir("settings-win");
    testutil::ScopedApplicationDirectory appDir(dir.Path());
    const std::string setIni = dir / "set.ini";
    testutil::WriteFileBytes(setIni, "<Server><WatcherList><Watcher><WatcherPath>" + dir.Path() +
                                         "</WatcherPath><PathPassword>hunter2</PathPassword></Watcher>"
                                         "</WatcherList></Server>");
    const std::string warned = "Entry 1 of \"WatcherList\" (\"" + dir.Path() +
                               "\") holds its \"PathPassword\" in clear text, and other users can read \"" + setIni +
                               "\" (";
    const std::string advice = "). Make the file readable by administrators only.";
    const struct {
        WELL_KNOWN_SID_TYPE Group;
        bool Reads;
        std::vector<std::string> Warnings;
    } cases[] = {
        {WinBuiltinUsersSid, true, {warned + "Users, by its access list" + advice}},
        {WinWorldSid, true, {warned + "Everyone, by its access list" + advice}},
        {WinAuthenticatedUserSid, true, {warned + "Authenticated Users, by its access list" + advice}},
        {WinBuiltinUsersSid, false, {}},
    };
    // Wine 8 keeps no access list set on a file: it reports one made from the file's Unix
    // mode (its owner, SYSTEM, and Everyone reading when others may). There the list it
    // reports is what can be tested.
    ASSERT_EQ(ProtectFile(setIni, WinBuiltinUsersSid, true), static_cast<DWORD>(ERROR_SUCCESS));
    if (!ReportedReader(setIni, WinBuiltinUsersSid)) {
        TVeltraneSettingClass settings(nullptr);
        ASSERT_EQ(settings.StartupErrorText(), "");
        const bool everyone = ReportedReader(setIni, WinWorldSid);
        EXPECT_EQ(StartupWarnings(settings),
                  everyone ? std::vector<std::string>{warned + "Everyone, by its access list" + advice}
                           : std::vector<std::string>{});
        std::printf("The access lists set on a file are not kept here; the list reported %s Everyone read.\n",
                    everyone ? "lets" : "does not let");
        return;
    }
    for (const auto& c : cases) {
        ASSERT_EQ(ProtectFile(setIni, c.Group, c.Reads), static_cast<DWORD>(ERROR_SUCCESS));
        TVeltraneSettingClass settings(nullptr);
        ASSERT_EQ(settings.StartupErrorText(), "");
        EXPECT_EQ(StartupWarnings(settings), c.Warnings) << c.Group << " " << c.Reads;
    }
}

}  // namespace
