#include "service/watcher_service_main.h"

#include <cstdio>

#include "config/setting.h"
#include "events/result_worker.h"
#include "events/server.h"
#include "framework/application.h"
#include "platform/event_log.h"
#include "service/service_control.h"
#include "service/startup_warnings.h"

TServiceWatcher* ServiceWatcher = nullptr;

void ServiceControlHandler(uint32_t ControlCode) {
    if (ServiceWatcher) ServiceWatcher->Controller(ControlCode);
}

TServiceWatcher::TServiceWatcher(TComponent* AOwner) : TService(AOwner) {
    // The module's own properties first; the creation handler runs after them and
    // replaces the display name.
    DisplayName = "Veltrane";
    // A stop is bounded (busy files stay in the queue journal), and a crash costs only a
    // pause: the journal brings back what was queued.
    StopTimeoutSeconds = TWatchResultThread::LongestStopSeconds;
    RestartAfterCrash = true;
    OnStart = [this](TService* Sender, bool& Started) { ServiceStart(Sender, Started); };
    OnStop = [this](TService* Sender, bool& Stopped) { ServiceStop(Sender, Stopped); };
    AfterInstall = [this](TService* Sender) { ServiceAfterInstall(Sender); };
    BeforeUninstall = [this](TService* Sender) { ServiceBeforeUninstall(Sender); };
    OnParamChange = [this](TService* Sender) { ServiceParamChange(Sender); };
    OnSecond = [this](TService* Sender) { ServiceSecond(Sender); };
    ServiceWatcher = this;
    ServiceCreate(this);
}

TServiceWatcher::~TServiceWatcher() {
    if (ServiceWatcher == this) ServiceWatcher = nullptr;
}

TServiceControlProc TServiceWatcher::GetServiceController() const { return ServiceControlHandler; }

void TServiceWatcher::ServiceCreate(TService*) {
    SetName(ServiceNameText);
    DisplayName = "Veltrane Windows Service V1.0 Build140902";
}

void TServiceWatcher::ServiceStart(TService*, bool& Started) {
    Started = true;
    FStatusReported = false;
    FServer = std::make_unique<TVeltraneServerClass>(nullptr);
    FServer->OnStopProgress = [this] { ReportProgress(); };
    ReportSettingsWarnings();
    FServer->StartWatchers();
    FLastSweep = TClock::now();
}

// Deleting inboxes are swept on the service thread, between controls, so that a sweep
// never meets a reload halfway.
void TServiceWatcher::SweepWhenDue() {
    const unsigned seconds = FServer->Settings() ? FServer->Settings()->SweepSeconds : 0;
    if (seconds == 0) return;
    const TClock::time_point now = TClock::now();
    if (now - FLastSweep < std::chrono::seconds(seconds)) return;
    FLastSweep = now;
    FServer->SweepInboxes();
}

// The service runs with whatever the settings hold; what cannot work is said once, when
// they are read.
void TServiceWatcher::ReportSettingsWarnings() {
    if (!FServer || !FServer->Settings()) return;
    for (const std::string& warning : StartupWarnings(*FServer->Settings())) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecSettings, ServiceNameText, warning);
    }
}

void TServiceWatcher::ServiceParamChange(TService*) {
    if (!FServer) return;
    std::string error;
    if (!FServer->ReloadSettings(error)) {
        WriteEventLog(TEventLogKind::elWarning, TEventLogCategory::ecSettings, ServiceNameText,
                      "The settings file was not read again completely: " + error +
                          "; the settings in use are kept.");
        return;
    }
    WriteEventLog(TEventLogKind::elInformation, TEventLogCategory::ecSettings, ServiceNameText,
                  "The settings file was read again; " + std::to_string(FServer->Settings()->WatcherList.size()) +
                      " watched folder entries are in use.");
    ReportSettingsWarnings();
}

void TServiceWatcher::ServiceSecond(TService*) {
    if (!FServer) return;
    SweepWhenDue();
    // Only a change is worth a message: an idle service sends nothing.
    TServiceStatus status = FServer->Status();
    if (FStatusReported && status == FReportedStatus) return;
    if (!ReportServiceWorkStatus(status)) return;
    FReportedStatus = std::move(status);
    FStatusReported = true;
}

void TServiceWatcher::ServiceStop(TService*, bool& Stopped) {
    // Freeing the server stops the watchers and waits until the worker has handled every
    // queued result; the service stays stop pending meanwhile.
    FServer.reset();
    Stopped = true;
}

namespace {

// The longest an install waits for the new service to run: its start reads set.ini, takes
// back the queue journal and starts every watcher.
constexpr unsigned InstallStartSeconds = 120;
// What an uninstall waits beyond the stop's own limit, for the process to end.
constexpr unsigned UninstallStopMarginSeconds = 30;

TServiceWaitProgress ShowProgress(const char* Waiting) {
    return [Waiting](unsigned Waited, unsigned Limit) {
        std::printf("Waiting for the service to %s: %u of at most %u seconds.\n", Waiting, Waited, Limit);
        std::fflush(stdout);
    };
}

}  // namespace

// An install is only reported as done once the service runs; one that does not run is
// taken back with the reason (the installer removes the entry it made).
void TServiceWatcher::ServiceAfterInstall(TService*) {
    std::string reason;
    if (StartServiceAndWait(ServiceNameText, InstallStartSeconds, ShowProgress("start"), reason)) return;
    // One still starting is not left to run without its entry.
    StopServiceByName(ServiceNameText);
    throw EServiceError(reason);
}

// The entry is deleted only once the service has stopped: deleted earlier, it would stay
// "marked for deletion" while the service stops, and an install right after would fail.
void TServiceWatcher::ServiceBeforeUninstall(TService*) {
    std::string reason;
    if (!StopServiceAndWait(ServiceNameText, StopTimeoutSeconds + UninstallStopMarginSeconds, ShowProgress("stop"),
                            reason))
        throw EServiceError(reason);
}
