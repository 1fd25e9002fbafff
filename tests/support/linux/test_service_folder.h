#pragma once
// An application folder for a run of the built service: a copy of the executable beside
// its own set.ini, and an empty inbox/ to watch. The copy is what makes the folder the
// application's directory, so the set.ini, the daily logs and the journal are the test's.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "framework/application.h"
#include "linux/test_child_process.h"
#include "linux/test_notify_socket.h"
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
    // Every daily log of the folder, one after the other.
    std::string Logs() const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
            std::string name = entry.path().filename().string();
            if (name.size() == 6 && name.substr(2) == ".log") all += ReadFileBytes(entry.path().string());
        }
        return all;
    }
    // How many log lines name FullName as added.
    std::size_t TimesLogged(const std::string& FullName) const {
        const std::string all = Logs(), line = "Added \"" + FullName + "\"";
        std::size_t count = 0;
        for (std::size_t p = all.find(line); p != std::string::npos; p = all.find(line, p + 1)) ++count;
        return count;
    }
    // A set.ini whose Server element holds Elements (the WatcherList among them).
    void WriteSettings(const std::string& Elements) const {
        WriteFileBytes(Dir / "set.ini",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server>" + Elements + "</Server>\n");
    }
};

// The service of a folder started as systemd starts it, with its notify socket in the
// folder; the test waits for it to be ready and stops it with SIGTERM.
class TStartedCopy {
public:
    explicit TStartedCopy(const TServiceCopyFolder& Folder)
        : FNotify(Folder.Dir / "notify.sock"), FChild({Folder.Executable}, {FNotify.Environment()}) {}
    bool Ready() { return FNotify.Bound && FChild.Pid() > 0 && FNotify.Receive() == "READY=1"; }
    TChildProcess& Child() { return FChild; }
    bool Stop() {
        return kill(FChild.Pid(), SIGTERM) == 0 && WaitUntil([&] { return FChild.Exited(); }, std::chrono::seconds(60));
    }

private:
    TNotifySocket FNotify;
    TChildProcess FChild;
};

}  // namespace testutil
