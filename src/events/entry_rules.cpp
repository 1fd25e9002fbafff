/*
 * Decides which changes a watcher definition acts on, and keeps the service's own files out of
 * them. TServiceOwnFiles folds names by the system's letter-case rule. It recognises its folder by
 * file identity when it has one, and otherwise by comparing folded text. EntryAccepts runs the
 * text checks first and, last, the own-file check, which may look at the file system.
 */
#include "events/entry_rules.h"

#include "config/setting.h"
#include "config/watcher.h"
#include "events/log_files.h"
#include "events/name_filter.h"
#include "events/service_files.h"
#include "platform/ascii_text.h"
#include "platform/paths.h"
#include "watch/change_records.h"

namespace {

// Where letter case makes no difference to the system, it makes none here.
std::string Folded(const std::string& Text) { return FileNamesCaseSensitive() ? Text : LowerAscii(Text); }

}  // namespace

// The folder is stored folded and with a trailing delimiter, so that it matches ExtractFilePath's
// output. Its identity is looked up once, here; while it is not Known, later checks compare text.
TServiceOwnFiles::TServiceOwnFiles(const std::string& Folder, const std::string& ProgramName)
    : FFolder(Folded(IncludeTrailingPathDelimiter(Folder))), FProgramName(Folded(ProgramName)) {
    IdentityOfPath(Folder, FFolderIdentity);
}

bool TServiceOwnFiles::IsOwnName(const std::string& Name) const {
    const std::string name = Folded(Name);
    const std::string journal = Folded(JournalFileName);
    const std::string intake = Folded(IntakeJournalFileName);
    // The journal and intake files also count with their ".new" companions. An empty program name
    // matches nothing.
    return name == Folded(SettingsFileName) || name == journal || name == journal + ".new" || name == intake ||
           name == intake + ".new" ||
           name == Folded(InstanceLockFileName) || (!FProgramName.empty() && name == FProgramName) ||
           IsDailyLogName(name);
}

bool TServiceOwnFiles::IsServiceFolder(const std::string& Folder) const {
    if (!FFolderIdentity.Known) return Folded(Folder) == FFolder;
    TFileIdentity identity;
    return IdentityOfPath(Folder, identity) && identity == FFolderIdentity;
}

bool TServiceOwnFiles::Contains(const std::string& FullName) const {
    if (!IsOwnName(ExtractFileName(FullName))) return false;
    const std::string folder = ExtractFilePath(FullName);
    // A folder that cannot be looked at is taken for the service's own here.
    TFileIdentity identity;
    if (FFolderIdentity.Known && !IdentityOfPath(folder, identity)) return true;
    return IsServiceFolder(folder);
}

bool TServiceOwnFiles::InServiceFolder(const std::string& FullName) const {
    return IsServiceFolder(ExtractFilePath(FullName));
}

bool IsEditorTemporaryFile(const std::string& FullName) {
    // A name counts when its first character is "~", tested on the full text and on the file name
    // alone.
    if (!FullName.empty() && FullName[0] == '~') return true;
    std::string name = ExtractFileName(FullName);
    return !name.empty() && name[0] == '~';
}

bool EntryAccepts(const TVeltraneClass& Definition, TFileOperation FileOperation, const std::string& FullName,
                  const TServiceOwnFiles& OwnFiles) {
    if (!InFileOperations(Definition.FileOperationsFilters, FileOperation)) return false;
    const std::string folder = IncludeTrailingPathDelimiter(Definition.WatcherPath);
    // The name must lie strictly under the watched folder. The folder itself fails this test, and
    // so does "C:\inbox2\x" against "C:\inbox", because of the trailing delimiter. The comparison
    // keeps letter case.
    if (FullName.size() <= folder.size() || FullName.compare(0, folder.size(), folder) != 0) return false;
    // The extension filter gets only the part below the watched folder, so the folder's own path
    // plays no part in it.
    if (!ExtensionPasses(FullName.substr(folder.size()), Definition.FileFilters)) return false;
    if (IsEditorTemporaryFile(FullName)) return false;
    if (!MatchFileNameFilter(FullName, Definition.FileNamesInclude, Definition.FileNamesExclude)) return false;
    // The own-file check comes last, since it may look at folders on disk.
    return !OwnFiles.Contains(FullName);
}
