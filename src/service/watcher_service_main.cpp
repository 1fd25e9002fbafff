#include "service/watcher_service_main.h"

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
    FServer = std::make_unique<TVeltraneServerClass>(nullptr);
    FServer->OnStopProgress = [this] { ReportProgress(); };
    ReportSettingsWarnings();
    FServer->StartWatchers();
    SetSweepTimer();
}

// Deleting inboxes are swept on the service thread, between controls, so that a sweep
// never meets a reload halfway.
void TServiceWatcher::SetSweepTimer() {
    const unsigned seconds = FServer && FServer->Settings() ? FServer->Settings()->SweepSeconds : 0;
    TimerInterval = std::chrono::seconds(seconds);
    OnTimer = seconds == 0 ? TNotifyEvent() : TNotifyEvent([this](TService*) {
        if (FServer) FServer->SweepInboxes();
    });
}

// The service runs with whatever the settings hold; what cannot work is said once, when
// they are read.
void TServiceWatcher::ReportSettingsWarnings() {
    if (!FServer || !FServer->Settings()) return;
    for (const std::string& warning : StartupWarnings(*FServer->Settings())) {
        WriteEventLog(TEventLogKind::elWarning, ServiceNameText, warning);
    }
}

void TServiceWatcher::ServiceParamChange(TService*) {
    if (!FServer) return;
    std::string error;
    if (!FServer->ReloadSettings(error)) {
        WriteEventLog(TEventLogKind::elWarning, ServiceNameText,
                      "The settings file was not read again completely: " + error +
                          "; the settings in use are kept.");
        return;
    }
    WriteEventLog(TEventLogKind::elInformation, ServiceNameText,
                  "The settings file was read again; " + std::to_string(FServer->Settings()->WatcherList.size()) +
                      " watched folder entries are in use.");
    ReportSettingsWarnings();
    SetSweepTimer();
}

void TServiceWatcher::ServiceStop(TService*, bool& Stopped) {
    // Freeing the server stops the watchers and waits until the worker has handled every
    // queued result; the service stays stop pending meanwhile.
    FServer.reset();
    Stopped = true;
}

void TServiceWatcher::ServiceAfterInstall(TService*) { StartServiceByName(ServiceNameText); }

void TServiceWatcher::ServiceBeforeUninstall(TService*) { StopServiceByName(ServiceNameText); }
