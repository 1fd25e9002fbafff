#pragma once
// The one stand-in for the system's change source: while it lives, every folder a watcher
// opens is opened on it, and the test says what changed there, when. The folder itself
// must exist (a watcher checks that its path still names the folder it holds), but
// nothing done to it is reported: only what the test reports.

#include <cstdint>
#include <memory>
#include <string>

namespace testutil {

class TDrivenChangeSource {
public:
    TDrivenChangeSource();
    // Puts the system's change source back; folders opened meanwhile stay on this one.
    ~TDrivenChangeSource();
    TDrivenChangeSource(const TDrivenChangeSource&) = delete;
    TDrivenChangeSource& operator=(const TDrivenChangeSource&) = delete;

    // Whether a watcher holds Folder open on this source now.
    bool IsOpen(const std::string& Folder);
    // Reports a change of Action (FILE_ACTION_*) to Name, relative to Folder, on each
    // directory open on Folder; false when none is.
    bool Report(const std::string& Folder, std::uint32_t Action, const std::string& Name);
    // Reports that changes in Folder were lost, as a system whose queue overflowed does.
    bool ReportLoss(const std::string& Folder);

    struct TShared;

private:
    std::shared_ptr<TShared> FShared;
};

}  // namespace testutil
