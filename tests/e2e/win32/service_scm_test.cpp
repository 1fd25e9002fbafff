// The built service under the real service control manager (Wine's): installed from its
// own command line out of an application folder that holds set.ini, started, fed files,
// paused, stopped and uninstalled. This test program is itself the
// ordinary process that keeps Wine's service processes alive while it runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "events/journal_format.h"
#include "framework/application.h"
#include "service/service_control.h"
#include "test_util.h"

namespace {

using testutil::Join;
using testutil::WaitUntil;

const char* const ServiceName = "VeltraneWindowsService";

struct TScHandle {
    SC_HANDLE H;
    explicit TScHandle(SC_HANDLE Handle) : H(Handle) {}
    ~TScHandle() {
        if (H) CloseServiceHandle(H);
    }
    TScHandle(const TScHandle&) = delete;
    TScHandle& operator=(const TScHandle&) = delete;
};

// Runs the command line and returns the exit code; -1 when it did not end in time.
int RunAndWait(const std::string& CommandLine) {
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    std::string line = CommandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return -2;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

bool ServiceExists() {
    TScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    TScHandle service(OpenServiceA(manager.H, ServiceName, SERVICE_QUERY_STATUS));
    return service.H != nullptr;
}

DWORD State() {
    TScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    TScHandle service(OpenServiceA(manager.H, ServiceName, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status {};
    if (!service.H || !QueryServiceStatus(service.H, &status)) return 0;
    return status.dwCurrentState;
}

bool Control(DWORD Code) {
    TScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    TScHandle service(OpenServiceA(manager.H, ServiceName, SERVICE_ALL_ACCESS));
    SERVICE_STATUS status {};
    return service.H && ControlService(service.H, Code, &status);
}

const char* const EventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\VeltraneWindowsService";

// The event source's registry key, or ERROR_FILE_NOT_FOUND when there is none.
LONG ReadEventSource(std::string& MessageFile, DWORD& Types, DWORD& MessageFileType) {
    HKEY key = nullptr;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, EventSourceKey, 0, KEY_QUERY_VALUE, &key);
    if (error != ERROR_SUCCESS) return error;
    char path[MAX_PATH * 2] = {};
    DWORD size = sizeof path - 1;
    error = RegQueryValueExA(key, "EventMessageFile", nullptr, &MessageFileType, reinterpret_cast<BYTE*>(path), &size);
    MessageFile = path;
    DWORD typesSize = sizeof Types;
    DWORD typesType = 0;
    if (error == ERROR_SUCCESS) {
        error = RegQueryValueExA(key, "TypesSupported", nullptr, &typesType, reinterpret_cast<BYTE*>(&Types), &typesSize);
    }
    if (error == ERROR_SUCCESS && typesType != REG_DWORD) error = ERROR_INVALID_DATA;
    RegCloseKey(key);
    return error;
}

class ServiceUnderScm : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(FInbox);
        std::filesystem::copy_file(ApplicationDirectory() + "..\\veltraneservice.exe", FExecutable);
        testutil::WriteFileBytes(
            FDir / "set.ini",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server><IsAutoRunAtStartup>true</IsAutoRunAtStartup>"
            "<IsRegisterToRightPopupMenu>true</IsRegisterToRightPopupMenu><GUILanguage>English</GUILanguage>"
            "<WatcherList><Watcher><WatcherPath>" + FInbox + "</WatcherPath><FileFilters>*.txt</FileFilters>"
            "<IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters></Watcher>"
            "</WatcherList></Server>\n");
        ASSERT_FALSE(ServiceExists()) << "left over from an earlier run";
    }

    void TearDown() override {
        // Whatever the test left: stopped and deleted, so the next test starts clean.
        if (ServiceExists()) {
            Control(SERVICE_CONTROL_STOP);
            WaitUntil([] { return State() == SERVICE_STOPPED; }, std::chrono::seconds(60));
            TScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
            TScHandle service(OpenServiceA(manager.H, ServiceName, SERVICE_ALL_ACCESS));
            if (service.H) DeleteService(service.H);
        }
        WaitUntil([] { return !ServiceExists(); }, std::chrono::seconds(60));
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, EventSourceKey);
    }

