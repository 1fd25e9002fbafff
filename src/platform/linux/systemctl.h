#pragma once
// Running systemctl, found through PATH and started without a shell, and the folder that
// holds the units the service installs.

#include <string>
#include <vector>

// Runs "systemctl Args..." and waits for it. Returns its exit status, or -1 when it could
// not be started or did not exit normally (ErrorText then says why). With Output, its
// standard output is captured there and its standard error discarded; without, both go
// where the service's own go, so the user sees systemctl's complaints.
int RunSystemctl(const std::vector<std::string>& Args, std::string* Output, std::string& ErrorText);

// The folder for unit files the administrator installs: /etc/systemd/system.
const std::string& SystemdUnitFolder();
// For tests only: puts unit files elsewhere.
void SetSystemdUnitFolderForTesting(const std::string& Folder);
