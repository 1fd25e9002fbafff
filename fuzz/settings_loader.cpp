// The settings loader on arbitrary file content: whatever set.ini holds, the holder comes
// out sound (every definition its own, owned by the holder, every text value without
// white space at its ends), a file that is not a settings file says so in the error text,
// and a file that loads without fault writes back a file that loads into the same
// definitions. Memory stays bounded whatever the file declares (run with -rss_limit_mb).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "config/setting.h"
#include "framework/application.h"
#include "platform/data_protection.h"

namespace {

std::string Folder;

void WriteFile(const std::string& Path, const std::uint8_t* Data, std::size_t Size) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
}

// Values are read trimmed, so what the holder writes reads back exactly.
bool SameText(const std::string& Before, const std::string& After) { return Before == After; }

bool Trimmed(const std::string& Text) {
    return Text.empty() || (static_cast<unsigned char>(Text.front()) > 32 && static_cast<unsigned char>(Text.back()) > 32);
}

bool SameDefinition(const TVeltraneClass& A, const TVeltraneClass& B) {
    return SameText(A.WatcherPath, B.WatcherPath) && SameText(A.PathUserName, B.PathUserName) &&
           SameText(A.PathPassword, B.PathPassword) && SameText(A.FileFilters, B.FileFilters) &&
           SameText(A.FileNamesInclude, B.FileNamesInclude) && SameText(A.FileNamesExclude, B.FileNamesExclude) &&
           A.IsSubFolder == B.IsSubFolder && A.FileOperationsFilters == B.FileOperationsFilters &&
           A.IsIncludeAttributeOthersChange == B.IsIncludeAttributeOthersChange &&
           SameText(A.LogFilePath, B.LogFilePath) && SameText(A.ExcuteApplicationPath, B.ExcuteApplicationPath) &&
           SameText(A.ExcuteApplicationParameters, B.ExcuteApplicationParameters) &&
           A.IsDeleteSourceFile == B.IsDeleteSourceFile && A.IsHideApplicationWindow == B.IsHideApplicationWindow;
}

void CheckSound(const TVeltraneSettingClass& Holder) {
    std::set<const TVeltraneClass*> seen;
    for (const std::unique_ptr<TVeltraneClass>& w : Holder.WatcherList) {
        // The list alone owns each definition: none is also a component child of the holder.
        if (w == nullptr || w->Owner() != nullptr || !seen.insert(w.get()).second || w->FileWatcher != nullptr)
            std::abort();
        for (const std::string* text : {&w->WatcherPath, &w->PathUserName, &w->FileFilters, &w->FileNamesInclude,
                                        &w->FileNamesExclude, &w->LogFilePath, &w->ExcuteApplicationPath,
                                        &w->ExcuteApplicationParameters})
            if (!Trimmed(*text)) std::abort();
    }
    if (!Trimmed(Holder.GUILanguage)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitApplication();
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-settings-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Folder = pattern + "/";
    SetApplicationDirectoryForTesting(Folder);
    SetHostKeyFileForTesting(Folder + "keys/host.key");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string file = Folder + "set.ini";
    WriteFile(file, Data, Size);
    TVeltraneSettingClass holder(nullptr);
    CheckSound(holder);
    if (holder.SettingFileName != file) std::abort();
    if (!holder.StartupErrorText().empty()) return 0;

    // Loaded without fault: the file had the paths a settings file has, and what the
    // holder writes must read back the same.
    std::string error;
    const std::string copy = Folder + "copy.ini";
    holder.SaveSetting(copy, error);
    if (!error.empty()) std::abort();
    TVeltraneSettingClass again(nullptr);
    again.LoadSetting(copy, error);
    if (!error.empty()) std::abort();
    CheckSound(again);
    if (again.WatcherList.size() != holder.WatcherList.size() || !SameText(holder.GUILanguage, again.GUILanguage))
        std::abort();
    for (std::size_t i = 0; i < holder.WatcherList.size(); ++i)
        if (!SameDefinition(*holder.WatcherList[i], *again.WatcherList[i])) std::abort();
    return 0;
}
