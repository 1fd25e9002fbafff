#pragma once
// What an administrator learns at the service's start about settings that cannot work:
// the settings file's load error, entries that are not watched because their WatcherPath
// is no full path to a folder (named by their 1-based position in "WatcherList" and their
// path as written, with the reason), watched folders that do not exist yet, and entries
// whose password is written in clear text in a file that other users can read.

#include <string>
#include <vector>

class TVeltraneSettingClass;

// The warnings for Settings, in the order of the file; empty when all is well.
std::vector<std::string> StartupWarnings(const TVeltraneSettingClass& Settings);
