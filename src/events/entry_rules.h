#pragma once
// Whether a watcher entry accepts a change. One place decides it for every caller that
// finds changes: a watcher's report, the catch-up when a deleting inbox starts being
// watched, and the sweep of such inboxes.

#include <string>

#include "platform/file_access.h"
#include "watch/change_types.h"

class TVeltraneClass;

// The files the service itself keeps in its folder: the program, set.ini, the queue
// journal, the lock and the daily logs. Acting on them would feed the journal and the log
// with their own writes, a line for every line written, or delete them.
//
// They are known by the identity of their folder, not by how a path spells it: an entry
// can reach the service's folder through a link, in another letter case, or with extra
// separators, and its changes still name these files.
class TServiceOwnFiles {
public:
    // Folder with its trailing delimiter; ProgramName the executable's own name in it.
    TServiceOwnFiles(const std::string& Folder, const std::string& ProgramName);

    // True when FullName names one of the service's own files, whatever spelling of the
    // folder it uses. When the folder of FullName cannot be looked at, a name of the
    // service's own counts as its own: nothing is lost by leaving such a file alone.
    bool Contains(const std::string& FullName) const;
    // True when FullName is directly in the service's folder, whatever spelling of it is
    // used (false when its folder cannot be looked at).
    bool InServiceFolder(const std::string& FullName) const;

private:
    bool IsServiceFolder(const std::string& Folder) const;
    bool IsOwnName(const std::string& Name) const;

    std::string FFolder;
    std::string FProgramName;
    TFileIdentity FFolderIdentity;
};

// Editors' temporary files ("~$report.docx", "~WRL0001.tmp") are never acted on.
bool IsEditorTemporaryFile(const std::string& FullName);

// True when Definition acts on a change of kind FileOperation to FullName (a full name
// beginning with the definition's folder): the kind is one it asks for, the extension
// passes its filter, the include and exclude texts pass, and the file is neither an
// editor's temporary file nor one of the service's own.
bool EntryAccepts(const TVeltraneClass& Definition, TFileOperation FileOperation, const std::string& FullName,
                  const TServiceOwnFiles& OwnFiles);
