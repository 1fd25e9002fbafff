#include "service/service.h"

#include <exception>

#include "framework/thread.h"
#include "platform/event_log.h"

std::string ServiceFailedText(const std::string& Step, const std::string& Message) {
    return "Service failed on " + Step + ": " + Message;
}

std::string ServiceCustomMessageFailedText(uint32_t ControlCode, const std::string& Message) {
    return "Service failed in custom message(" + std::to_string(ControlCode) + "): " + Message;
}

namespace {
std::string MessageOf(std::exception_ptr Failure) {
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}
}  // namespace

// The thread on which the service's handlers run; it belongs to the service's Main.
class TServiceThread : public TThread {
public:
    explicit TServiceThread(TService* Service) : TThread(true), FService(Service) {}
    ~TServiceThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        try {
            FService->ServiceThreadBody();
        } catch (...) {
            // ServiceThreadBody logs what it can; nothing may leave the thread.
        }
    }

private:
    TService* FService;
};

TService::TService(TComponent* AOwner) : TComponent(AOwner) {}

TServiceEntryDefinition TService::EntryDefinition(const std::string& ExecutablePath) const {
    TServiceEntryDefinition definition;
    definition.Name = Name();
    definition.DisplayName = DisplayName;
    definition.ExecutablePath = ExecutablePath;
    definition.StartType = StartType;
    definition.StopTimeoutSeconds = StopTimeoutSeconds;
    definition.RestartAfterCrash = RestartAfterCrash;
    return definition;
}

void TService::Controller(uint32_t ControlCode) {
    std::lock_guard<std::mutex> guard(FLock);
    FControls.push_back(ControlCode);
    FPosted.notify_all();
}

uint32_t TService::WaitForControl() {
    std::unique_lock<std::mutex> lock(FLock);
    FPosted.wait(lock, [this] { return !FControls.empty(); });
    uint32_t code = FControls.front();
    FControls.pop_front();
    return code;
}

void TService::LogError(const std::string& Text) { WriteEventLog(TEventLogKind::elError, Name(), Text); }

void TService::ReportStatus(TCurrentStatus State) {
    FStatus.store(State);
    const bool pending = State == csStartPending || State == csStopPending || State == csPausePending ||
                         State == csContinuePending;
    TServiceStatusReport report;
    report.State = State;
    // While starting or stopping no control can be acted on yet.
    const bool acceptsControls = State != csStartPending && State != csStopPending && State != csStopped;
    report.AcceptStop = acceptsControls && AllowStop;
    report.AcceptPauseContinue = acceptsControls && AllowPause;
    report.AcceptShutdown = acceptsControls;
    report.CheckPoint = pending ? ++FCheckPoint : (FCheckPoint = 0);
    report.WaitHintMs = pending ? WaitHint : 0;
    report.Failed = State == csStopped && !FStarted;
    ReportServiceStatus(report);
}

void TService::ReportProgress() {
    const TCurrentStatus state = Status();
    if (state == csStartPending || state == csStopPending || state == csPausePending || state == csContinuePending) {
        ReportStatus(state);
    }
}

bool TService::RunStep(const std::string& Step, uint32_t ControlCode, const std::function<void()>& Action) {
    try {
        Action();
        return true;
    } catch (...) {
        std::string message = MessageOf(std::current_exception());
        LogError(Step.empty() ? ServiceCustomMessageFailedText(ControlCode, message) : ServiceFailedText(Step, message));
        return false;
    }
}

bool TService::HandleControl(uint32_t ControlCode) {
    const TCurrentStatus before = Status();
    switch (ControlCode) {
        case ctlStop: {
            if (!AllowStop) return true;
            ReportStatus(csStopPending);
            bool stopped = true;
            if (!RunStep("stop", ControlCode, [&] {
                    if (OnStop) OnStop(this, stopped);
                }) || !stopped) {
                ReportStatus(before);
                return true;
            }
            return false;
        }
        case ctlPause: {
            if (!AllowPause || before != csRunning) return true;
            ReportStatus(csPausePending);
            bool paused = true;
            if (!RunStep("pause", ControlCode, [&] {
                    if (OnPause) OnPause(this, paused);
                }) || !paused) {
                ReportStatus(before);
                return true;
            }
            // Only this thread waits while paused: the watchers, the message loop and the
            // worker go on.
            ReportStatus(csPaused);
            return true;
        }
        case ctlContinue: {
            if (!AllowPause || (before != csPaused && before != csPausePending)) return true;
            ReportStatus(csContinuePending);
            bool continued = true;
            if (!RunStep("continue", ControlCode, [&] {
                    if (OnContinue) OnContinue(this, continued);
                }) || !continued) {
                ReportStatus(before);
                return true;
            }
            ReportStatus(csRunning);
            return true;
        }
        case ctlInterrogate:
            RunStep("interrogate", ControlCode, [&] { ReportStatus(before); });
            return true;
        case ctlShutdown:
            ReportStatus(csStopPending);
            RunStep("shutdown", ControlCode, [&] {
                if (OnShutdown) OnShutdown(this);
            });
            return false;
        default:
            if (!RunStep("", ControlCode, [&] {
                    if (OnCustomControl) OnCustomControl(this, ControlCode);
                })) {
                ReportStatus(before);
            }
            return true;
    }
}

void TService::ServiceThreadBody() {
    ReportStatus(csStartPending);
    bool started = true;
    if (!RunStep("start", 0, [&] {
            if (OnStart) OnStart(this, started);
        }) || !started) {
        FStarted = false;
        return;
    }
    FStarted = true;
    ReportStatus(csRunning);
    RunStep("execute", 0, [&] {
        while (HandleControl(WaitForControl())) {
        }
    });
}

bool TService::Main(bool ReportToManager) {
    FStarted = false;
    FCheckPoint = 0;
    if (ReportToManager) RegisterServiceControlHandler(Name(), GetServiceController());
    {
        TServiceThread thread(this);
        thread.Resume();
        thread.WaitFor();
    }
    ReportStatus(csStopped);
    return FStarted;
}
