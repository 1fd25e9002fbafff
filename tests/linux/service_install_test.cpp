// Installing and uninstalling the service as systemd units, against a systemctl stand-in
// put first on PATH (no systemd runs here). The stand-in records every call and answers
// "show" from the unit folder and what it was asked to start or stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/component.h"
#include "platform/linux/systemctl.h"
#include "platform/paths.h"
#include "service/service_application.h"
#include "service/service_control.h"
#include "service/watcher_service_main.h"
#include "test_util.h"

namespace {

using testutil::ReadFileBytes;

// Appends each call's arguments as one line to $STANDIN_DIR/calls. For show, LoadState depends on
// whether the unit file exists, and ActiveState is read from the active file (inactive when
// absent). Start and stop rewrite that file. STANDIN_SHOW_FAILS makes show exit 1, and
// STANDIN_ENABLE_FAILS makes enable exit 3.
const char* const StandIn = R"SH(#!/bin/sh
# systemctl stand-in: records the call, answers show from the unit folder and its state file.
echo "$*" >> "$STANDIN_DIR/calls"
unit_file="$STANDIN_UNITS/VeltraneWindowsService.service"
case "$1" in
  show)
    [ -n "$STANDIN_SHOW_FAILS" ] && exit 1
    if [ -f "$unit_file" ]; then echo "LoadState=loaded"; else echo "LoadState=not-found"; fi
    echo "ActiveState=$(cat "$STANDIN_DIR/active" 2>/dev/null || echo inactive)"
    echo "SubState=dead" ;;
  start) echo active > "$STANDIN_DIR/active" ;;
  stop) echo inactive > "$STANDIN_DIR/active" ;;
  enable) [ -n "$STANDIN_ENABLE_FAILS" ] && exit 3 ;;
esac
exit 0
)SH";

class ServiceInstall : public testing::Test {
protected:
    void SetUp() override {
        testutil::WriteFileBytes(FBin / "systemctl", StandIn);
        // Mode 0755 lets the script be executed. Putting FBin first on PATH makes it the systemctl
        // that is found.
        chmod((FBin / "systemctl").c_str(), 0755);
        const char* path = std::getenv("PATH");
        FOldPath = path ? path : "";
        setenv("PATH", (FBin.Path() + ":" + FOldPath).c_str(), 1);
        setenv("STANDIN_DIR", FBin.Path().c_str(), 1);
        setenv("STANDIN_UNITS", FUnits.Path().c_str(), 1);
        // Saved before the override so that TearDown can put it back.
        FOldUnits = SystemdUnitFolder();
        SetSystemdUnitFolderForTesting(FUnits.Path());
    }
    void TearDown() override {
        SetSystemdUnitFolderForTesting(FOldUnits);
        setenv("PATH", FOldPath.c_str(), 1);
        unsetenv("STANDIN_DIR");
        unsetenv("STANDIN_UNITS");
        // The failure switches are cleared here so that one test's setenv cannot reach the next
        // test.
        unsetenv("STANDIN_ENABLE_FAILS");
        unsetenv("STANDIN_SHOW_FAILS");
    }

    // Runs the program's command line with the service module, as main does.
    int RunProgram(const std::vector<std::string>& Args, std::string& Out, std::string& Err) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status;
        {
            TServiceApplication application(nullptr);
            new TServiceWatcher(&application);
            status = application.Run(Args);
        }
        Out = testing::internal::GetCapturedStdout();
        Err = testing::internal::GetCapturedStderr();
        return status;
    }

    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        std::string all = ReadFileBytes(FBin / "calls"), line;
        for (char c : all) {
            if (c == '\n') {
                calls.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        std::filesystem::remove(FBin / "calls");
        return calls;
    }
    // The calls that change something, without the state queries.
    std::vector<std::string> Actions() {
        std::vector<std::string> actions;
        for (const auto& call : Calls()) {
            // rfind with position 0 returns 0 only when the call starts with "show ".
            if (call.rfind("show ", 0) != 0) actions.push_back(call);
        }
        return actions;
    }
    std::string UnitFile() const { return FUnits / "VeltraneWindowsService.service"; }

    // FUnits is declared before FBin, so both folders exist before SetUp runs.
    testutil::TempDir FUnits{"veltrane-units"};
    testutil::TempDir FBin{"veltrane-bin"};
    std::string FOldPath, FOldUnits;
};