    int Run(const std::string& Switches) { return RunAndWait("\"" + FExecutable + "\" " + Switches); }

    // Replaces set.ini with one that lists Watchers (the "Watcher" elements).
    void WriteSettings(const std::string& Watchers) {
        testutil::WriteFileBytes(FDir / "set.ini", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server><WatcherList>" +
                                                       Watchers + "</WatcherList></Server>\n");
    }

    // Today's daily log's name.
    static std::string LogName() {
        SYSTEMTIME now;
        GetLocalTime(&now);
        char name[8];
        std::snprintf(name, sizeof name, "%02u.log", static_cast<unsigned>(now.wDay));
        return name;
    }

    // How many lines of the daily logs name Name, in the inbox, as added.
    std::size_t TimesLogged(const std::string& Name) const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) {
            std::string name = entry.path().filename().string();
            if (name.size() == 6 && name.substr(2) == ".log") all += testutil::ReadFileBytes(entry.path().string());
        }
        const std::string line = "Added \"" + Join(FInbox, Name) + "\"";
        std::size_t count = 0;
        for (std::size_t p = all.find(line); p != std::string::npos; p = all.find(line, p + 1)) ++count;
        return count;
    }
    bool Logged(const std::string& Name) const { return TimesLogged(Name) != 0; }

    void Drop(const std::string& Name) { testutil::WriteFileBytes(Join(FInbox, Name), "x"); }

    // The names the service's queue journal holds as unfinished, in order.
    std::vector<std::string> Journaled() const {
        std::vector<std::string> names;
        std::string path = FDir / "queue.journal";
        if (!testutil::PathExists(path)) return names;
        for (const auto& e : DecodeJournal(testutil::ReadFileBytes(path)).Pending) names.push_back(e.NewFileName);
        return names;
    }

    testutil::TempDir FDir{"veltrane-scm"};
    std::string FInbox = FDir / "inbox";
    std::string FExecutable = FDir / "veltraneservice.exe";
};

TEST_F(ServiceUnderScm, InstallsRunsPausesStopsAndUninstalls) {
    ASSERT_EQ(Run("/INSTALL /SILENT"), 0);

    {
        TScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
        TScHandle service(OpenServiceA(manager.H, ServiceName, SERVICE_QUERY_CONFIG));
        ASSERT_NE(service.H, nullptr);
        std::vector<char> buffer(8192);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceConfigA(service.H, config, static_cast<DWORD>(buffer.size()), &needed));
        EXPECT_STREQ(config->lpDisplayName, "Veltrane Windows Service V1.0 Build140902");
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
        EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
        EXPECT_EQ(std::string(config->lpBinaryPathName), "\"" + FExecutable + "\"");
        std::string account = config->lpServiceStartName ? config->lpServiceStartName : "";
        EXPECT_TRUE(account.empty() || _stricmp(account.c_str(), "LocalSystem") == 0) << account;
    }
    {
        // The program is the source's message file for errors, warnings and information.
        std::string messageFile;
        DWORD types = 0, valueType = 0;
        ASSERT_EQ(ReadEventSource(messageFile, types, valueType), ERROR_SUCCESS);
        EXPECT_EQ(messageFile, FExecutable);
        EXPECT_EQ(valueType, static_cast<DWORD>(REG_EXPAND_SZ));
        EXPECT_EQ(types, static_cast<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));
    }
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }, std::chrono::seconds(60)));

    Drop("running.txt");
    EXPECT_TRUE(WaitUntil([&] { return Logged("running.txt"); }, std::chrono::seconds(60)));

    // Paused, only the service thread waits: changes are still handled.
    ASSERT_TRUE(Control(SERVICE_CONTROL_PAUSE));
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_PAUSED; }, std::chrono::seconds(30)));
    Drop("paused.txt");
    EXPECT_TRUE(WaitUntil([&] { return Logged("paused.txt"); }, std::chrono::seconds(60)));
    ASSERT_TRUE(Control(SERVICE_CONTROL_CONTINUE));
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }, std::chrono::seconds(30)));

    // Stopping frees the server on the service thread; the entry reaches stopped.
    ASSERT_TRUE(Control(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_STOPPED; }, std::chrono::seconds(60)));

    ASSERT_EQ(Run("-uninstall -silent"), 0);
    EXPECT_TRUE(WaitUntil([] { return !ServiceExists(); }, std::chrono::seconds(60)));
    std::string messageFile;
    DWORD types = 0, valueType = 0;
    EXPECT_EQ(ReadEventSource(messageFile, types, valueType), ERROR_FILE_NOT_FOUND);
}

