#pragma once
// The service module's base: its identity, its handlers, and the service thread that runs
// the handlers and walks the states the service manager is told about.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "framework/component.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "platform/service_states.h"

// The event log texts for an error that escapes a handler.
std::string ServiceFailedText(const std::string& Step, const std::string& Message);

class TService : public TComponent {
public:
    using TNotifyEvent = std::function<void(TService* Sender)>;
    using TFlagEvent = std::function<void(TService* Sender, bool& Done)>;

    explicit TService(TComponent* AOwner);

    std::string DisplayName;
    bool AllowStop = true;
    bool AllowPause = true;
    uint32_t WaitHint = 5000;
    TServiceStartType StartType = TServiceStartType::stAuto;
    // The longest a stop can take; 0 leaves the service manager's default.
    uint32_t StopTimeoutSeconds = 0;
    // The service manager starts the service again a few seconds after it crashed.
    bool RestartAfterCrash = false;

    TFlagEvent OnStart;     // Done starts true
    TFlagEvent OnStop;      // Done starts true
    TFlagEvent OnPause;     // Done starts true
    TNotifyEvent OnShutdown;
    TNotifyEvent OnParamChange;  // accepted only when assigned
    TNotifyEvent AfterInstall;
    TNotifyEvent BeforeUninstall;
    // Called on the service thread, between controls, whenever TimerInterval has passed
    // without one while the service runs: work that must not race a control's handler
    // (a reload swaps the settings the work reads). Never when the interval is 0.
    TNotifyEvent OnTimer;
    std::chrono::milliseconds TimerInterval{0};

    // The plain function the service manager calls with control codes; it passes them
    // to Controller.
    virtual TServiceControlProc GetServiceController() const = 0;

    // Queues a control code for the service thread; callable from any thread.
    void Controller(uint32_t ControlCode);

    TCurrentStatus Status() const { return static_cast<TCurrentStatus>(FStatus.load()); }

    // While a start, stop, pause or continue is pending: tells the service manager again,
    // with the next checkpoint, that it goes on. Called on the service thread by a handler
    // that takes a while.
    void ReportProgress();

    // Runs the service on a new service thread until that thread ends, then reports the
    // stopped state. With ReportToManager the control handler is registered with the
    // service manager; without, the codes come only through Controller. Every state is
    // reported either way (a backend with nobody to tell drops it). Returns false when
    // the service could not start.
    bool Main(bool ReportToManager);

    // What the installer creates for this service.
    TServiceEntryDefinition EntryDefinition(const std::string& ExecutablePath) const;

private:
    friend class TServiceThread;
    void ServiceThreadBody();
    // Handles one control code; false when the service thread is to end.
    bool HandleControl(uint32_t ControlCode);
    bool RunStep(const std::string& Step, const std::function<void()>& Action);
    // The next control code; 0 when the timer's interval passed without one.
    uint32_t WaitForControl();
    void ReportStatus(TCurrentStatus State);
    void LogError(const std::string& Text);

    std::mutex FLock;
    std::condition_variable FPosted;
    std::deque<uint32_t> FControls;
    std::atomic<uint32_t> FStatus{csStopped};
    uint32_t FCheckPoint = 0;
    bool FStarted = false;
};
