/*
 * Classifies a definition's WatcherPath, trying the text rules first in a fixed order and then
 * taking one look at the file system. The problem found is turned into a clause for the start-up
 * message.
 */
#include "config/watcher_path_check.h"

#include "config/watcher.h"
#include "platform/ascii_text.h"
#include "platform/file_system.h"
#include "platform/paths.h"

TWatcherPathProblem WatcherPathTextProblem(const std::string& Path, bool ElementGiven) {
    // An empty text is decided here, before the blank test. With the element given it is wppEmpty;
    // with the element missing it is wppNoElement.
    if (Path.empty()) return ElementGiven ? TWatcherPathProblem::wppEmpty : TWatcherPathProblem::wppNoElement;
    if (TrimControls(Path).empty()) return TWatcherPathProblem::wppBlank;
    if (!IsFullPath(Path)) return TWatcherPathProblem::wppRelative;
    return TWatcherPathProblem::wppNone;
}

TWatcherPathProblem WatcherPathProblem(const TVeltraneClass& Definition) {
    // A missing element counts as not given, so an empty path from a misspelt entry reads as
    // wppNoElement.
    TWatcherPathProblem problem = WatcherPathTextProblem(Definition.WatcherPath, !Definition.WatcherPathMissing);
    if (problem != TWatcherPathProblem::wppNone) return problem;
    // A folder that does not exist yet is waited for; anything else in its place is not.
    if (FileExists(Definition.WatcherPath)) return TWatcherPathProblem::wppNotAFolder;
    return TWatcherPathProblem::wppNone;
}

std::string WatcherPathProblemText(TWatcherPathProblem Problem) {
    switch (Problem) {
        case TWatcherPathProblem::wppNone: return std::string();
        case TWatcherPathProblem::wppNoElement: return "it has no \"WatcherPath\" element";
        case TWatcherPathProblem::wppEmpty: return "its \"WatcherPath\" is empty";
        case TWatcherPathProblem::wppBlank: return "its \"WatcherPath\" holds only blanks";
        case TWatcherPathProblem::wppRelative: return "its \"WatcherPath\" is not a full path";
        case TWatcherPathProblem::wppNotAFolder: return "its \"WatcherPath\" names a file, not a folder";
    }
    // Reached only for a value outside the listed enumerators, which gets an empty clause just as
    // wppNone does.
    return std::string();
}
