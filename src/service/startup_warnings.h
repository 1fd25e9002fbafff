#pragma once
// What an administrator learns at the service's start about settings that cannot work:
// the settings file's load error and watched folders that do not exist.

#include <string>
#include <vector>

class TVeltraneSettingClass;

// The warnings for Settings, in the order of the file; empty when all is well.
std::vector<std::string> StartupWarnings(const TVeltraneSettingClass& Settings);
