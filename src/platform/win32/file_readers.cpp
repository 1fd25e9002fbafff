/*
 * Decides whether a file's DACL lets broad local groups read it. FileReadableByOthers reads the
 * DACL and reduces each allow or deny entry that applies to the file itself to two facts: which
 * broad group it names, if any, and whether its mask includes reading. It hands that list to
 * WindowsOtherReaders, along with whether a DACL exists at all. The returned text both names the
 * readers and decides the result. When the permissions cannot be read, the function returns false
 * and Who explains why.
 */
#include "platform/file_readers.h"

#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/service_system_message.h"

namespace {

// The group every local user is in that Sid stands for, or bgNone.
TBroadGroup BroadGroupOf(PSID Sid) {
    const std::pair<WELL_KNOWN_SID_TYPE, TBroadGroup> groups[] = {
        {WinWorldSid, TBroadGroup::bgEveryone},
        {WinBuiltinUsersSid, TBroadGroup::bgUsers},
        {WinAuthenticatedUserSid, TBroadGroup::bgAuthenticatedUsers},
    };
    for (const auto& [type, group] : groups) {
        if (IsWellKnownSid(Sid, type)) return group;
    }
    return TBroadGroup::bgNone;
}

struct TLocalFree {
    void operator()(void* Memory) const { LocalFree(Memory); }
};

}  // namespace

bool FileReadableByOthers(const std::string& Path, std::string& Who) {
    Who.clear();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoA(Path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        Who = "its permissions cannot be read: " + ServiceSystemMessage(error);
        return false;
    }
    // dacl points into descriptor, so the descriptor is freed only on return, after the loop has
    // read every entry.
    std::unique_ptr<void, TLocalFree> owned(descriptor);
    std::vector<TWindowsAce> aces;
    // A null DACL, which Windows treats as granting all access, yields no entries; the false flag
    // lets WindowsOtherReaders tell it from an empty DACL.
    if (dacl) {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            // An entry that cannot be fetched is skipped instead of failing the whole check.
            if (!GetAce(dacl, i, &entry)) continue;
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            // An entry only passed on to what the folder will hold says nothing of this file.
            if (header->AceFlags & INHERIT_ONLY_ACE) continue;
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
            // Both kinds have the same layout: header, mask, then the SID.
            const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            TWindowsAce facts;
            facts.Allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
            // Entries for any other SID are kept as bgNone, so the list stays in the DACL's order.
            facts.Subject = BroadGroupOf(const_cast<DWORD*>(&ace->SidStart));
            // Generic bits count too, since an entry may carry rights not yet mapped to
            // file-specific ones.
            facts.Read = (ace->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
            aces.push_back(facts);
        }
    }
    Who = WindowsOtherReaders(dacl != nullptr, aces);
    // Empty text means no broad group was found able to read.
    return !Who.empty();
}