// A stop does not wait for a file another program holds: net stop returns with the file
// still held, the file stays in the queue journal, and the restarted service handles it.
TEST_F(ServiceUnderScm, NetStopWithAHeldFileIsQuickAndTheRestartHandlesIt) {
    ASSERT_EQ(Run("/INSTALL /SILENT"), 0);
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }, std::chrono::seconds(60)));

    // Installed to come back after a crash: restart after a few seconds, count reset after a day.
    {
        TScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
        TScHandle service(OpenServiceA(manager.H, ServiceName, SERVICE_QUERY_CONFIG));
        ASSERT_NE(service.H, nullptr);
        std::vector<char> buffer(8192);
        DWORD needed = 0;
        if (QueryServiceConfig2A(service.H, SERVICE_CONFIG_FAILURE_ACTIONS, reinterpret_cast<BYTE*>(buffer.data()),
                                 static_cast<DWORD>(buffer.size()), &needed)) {
            auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer.data());
            EXPECT_EQ(actions->dwResetPeriod, 24u * 60 * 60);
            ASSERT_GE(actions->cActions, 1u);
            EXPECT_EQ(actions->lpsaActions[0].Type, SC_ACTION_RESTART);
            EXPECT_LE(actions->lpsaActions[0].Delay, 10000u);
        } else {
            // Wine takes failure actions without keeping them, and answers a query for
            // them as for an unknown kind of setting.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
        }
    }

    Drop("first.txt");
    ASSERT_TRUE(WaitUntil([&] { return Logged("first.txt"); }, std::chrono::seconds(60)));
    const std::string held = Join(FInbox, "held.txt");
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WaitUntil([&] { return Journaled() == std::vector<std::string>{held}; }, std::chrono::seconds(60)));
    Drop("second.txt");
    // The file behind it goes on while it is held.
    ASSERT_TRUE(WaitUntil([&] { return Logged("second.txt"); }, std::chrono::seconds(60)));

    EXPECT_EQ(RunAndWait("net stop " + std::string(ServiceName)), 0);
    EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_STOPPED; }, std::chrono::seconds(30)));
    EXPECT_FALSE(Logged("held.txt"));
    EXPECT_EQ(Journaled(), std::vector<std::string>{held});

    CloseHandle(holder);
    EXPECT_EQ(RunAndWait("net start " + std::string(ServiceName)), 0);
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }, std::chrono::seconds(60)));
    EXPECT_TRUE(WaitUntil([&] { return Logged("held.txt"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(WaitUntil([&] { return Journaled().empty(); }, std::chrono::seconds(60)));
}

// "net stop" in the middle of a burst: whatever the stop handled is marked done, so the
// start right after it handles only the rest, and every file once.
TEST_F(ServiceUnderScm, NetStopInABurstLeavesOnlyWhatItDidNotHandleForTheRestart) {
    const std::string recorder = testutil::CopyHelperInto("argrecorder", FDir.Path());
    WriteSettings("<Watcher><WatcherPath>" + FInbox + "</WatcherPath><FileFilters>*.txt</FileFilters>"
                  "<IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters>"
                  "<ExcuteApplicationPath>" + recorder + "</ExcuteApplicationPath>"
                  "<ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters>"
                  "<IsDeleteSourceFile>true</IsDeleteSourceFile></Watcher>");
    ASSERT_EQ(Run("/INSTALL /SILENT"), 0);
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }, std::chrono::seconds(60)));
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        names.push_back("burst" + std::to_string(i) + ".txt");
        Drop(names.back());
    }
    const auto handled = [&] {
        return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return Logged(n); });
    };
    ASSERT_TRUE(WaitUntil([&] { return handled() >= 5; }, std::chrono::seconds(120)));
    EXPECT_EQ(RunAndWait("net stop " + std::string(ServiceName)), 0);
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_STOPPED; }, std::chrono::seconds(60)));
    EXPECT_LT(handled(), 60) << "the stop came too late to show anything";
    for (const std::string& name : Journaled()) EXPECT_EQ(TimesLogged(std::filesystem::path(name).filename().string()), 0u) << name;

    EXPECT_EQ(RunAndWait("net start " + std::string(ServiceName)), 0);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::is_empty(FInbox); }, std::chrono::seconds(180)));
    ASSERT_TRUE(WaitUntil([&] { return handled() == 60; }, std::chrono::seconds(60)));
    for (const std::string& name : names) EXPECT_EQ(TimesLogged(name), 1u) << name;
}

