#pragma once
// An application folder for a run of the built service: a copy of the executable beside
// its own set.ini, and an empty inbox/ to watch. The copy is what makes the folder the
// application's directory, so the set.ini, the daily logs and the journal are the test's.

#include <filesystem>
#include <string>

#include "framework/application.h"
#include "test_util.h"

namespace testutil {

struct TServiceCopyFolder {
    TempDir Dir;
    std::string Inbox = Dir / "inbox";
    std::string Executable = Dir / "veltraneservice";

    explicit TServiceCopyFolder(const std::string& Prefix) : Dir(Prefix) {
        std::filesystem::create_directory(Inbox);
        std::filesystem::copy_file(ApplicationDirectory() + "../veltraneservice", Executable);
    }
    // A set.ini whose Server element holds Elements (the WatcherList among them).
    void WriteSettings(const std::string& Elements) const {
        WriteFileBytes(Dir / "set.ini",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server>" + Elements + "</Server>\n");
    }
};

}  // namespace testutil
