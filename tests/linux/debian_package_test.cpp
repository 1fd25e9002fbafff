// The Debian package as an administrator meets it, without touching this machine: its
// contents and metadata as dpkg-deb shows them, and an installation, upgrade, removal and
// purge into a scratch root (dpkg --root), whose maintainer scripts act on that root alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/setting.h"
#include "linux/test_child_process.h"
#include "platform/systemd_text.h"
#include "service/watcher_service_main.h"
#include "test_util.h"

namespace {

using testutil::TempDir;

const std::string PackageFile = VELTRANE_DEB_FILE;
const std::string UnitPath = "/usr/lib/systemd/system/VeltraneWindowsService.service";
const std::string WantsLink = "/etc/systemd/system/multi-user.target.wants/VeltraneWindowsService.service";

struct TRun {
    int Status = -1;
    std::string Output;
    std::string Errors;
};

// Runs a program to its end (at most two minutes) with its output and errors kept.
TRun RunToEnd(const std::vector<std::string>& Args, const TempDir& Scratch) {
    static int runs = 0;
    const std::string out = Scratch / ("run" + std::to_string(++runs) + ".out");
    const std::string err = Scratch / ("run" + std::to_string(runs) + ".err");
    TRun result;
    {
        testutil::TChildProcess child(Args, {}, out, err);
        if (child.Pid() <= 0 || !testutil::WaitUntil([&] { return child.Exited(); }, std::chrono::minutes(2))) {
            return result;
        }
        result.Status = child.ExitCode();
    }
    result.Output = testutil::ReadFileBytes(out);
    result.Errors = testutil::ReadFileBytes(err);
    return result;
}

std::string Describe(const TRun& Result) { return "status " + std::to_string(Result.Status) + ": " + Result.Errors; }

class DebianPackage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(PackageFile.empty()) << "the build made no Debian package (dpkg not found)";
        ASSERT_TRUE(testutil::PathExists(PackageFile)) << PackageFile;
    }
    TempDir FScratch{"veltrane-deb"};
};

// dpkg into Root: its own database there, the maintainer scripts run here with DPKG_ROOT
// set (they act on Root alone), and the package's library dependencies, which the scratch
// root does not hold, not asked for.
TRun Dpkg(const std::string& Root, const std::vector<std::string>& Action, const TempDir& Scratch) {
    std::vector<std::string> args = {"/usr/bin/dpkg", "--root=" + Root, "--log=" + Root + "/dpkg.log",
                                     "--force-not-root", "--force-script-chrootless", "--force-depends",
                                     "--force-unsafe-io"};
    args.insert(args.end(), Action.begin(), Action.end());
    return RunToEnd(args, Scratch);
}

TEST_F(DebianPackage, HoldsTheProgramTheUnitAndAnExampleSettingsFile) {
    TRun list = RunToEnd({"/usr/bin/dpkg-deb", "--contents", PackageFile}, FScratch);
    ASSERT_EQ(list.Status, 0) << Describe(list);
    // "-rwxr-xr-x root/root 1234 2024-01-01 12:00 ./opt/veltrane/veltraneservice"
    std::map<std::string, std::string> files;
    std::istringstream lines(list.Output);
    std::string mode, owner, size, date, time, path;
    while (lines >> mode >> owner >> size >> date >> time >> path) {
        EXPECT_EQ(owner, "root/root") << path;
        if (mode[0] == '-') files[path.substr(1)] = mode;
    }
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"/opt/veltrane/veltraneservice", "-rwxr-xr-x"},
                         {"/opt/veltrane/set.ini.example", "-rw-r--r--"},
                         {UnitPath, "-rw-r--r--"},
                         {"/usr/share/doc/veltrane/README.md", "-rw-r--r--"},
                     }));

    const std::string unpacked = FScratch / "unpacked";
    TRun extract = RunToEnd({"/usr/bin/dpkg-deb", "--extract", PackageFile, unpacked}, FScratch);
    ASSERT_EQ(extract.Status, 0) << Describe(extract);
    // The unit is the one "-install" writes for the program at its place.
    TServiceWatcher service(nullptr);
    EXPECT_EQ(testutil::ReadFileBytes(unpacked + UnitPath),
              SystemdUnitText(service.EntryDefinition("/opt/veltrane/veltraneservice")));
    // The program runs here: a switch it does not know is refused with its own status.
    TRun program = RunToEnd({unpacked + "/opt/veltrane/veltraneservice", "/no-such-switch"}, FScratch);
    EXPECT_EQ(program.Status, 2) << Describe(program);
    // The example loads without a complaint and watches nothing.
    const std::string app = unpacked + "/opt/veltrane/";
    std::filesystem::copy_file(app + "set.ini.example", app + "set.ini");
    testutil::ScopedApplicationDirectory appDir(app);
    TVeltraneSettingClass settings(nullptr);
    EXPECT_EQ(settings.StartupErrorText(), "");
    EXPECT_TRUE(settings.WatcherList.empty());
}

TEST_F(DebianPackage, DescribesItselfAndItsDependencies) {
    TRun fields = RunToEnd({"/usr/bin/dpkg-deb", "--field", PackageFile, "Package", "Architecture", "Depends", "Section"},
                      FScratch);
    ASSERT_EQ(fields.Status, 0) << Describe(fields);
    std::map<std::string, std::string> values;
    std::istringstream lines(fields.Output);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(values["Package"], "veltrane");
    EXPECT_EQ(values["Section"], "admin");
    TRun arch = RunToEnd({"/usr/bin/dpkg", "--print-architecture"}, FScratch);
    EXPECT_EQ(values["Architecture"] + "\n", arch.Output);
    for (const char* library : {"libc6", "libxml2", "libssl", "init-system-helpers"}) {
        EXPECT_NE(values["Depends"].find(library), std::string::npos) << values["Depends"];
    }

    TRun info = RunToEnd({"/usr/bin/dpkg-deb", "--info", PackageFile}, FScratch);
    ASSERT_EQ(info.Status, 0) << Describe(info);
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        EXPECT_NE(info.Output.find(" " + std::string(script) + "  "), std::string::npos) << script << "\n" << info.Output;
    }
    // dpkg owns no configuration file: set.ini is made by the package once and never
    // replaced or removed by dpkg itself.
    EXPECT_EQ(info.Output.find("conffiles"), std::string::npos) << info.Output;
}

