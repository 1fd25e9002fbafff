#pragma once
// Whether a definition's WatcherPath can be watched at all. The service runs as root
// (LocalSystem) and may delete what it handles: a path that is empty or relative would
// otherwise end up as the root of a drive or of the file system, watched with its whole
// tree, and a path naming a file is no folder to watch. Such an entry is kept in the
// settings as it stands but never watched, and the start-up says why.

#include <string>

class TVeltraneClass;

enum class TWatcherPathProblem {
    wppNone,        // a full path: watched now, or once the folder exists
    wppNoElement,   // the entry had no "WatcherPath" element (a misspelt name, say)
    wppEmpty,       // the element was empty
    wppBlank,       // only blanks and control characters
    wppRelative,    // not a full path: it would depend on the service's current folder or drive
    wppNotAFolder,  // a full path to something that exists and is not a folder
};

// The rule on the text alone; ElementGiven tells an empty element from a missing one.
TWatcherPathProblem WatcherPathTextProblem(const std::string& Path, bool ElementGiven);

// The rule on the definition, with a look at what its full path names now.
TWatcherPathProblem WatcherPathProblem(const TVeltraneClass& Definition);

// Why such an entry is not watched, as a clause: "its "WatcherPath" is not a full path".
std::string WatcherPathProblemText(TWatcherPathProblem Problem);
