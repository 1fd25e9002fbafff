#pragma once
// The service module: gives the service its name and display name and ties its start and
// stop to the life of the watcher server.

#include <memory>

#include "events/server.h"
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

    TVeltraneServerClass* Server() const { return FServer.get(); }

private:
    void ReportSettingsWarnings();
    // Sets the service's timer to the settings' sweep interval.
    void SetSweepTimer();

    // A server left by a shutdown goes with the module.
    std::unique_ptr<TVeltraneServerClass> FServer;
};

// The one module of the process; set while it exists.
extern TServiceWatcher* ServiceWatcher;

// The control handler the service manager calls; passes every code to ServiceWatcher.
void ServiceControlHandler(uint32_t ControlCode);
