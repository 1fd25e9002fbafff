#pragma once
// The service module: gives the service its name and display name and ties its start and
// stop to the life of the watcher server.

#include <chrono>
#include <memory>

#include "events/server.h"
#include "platform/clock.h"
#include "service/service.h"

class TServiceWatcher : public TService {
public:
    // Sets the module's own properties, binds its handlers, then runs ServiceCreate.
    explicit TServiceWatcher(TComponent* AOwner);
    ~TServiceWatcher() override;

    TServiceControlProc GetServiceController() const override;

    void ServiceCreate(TService* Sender);
    void ServiceStart(TService* Sender, bool& Started);
    void ServiceStop(TService* Sender, bool& Stopped);
    void ServiceAfterInstall(TService* Sender);
    void ServiceBeforeUninstall(TService* Sender);
    // The settings changed (SIGHUP, or the manager's parameter change): read them again.
    void ServiceParamChange(TService* Sender);
    // Once a second: tells the service manager what the service is doing, when that changed.
    void ServiceSecond(TService* Sender);

    TVeltraneServerClass* Server() const { return FServer.get(); }

private:
    void ReportSettingsWarnings();
    // Sweeps the deleting inboxes once SweepSeconds have passed since the last sweep.
    void SweepWhenDue();
    TClock::time_point FLastSweep;

    // A server left by a shutdown goes with the module.
    std::unique_ptr<TVeltraneServerClass> FServer;
    // The status last told to the service manager in this run.
    bool FStatusReported = false;
    TServiceStatus FReportedStatus;
};

// The one module of the process; set while it exists.
extern TServiceWatcher* ServiceWatcher;

// The control handler the service manager calls; passes every code to ServiceWatcher.
void ServiceControlHandler(uint32_t ControlCode);