TEST_F(ServiceUnderScm, InstallTogetherWithUninstallInstalls) {
    ASSERT_EQ(Run("/uninstall -INSTALL /Silent"), 0);
    EXPECT_TRUE(ServiceExists());
    EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }, std::chrono::seconds(60)));
    // Uninstalling a running service asks it to stop; the entry goes once it has stopped.
    ASSERT_EQ(Run("/UNINSTALL /SILENT"), 0);
    EXPECT_TRUE(WaitUntil([] { return !ServiceExists(); }, std::chrono::seconds(60)));
}

// "sc control VeltraneWindowsService paramchange": set.ini is read again and the new entry
// is watched, without a restart.
TEST_F(ServiceUnderScm, ParamChangeReadsTheSettingsAgain) {
    ASSERT_EQ(Run("/INSTALL /SILENT"), 0);
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }, std::chrono::seconds(60)));
    const std::string second = FDir / "second";
    std::filesystem::create_directory(second);
    testutil::WriteFileBytes(
        FDir / "set.ini",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server><WatcherList><Watcher><WatcherPath>" + second +
            "</WatcherPath><IsSubFolder>false</IsSubFolder><FileOperationsFilters>1</FileOperationsFilters>"
            "</Watcher></WatcherList></Server>\n");
    ASSERT_TRUE(Control(SERVICE_CONTROL_PARAMCHANGE));
    // The control only queues the reload; until it is done a new file goes unseen. So a
    // new file is dropped every few seconds until one of them is logged.
    int dropped = 0;
    auto lastDrop = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (std::chrono::steady_clock::now() - lastDrop > std::chrono::seconds(3)) {
                testutil::WriteFileBytes(Join(second, "reloaded" + std::to_string(++dropped) + ".txt"), "x");
                lastDrop = std::chrono::steady_clock::now();
            }
            std::string all;
            for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) {
                std::string name = entry.path().filename().string();
                if (name.size() == 6 && name.substr(2) == ".log") all += testutil::ReadFileBytes(entry.path().string());
            }
            return all.find("Added \"" + Join(second, "reloaded")) != std::string::npos;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_EQ(Run("/UNINSTALL /SILENT"), 0);
    EXPECT_TRUE(WaitUntil([] { return !ServiceExists(); }, std::chrono::seconds(60)));
}

