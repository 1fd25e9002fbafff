#pragma once
#include <string>

// The executable's directory with its trailing delimiter ("\" on Windows, "/" on Linux).
// Set once by InitApplication at program start, only read afterwards.
const std::string& ApplicationDirectory();

// Sets ApplicationDirectory from the executable's own path and marks the calling thread
// as the main thread. Called once, first thing in every program of the project.
void InitApplication();

// For tests only: points ApplicationDirectory elsewhere.
void SetApplicationDirectoryForTesting(const std::string& Directory);

// The service's name: the source of its event log entries and the name it is installed under.
inline constexpr const char* ServiceNameText = "VeltraneWindowsService";
