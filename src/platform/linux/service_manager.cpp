// The service manager on Linux is systemd. Its answers are asked from systemctl; the
// entry is the unit file in the administrator's unit folder.
#include "platform/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/fd_io.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/systemctl.h"
#include "platform/systemd_text.h"

// IsManager is set only by OpenServiceManager, whose ServiceName stays empty; entry handles carry
// the name that systemctl is asked about.
struct TServiceHandleData {
    bool IsManager = false;
    std::string ServiceName;
};

namespace {

// Numbers the Windows service control manager gives the same failures.
constexpr uint32_t errAccessDenied = 5;
constexpr uint32_t errInvalidParameter = 87;
constexpr uint32_t errServiceExists = 1073;
constexpr uint32_t errFunctionFailed = 1627;

// Each thread keeps its own last error, so LastServiceError must be read on the thread whose call
// failed; a success never clears it.
thread_local uint32_t lastError = 0;
thread_local std::string lastErrorText;

void SetError(uint32_t Code, const std::string& Text) {
    lastError = Code;
    lastErrorText = Text;
}

// Callers check Valid first, since Data() is dereferenced here.
std::string UnitOf(const TServiceHandle& Service) { return SystemdUnitFileName(Service.Data()->ServiceName); }

std::string UnitPath(const std::string& ServiceName) {
    return SystemdUnitFolder() + "/" + SystemdUnitFileName(ServiceName);
}

// Runs a systemctl action whose failure is the call's failure.
bool Action(const std::vector<std::string>& Args) {
    // A negative status means systemctl could not be run, and error says why; otherwise the
    // message names the command, e.g. "systemctl daemon-reload exited with status 1".
    std::string error;
    int status = RunSystemctl(Args, nullptr, error);
    if (status == 0) return true;
    std::string command = "systemctl";
    for (const auto& a : Args) command += " " + a;
    SetError(errFunctionFailed, status < 0 ? error : command + " exited with status " + std::to_string(status));
    return false;
}

bool Show(const std::string& ServiceName, std::map<std::string, std::string>& Values) {
    std::string output, error;
    // Only the three state properties are asked for; the parsed output replaces Values whole.
    int status = RunSystemctl({"show", "-p", "LoadState,ActiveState,SubState", SystemdUnitFileName(ServiceName)},
                              &output, error);
    if (status != 0) {
        SetError(errFunctionFailed, status < 0 ? error : "systemd cannot be asked about the service");
        return false;
    }
    Values = ParseSystemctlShow(output);
    return true;
}

bool ReadUnit(const std::string& Path, std::string& Text) {
    // O_NOFOLLOW refuses a symbolic link at the unit's place, so such a unit cannot be read and
    // counts as another installation's.
    TUniqueFd fd(open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) return false;
    Text.clear();
    return ReadToEnd(fd.Get(), Text);
}

// Writes the unit beside its place and moves it there, so systemd never reads half a unit
// and an older unit is replaced in one step.
bool WriteUnit(const std::string& Path, const std::string& Text) {
    const std::string fresh = Path + ".new";
    // A .new file left by an earlier failed attempt would make the O_EXCL open below fail.
    unlink(fresh.c_str());
    {
        TUniqueFd fd(open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.Get() < 0) {
            int e = errno;
            // EACCES and EPERM map to access denied, and any other error to a general failure.
            SetError(e == EACCES || e == EPERM ? errAccessDenied : errFunctionFailed,
                     "cannot create " + Path + ": " + std::strerror(e));
            return false;
        }
        // The file is new (O_EXCL) and only ours; the umask must not narrow what systemd may read.
        fchmod(fd.Get(), 0644);
        if (!WriteAll(fd.Get(), Text.data(), Text.size())) {
            SetError(errFunctionFailed, "cannot write " + Path + ": " + std::strerror(errno));
            unlink(fresh.c_str());
            return false;
        }
        // The data reaches the disk before the rename makes it visible under the unit's name.
        if (fsync(fd.Get()) != 0) {
            SetError(errFunctionFailed, "cannot write " + Path + ": " + std::strerror(errno));
            unlink(fresh.c_str());
            return false;
        }
    }
    // The rename replaces an existing unit at once; on failure the fresh file is removed and the
    // old unit stays.
    if (rename(fresh.c_str(), Path.c_str()) != 0) {
        int e = errno;
        SetError(e == EACCES || e == EPERM ? errAccessDenied : errFunctionFailed,
                 "cannot create " + Path + ": " + std::strerror(e));
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace

TServiceHandle::~TServiceHandle() { delete FData; }

// Takes over Other's data and leaves Other empty; a self-move changes nothing.
TServiceHandle& TServiceHandle::operator=(TServiceHandle&& Other) noexcept {
    if (this != &Other) {
        delete FData;
        FData = Other.FData;
        Other.FData = nullptr;
    }
    return *this;
}

// Only the local machine is served; the access flags are ignored.
TServiceHandle OpenServiceManager(const std::string& MachineName, uint32_t) {
    if (!MachineName.empty()) {
        SetError(errInvalidParameter, "only the local systemd can be asked");
        return TServiceHandle();
    }
    auto* data = new TServiceHandleData;
    data->IsManager = true;
    return TServiceHandle(data);
}

// The entry exists only when systemd loads it: a LoadState that is missing, empty or not-found
// means no such service. A failed Show keeps its own error.
TServiceHandle OpenServiceEntry(const TServiceHandle& Manager, const std::string& ServiceName, uint32_t) {
    if (!Manager.Valid()) {
        SetError(errInvalidParameter, "no service manager");
        return TServiceHandle();
    }
    std::map<std::string, std::string> values;
    if (!Show(ServiceName, values)) return TServiceHandle();
    auto load = values.find("LoadState");
    if (load == values.end() || load->second.empty() || load->second == "not-found") {
        SetError(errServiceDoesNotExist, "The specified service does not exist as an installed service.");
        return TServiceHandle();
    }
    auto* data = new TServiceHandleData;
    data->ServiceName = ServiceName;
    return TServiceHandle(data);
}

bool QueryServiceCurrentState(const TServiceHandle& Service, TCurrentStatus& State) {
    std::map<std::string, std::string> values;
    if (!Service.Valid() || !Show(Service.Data()->ServiceName, values)) return false;
    // operator[] yields an empty string for a property that systemctl did not print; the call
    // fails when the three values map to csUnknown.
    State = ServiceStateFromSystemd(values["LoadState"], values["ActiveState"], values["SubState"]);
    return State != csUnknown;
}

bool StartServiceEntry(const TServiceHandle& Service) {
    // Like StartService, the request does not wait until the service reports that it runs.
    return Service.Valid() && Action({"start", "--no-block", UnitOf(Service)});
}

// Any code but stop is refused with invalid parameter, before systemctl is run.
bool ControlServiceEntry(const TServiceHandle& Service, TServiceControl ControlCode) {
    if (!Service.Valid()) return false;
    if (ControlCode != ctlStop) {
        SetError(errInvalidParameter, "systemd only knows the stop request");
        return false;
    }
    return Action({"stop", "--no-block", UnitOf(Service)});
}

// Writes the unit, reloads systemd and, for automatic start, enables it. If either systemctl call
// fails, the previous unit is put back (or the new one removed) and systemd is reloaded again.
TServiceHandle CreateServiceEntry(const TServiceHandle& Manager, const TServiceEntryDefinition& Definition) {
    if (!Manager.Valid()) {
        SetError(errInvalidParameter, "no service manager");
        return TServiceHandle();
    }
    const std::string path = UnitPath(Definition.Name);
    const std::string text = SystemdUnitText(Definition);
    // A unit an earlier build of this program wrote is brought up to date; any other unit
    // of that name belongs to another installation and is left alone.
    std::string previous;
    bool updating = false;
    if (access(path.c_str(), F_OK) == 0) {
        // A unit that cannot be read, or that runs another program, is reported as an existing
        // service.
        if (!ReadUnit(path, previous) || !SystemdUnitRunsProgram(previous, Definition.ExecutablePath)) {
            SetError(errServiceExists, "The specified service already exists: " + path);
            return TServiceHandle();
        }
        updating = true;
    }
    if (!WriteUnit(path, text)) return TServiceHandle();
    bool ok = Action({"daemon-reload"});
    if (ok && Definition.StartType == TServiceStartType::stAuto) ok = Action({"enable", SystemdUnitFileName(Definition.Name)});
    if (!ok) {
        // Keep the reason of the failure, not that of the clean-up.
        uint32_t code = lastError;
        std::string reason = lastErrorText;
        if (updating) {
            WriteUnit(path, previous);
        } else {
            unlink(path.c_str());
        }
        // The second reload makes systemd forget the withdrawn unit; its own failure is
        // overwritten by the SetError below.
        Action({"daemon-reload"});
        SetError(code, reason);
        return TServiceHandle();
    }
    auto* data = new TServiceHandleData;
    data->ServiceName = Definition.Name;
    return TServiceHandle(data);
}

// Disables first, so a refused disable leaves the unit file in place. A file that is already gone
// (ENOENT) is not an error, and systemd reloads last.
bool DeleteServiceEntry(const TServiceHandle& Service) {
    if (!Service.Valid()) return false;
    const std::string path = UnitPath(Service.Data()->ServiceName);
    if (!Action({"disable", UnitOf(Service)})) return false;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        SetError(errno == EACCES || errno == EPERM ? errAccessDenied : errFunctionFailed,
                 "cannot remove " + path + ": " + std::strerror(errno));
        return false;
    }
    return Action({"daemon-reload"});
}

// Both report the calling thread's last failure, even after later successful calls.
uint32_t LastServiceError() { return lastError; }
std::string LastServiceErrorText() { return lastErrorText; }