// Names exactly as Windows reports them, under the service's own UTF-8 code page: "ａ.txt"
// (U+FF41), which best fit under code page 1252 made "a.txt", is handled as itself
// beside an "a.txt" the entry leaves alone, whether the start-up's listing or the watcher
// finds it; and a name with fullwidth quotes reaches a batch program exactly, running
// nothing.
TEST_F(ServiceUnderScm, NamesAreHandledAsThemselvesAndReachABatchProgramExactly) {
    const std::string tools = FDir / "tools";
    std::filesystem::create_directory(tools);
    const std::string recorder = testutil::CopyHelperInto("argrecorder", tools);
    const std::string batch = Join(tools, "hand-on.cmd");
    testutil::WriteFileBytes(batch, "@\"%~dp0argrecorder.exe\" %*\r\n");
    const std::string scripts = FDir / "scripts";
    std::filesystem::create_directory(scripts);
    const std::string fullwidthA = "\xEF\xBD\x81.txt", fullwidthB = "\xEF\xBD\x82.txt";
    // With the quotes a best fit made plain, cmd.exe would have run the copy.
    const std::string quoted = "b\xEF\xBC\x82 & copy nul pwned.txt & \xEF\xBC\x82.txt";
    testutil::WriteFileBytes(Join(FInbox, "a.txt"), "left alone");
    testutil::WriteFileBytes(Join(FInbox, fullwidthA), "x");
    WriteSettings("<Watcher><WatcherPath>" + FInbox + "</WatcherPath><FileFilters>*.txt</FileFilters>"
                  "<FileNamesExclude>\\a.txt</FileNamesExclude><FileOperationsFilters>1</FileOperationsFilters>"
                  "<ExcuteApplicationPath>" + recorder + "</ExcuteApplicationPath>"
                  "<ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters>"
                  "<IsDeleteSourceFile>true</IsDeleteSourceFile></Watcher>"
                  "<Watcher><WatcherPath>" + scripts + "</WatcherPath><FileOperationsFilters>1</FileOperationsFilters>"
                  "<ExcuteApplicationPath>" + batch + "</ExcuteApplicationPath>"
                  "<ExcuteApplicationParameters>%file%</ExcuteApplicationParameters></Watcher>");
    ASSERT_EQ(Run("/INSTALL /SILENT"), 0);
    ASSERT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));
    testutil::WriteFileBytes(Join(FInbox, fullwidthB), "x");
    testutil::WriteFileBytes(Join(scripts, quoted), "x");
    ASSERT_TRUE(testutil::PathExists(Join(scripts, quoted)));

    auto arguments = [&] {
        std::vector<std::string> all;
        for (const auto& start : testutil::ReadRecordedStarts(recorder))
            all.insert(all.end(), start.Arguments.begin(), start.Arguments.end());
        std::sort(all.begin(), all.end());
        return all;
    };
    std::vector<std::string> expected = {quoted, Join(FInbox, fullwidthA), Join(FInbox, fullwidthB)};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(WaitUntil([&] { return arguments() == expected; }, std::chrono::seconds(60)));
    EXPECT_EQ(arguments(), expected);
    // Deleted after their program, each under its own name; "a.txt" is untouched.
    EXPECT_TRUE(WaitUntil([&] {
        return !testutil::PathExists(Join(FInbox, fullwidthA)) && !testutil::PathExists(Join(FInbox, fullwidthB));
    }, std::chrono::seconds(60)));
    EXPECT_EQ(testutil::ReadFileBytes(Join(FInbox, "a.txt")), "left alone");
    // The daily log is UTF-8 and names each as it is.
    EXPECT_TRUE(Logged(fullwidthA));
    EXPECT_TRUE(Logged(fullwidthB));
    EXPECT_FALSE(Logged("a.txt"));
    for (const std::string& folder : {tools, scripts, FInbox, FDir.Path()})
        EXPECT_FALSE(testutil::PathExists(Join(folder, "pwned.txt"))) << folder;
    ASSERT_EQ(Run("/UNINSTALL /SILENT"), 0);
}