TEST_F(ServiceInstall, InstallWritesTheUnitEnablesAndStartsIt) {
    std::string out, err;
    ASSERT_EQ(RunProgram({"/INSTALL"}, out, err), 0) << err;
    EXPECT_EQ(out, "Service installed successfully\n");
    EXPECT_EQ(err, "");
    // Reload comes before enable so that systemd sees the new unit file. "--no-block" keeps the
    // start from waiting on the service.
    EXPECT_EQ(Actions(), (std::vector<std::string>{"daemon-reload", "enable VeltraneWindowsService.service",
                                                   "start --no-block VeltraneWindowsService.service"}));
    EXPECT_EQ(ReadFileBytes(UnitFile()),
              "[Unit]\nDescription=Veltrane Windows Service V1.0 Build140902\n\n[Service]\nType=notify\nExecStart=\"" +
                  ExecutableFileName() +
                  "\"\nExecReload=/bin/kill -HUP $MAINPID\nKillMode=process\nTimeoutStopSec=330\nRestart=on-failure\nRestartSec=5\n"
                  "RestartPreventExitStatus=1\n\n[Install]\nWantedBy=multi-user.target\n");
    struct stat info {};
    ASSERT_EQ(stat(UnitFile().c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits from st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// "INSTALL" is looked for first, in any case, after "/" or "-"; "SILENT" drops the success line.
TEST_F(ServiceInstall, InstallWinsOverUninstallAndSilentKeepsQuiet) {
    std::string out, err;
    // "-uninstall" comes first, yet the install runs. The arguments are matched without regard to
    // case, and "/silent" empties stdout.
    ASSERT_EQ(RunProgram({"-uninstall", "-Install", "/silent"}, out, err), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(std::filesystem::exists(UnitFile()));
    // The first action is the same as for a fresh install, so no uninstall step ran before it.
    EXPECT_EQ(Actions().front(), "daemon-reload");
}

TEST_F(ServiceInstall, UninstallStopsDisablesAndRemovesTheUnit) {
    std::string out, err;
    ASSERT_EQ(RunProgram({"/INSTALL", "/SILENT"}, out, err), 0) << err;
    // Discards the install's calls so that the Actions below list only the uninstall's.
    Calls();
    ASSERT_EQ(RunProgram({"-uninstall"}, out, err), 0) << err;
    EXPECT_EQ(out, "Service uninstalled successfully\n");
    EXPECT_EQ(Actions(), (std::vector<std::string>{"stop --no-block VeltraneWindowsService.service",
                                                   "disable VeltraneWindowsService.service", "daemon-reload"}));
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
}

TEST_F(ServiceInstall, FailedEnableTakesTheInstallationBackAndFails) {
    setenv("STANDIN_ENABLE_FAILS", "1", 1);
    std::string out, err;
    EXPECT_NE(RunProgram({"/INSTALL", "/SILENT"}, out, err), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "Service \"Veltrane Windows Service V1.0 Build140902\" failed to install with error: "
              "\"systemctl enable VeltraneWindowsService.service exited with status 3\"\n");
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    // The second daemon-reload follows removal of the just-written unit, which leaves systemd as
    // before the install.
    EXPECT_EQ(Actions(), (std::vector<std::string>{"daemon-reload", "enable VeltraneWindowsService.service",
                                                   "daemon-reload"}));
}

TEST_F(ServiceInstall, UninstallingWhatIsNotInstalledFailsEvenWhenSilent) {
    std::string out, err;
    EXPECT_NE(RunProgram({"/UNINSTALL", "/SILENT"}, out, err), 0);
    EXPECT_EQ(out, "");
    // Comparing rfind at position 0 with 0 checks that err starts with this prefix. The reason
    // that follows is not fixed here.
    EXPECT_EQ(err.rfind("Service \"Veltrane Windows Service V1.0 Build140902\" failed to uninstall with error: \"", 0), 0u)
        << err;
}

TEST_F(ServiceInstall, InstallingOverAnOlderUnitOfThisProgramUpdatesIt) {
    // What an earlier build wrote: no stop timeout, no restart, and systemd's default of
    // killing every program the service started.
    const std::string older = "[Unit]\nDescription=Veltrane Windows Service V1.0 Build140902\n\n[Service]\nType=notify\n"
                              "ExecStart=\"" + ExecutableFileName() + "\"\n\n[Install]\nWantedBy=multi-user.target\n";
    testutil::WriteFileBytes(UnitFile(), older);
    std::string out, err;
    ASSERT_EQ(RunProgram({"/INSTALL", "/SILENT"}, out, err), 0) << err;
    const std::string unit = ReadFileBytes(UnitFile());
    // Only these lines are looked for, not the whole file, so other contents may change freely.
    for (const char* line : {"\nKillMode=process\n", "\nRestart=on-failure\n", "\nTimeoutStopSec="}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line << " missing from\n" << unit;
    }
    EXPECT_EQ(Actions(), (std::vector<std::string>{"daemon-reload", "enable VeltraneWindowsService.service",
                                                   "start --no-block VeltraneWindowsService.service"}));
    struct stat info {};
    ASSERT_EQ(stat(UnitFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(ServiceInstall, AUnitOfAnotherProgramIsLeftAlone) {
    const std::string foreign = "[Service]\nExecStart=\"/opt/elsewhere/veltraneservice\"\n";
    testutil::WriteFileBytes(UnitFile(), foreign);
    std::string out, err;
    // The unit names a different ExecStart, so it is not overwritten.
    EXPECT_NE(RunProgram({"/INSTALL", "/SILENT"}, out, err), 0);
    EXPECT_NE(err.find("failed to install"), std::string::npos) << err;
    EXPECT_EQ(ReadFileBytes(UnitFile()), foreign);
    // No systemctl action ran. Show calls may have happened, since Actions filters them out.
    EXPECT_TRUE(Actions().empty());
}

TEST_F(ServiceInstall, AFailedUpdateLeavesTheOlderUnitInPlace) {
    const std::string older = "[Service]\nType=notify\nExecStart=\"" + ExecutableFileName() + "\"\n";
    testutil::WriteFileBytes(UnitFile(), older);
    setenv("STANDIN_ENABLE_FAILS", "1", 1);
    std::string out, err;
    EXPECT_NE(RunProgram({"/INSTALL", "/SILENT"}, out, err), 0);
    EXPECT_EQ(ReadFileBytes(UnitFile()), older);
}

TEST_F(ServiceInstall, StateHelpersFollowSystemd) {
    EXPECT_EQ(GetServiceState("VeltraneWindowsService", ""), 0);
    EXPECT_THROW(
        {
            try {
                StartServiceByName("VeltraneWindowsService");
            } catch (const EServiceError& e) {
                EXPECT_STREQ(e.what(), "The specified service does not exist");
                throw;
            }
        },
        EServiceError);
    // With LoadState=not-found, stopping returns false rather than throwing.
    EXPECT_FALSE(StopServiceByName("VeltraneWindowsService"));

    // An almost empty file is enough, because the script reports loaded for any file that exists.
    testutil::WriteFileBytes(UnitFile(), "[Unit]\n");
    EXPECT_TRUE(IsServiceStopped("VeltraneWindowsService", ""));
    // The start writes "active" into the state file, so the following running check succeeds.
    EXPECT_TRUE(StartServiceByName("VeltraneWindowsService"));
    EXPECT_TRUE(IsServiceRunning("VeltraneWindowsService", ""));
    Calls();
    // Running already: only asked, not started again.
    EXPECT_TRUE(StartServiceByName("VeltraneWindowsService"));
    for (const auto& call : Calls()) EXPECT_EQ(call.rfind("show ", 0), 0u) << call;
    // A nonempty second argument gives 0 even though the unit is loaded and active.
    EXPECT_EQ(GetServiceState("VeltraneWindowsService", "elsewhere"), 0);

    setenv("STANDIN_SHOW_FAILS", "1", 1);
    EXPECT_EQ(GetServiceState("VeltraneWindowsService", ""), 0);
    // When show fails, starting returns false instead of throwing.
    EXPECT_FALSE(StartServiceByName("VeltraneWindowsService"));
}

}  // namespace