// The service's files in a root: what an upgrade, a removal and a purge must leave alone.
struct TServiceData {
    std::string Folder;
    std::map<std::string, std::string> Files = {
        {"set.ini", "<Server><WatcherList><Watcher><WatcherPath>/srv/in</WatcherPath></Watcher></WatcherList></Server>"},
        {"queue.journal", "journal bytes of changes still to handle"},
        {"07.log", "07/05/24 10:00:00 Added \"/srv/in/a.txt\"\r\n"},
    };
    void Write() const {
        for (const auto& [name, bytes] : Files) testutil::WriteFileBytes(Folder + "/" + name, bytes);
    }
    std::vector<std::string> Changed() const {
        std::vector<std::string> changed;
        for (const auto& [name, bytes] : Files) {
            const std::string path = Folder + "/" + name;
            if (!testutil::PathExists(path) || testutil::ReadFileBytes(path) != bytes) changed.push_back(name);
        }
        return changed;
    }
};

bool IsLinkTo(const std::string& Link, const std::string& Target) {
    std::error_code error;
    return std::filesystem::is_symlink(Link, error) && std::filesystem::read_symlink(Link, error) == Target;
}

// A copy of the package with another version, for an upgrade.
std::string WithVersion(const std::string& Version, const TempDir& Scratch) {
    const std::string tree = Scratch / ("tree-" + Version), out = Scratch / ("veltrane-" + Version + ".deb");
    if (RunToEnd({"/usr/bin/dpkg-deb", "--raw-extract", PackageFile, tree}, Scratch).Status != 0) return std::string();
    std::string control = testutil::ReadFileBytes(tree + "/DEBIAN/control");
    size_t at = control.find("\nVersion: ");
    size_t end = control.find('\n', at + 1);
    if (at == std::string::npos || end == std::string::npos) return std::string();
    control.replace(at, end - at, "\nVersion: " + Version);
    testutil::WriteFileBytes(tree + "/DEBIAN/control", control);
    if (RunToEnd({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", tree, out}, Scratch).Status != 0) return std::string();
    return out;
}

TEST_F(DebianPackage, InstallsUpgradesAndGoesWithoutTouchingTheServicesFiles) {
    const std::string root = FScratch / "root";
    for (const char* folder : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates"}) std::filesystem::create_directories(root + folder);
    testutil::WriteFileBytes(root + "/var/lib/dpkg/status", "");
    const bool hostLinkBefore = std::filesystem::is_symlink(WantsLink);
    const TServiceData data{root + "/opt/veltrane"};

    TRun install = Dpkg(root, {"--install", PackageFile}, FScratch);
    ASSERT_EQ(install.Status, 0) << Describe(install);
    EXPECT_TRUE(testutil::PathExists(root + "/opt/veltrane/veltraneservice"));
    EXPECT_TRUE(testutil::PathExists(root + UnitPath));
    // set.ini is made from the example, for root's eyes only; the unit is enabled.
    EXPECT_EQ(testutil::ReadFileBytes(root + "/opt/veltrane/set.ini"),
              testutil::ReadFileBytes(root + "/opt/veltrane/set.ini.example"));
    struct stat st {};
    ASSERT_EQ(stat((root + "/opt/veltrane/set.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(IsLinkTo(root + WantsLink, UnitPath));

    // The service ran: edited settings, a journal, a log.
    data.Write();
    const std::string newer = WithVersion("99.0", FScratch);
    ASSERT_FALSE(newer.empty());
    TRun upgrade = Dpkg(root, {"--install", newer}, FScratch);
    ASSERT_EQ(upgrade.Status, 0) << Describe(upgrade);
    TRun status = Dpkg(root, {"--status", "veltrane"}, FScratch);
    EXPECT_NE(status.Output.find("\nVersion: 99.0\n"), std::string::npos) << status.Output;
    EXPECT_EQ(data.Changed(), std::vector<std::string>{});
    EXPECT_TRUE(IsLinkTo(root + WantsLink, UnitPath));

    TRun remove = Dpkg(root, {"--remove", "veltrane"}, FScratch);
    ASSERT_EQ(remove.Status, 0) << Describe(remove);
    EXPECT_FALSE(testutil::PathExists(root + "/opt/veltrane/veltraneservice"));
    EXPECT_FALSE(testutil::PathExists(root + UnitPath));
    EXPECT_EQ(data.Changed(), std::vector<std::string>{});

    TRun purge = Dpkg(root, {"--purge", "veltrane"}, FScratch);
    ASSERT_EQ(purge.Status, 0) << Describe(purge);
    EXPECT_EQ(data.Changed(), std::vector<std::string>{});
    EXPECT_NE(purge.Errors.find("/opt/veltrane is kept with set.ini, the queue journal and the daily logs"),
              std::string::npos) << purge.Errors;
    EXPECT_FALSE(std::filesystem::is_symlink(root + WantsLink));
    // Nothing of it reached this machine.
    EXPECT_EQ(std::filesystem::is_symlink(WantsLink), hostLinkBefore);
}

}  // namespace