// Installed from a folder whose name code page 1252 cannot hold: the entry names the
// program exactly, and the service runs.
TEST_F(ServiceUnderScm, InstallsFromAFolderNamedInAnyScript) {
    const std::string folder = FDir / "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";  // "Папка"
    std::filesystem::create_directory(std::filesystem::u8path(folder));
    const std::string executable = Join(folder, "veltraneservice.exe");
    std::filesystem::copy_file(std::filesystem::u8path(FExecutable), std::filesystem::u8path(executable));
    std::filesystem::copy_file(std::filesystem::u8path(FDir / "set.ini"), std::filesystem::u8path(Join(folder, "set.ini")));
    ASSERT_EQ(RunAndWait("\"" + executable + "\" /INSTALL /SILENT"), 0);
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));
    {
        TScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        TScHandle service(OpenServiceW(manager.H, L"VeltraneWindowsService", SERVICE_QUERY_CONFIG));
        ASSERT_NE(service.H, nullptr);
        std::vector<char> buffer(8192);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceConfigW(service.H, config, static_cast<DWORD>(buffer.size()), &needed));
        const std::wstring path = std::filesystem::u8path(executable).wstring();
        EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + path + L"\"");
    }
    Drop("from-folder.txt");
    EXPECT_TRUE(WaitUntil([&] {
        std::string log = testutil::ReadFileBytes(Join(folder, LogName()));
        return log.find("Added \"" + Join(FInbox, "from-folder.txt") + "\"") != std::string::npos;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(RunAndWait("\"" + executable + "\" /UNINSTALL /SILENT"), 0);
    EXPECT_FALSE(ServiceExists());
}

// A service that cannot run (another copy holds its lock) is not reported installed: the
// install says so, ends with status 1 and leaves no entry behind.
TEST_F(ServiceUnderScm, AnInstallWhoseServiceDoesNotRunFails) {
    const std::string lock = FDir / "instance.lock";
    HANDLE holder = CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Run("/INSTALL /SILENT"), 1);
    EXPECT_TRUE(WaitUntil([] { return !ServiceExists(); }, std::chrono::seconds(30)));
    CloseHandle(holder);
}

// An uninstall returns once the service has stopped, here held up by a program whose file
// the entry deletes after it; an install right after it works.
TEST_F(ServiceUnderScm, UninstallWaitsForTheStopAndAnInstallRightAfterWorks) {
    const std::string recorder = testutil::CopyHelperInto("argrecorder", FDir.Path());
    testutil::SetRecorderBehaviour(recorder, 6000, 0);
    WriteSettings("<Watcher><WatcherPath>" + FInbox + "</WatcherPath><FileOperationsFilters>1</FileOperationsFilters>"
                  "<ExcuteApplicationPath>" + recorder + "</ExcuteApplicationPath>"
                  "<ExcuteApplicationParameters>%fullfile%</ExcuteApplicationParameters>"
                  "<IsDeleteSourceFile>true</IsDeleteSourceFile></Watcher>");
    ASSERT_EQ(Run("/INSTALL /SILENT"), 0);
    Drop("slow.txt");
    ASSERT_TRUE(WaitUntil([&] { return Logged("slow.txt"); }, std::chrono::seconds(60)));
    ASSERT_TRUE(testutil::ReadRecordedStarts(recorder).empty()) << "the program ended before the uninstall began";
    ASSERT_EQ(Run("/UNINSTALL /SILENT"), 0);
    // Stopped, and only then deleted: the program had ended, and the entry is gone.
    EXPECT_EQ(testutil::ReadRecordedStarts(recorder).size(), 1u);
    EXPECT_FALSE(ServiceExists());
    ASSERT_EQ(Run("/INSTALL /SILENT"), 0);
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_EQ(Run("/UNINSTALL /SILENT"), 0);
    EXPECT_FALSE(ServiceExists());
}

TEST_F(ServiceUnderScm, UnknownSwitchInstallsNothing) {
    EXPECT_EQ(Run("/instal"), 2);
    EXPECT_FALSE(ServiceExists());
}

TEST_F(ServiceUnderScm, StartedFromTheConsoleWithoutSwitchEndsWithFailure) {
    EXPECT_EQ(Run(""), 1);
}

TEST(ServiceControlHelpers, MissingServiceIsAnErrorOnStartOnly) {
    const std::string missing = "VeltraneNoSuchService";
    EXPECT_EQ(GetServiceState(missing, ""), 0);
    EXPECT_FALSE(IsServiceRunning(missing, ""));
    EXPECT_FALSE(IsServiceStopped(missing, ""));
    EXPECT_FALSE(StopServiceByName(missing));
    try {
        StartServiceByName(missing);
        ADD_FAILURE() << "no error";
    } catch (const EServiceError& e) {
        EXPECT_STREQ(e.what(), "The specified service does not exist");
    }
}

}  // namespace
