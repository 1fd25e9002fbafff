/*
 * Runs a service component: it reports the component's state through ReportServiceStatus, runs its
 * start handler, then handles control codes one at a time until a stop or a shutdown. Controller
 * queues codes under FLock and wakes WaitForControl. The service thread, which Main creates and
 * waits for, takes the codes from that queue in order. Each handler runs through RunStep, which
 * turns any exception into an event-log entry in the step's category. ReportStatus derives the
 * accepted controls, check point and wait hint from the state it is given.
 */
#include "service/service.h"

#include <chrono>
#include <exception>

#include "framework/thread.h"
#include "platform/clock.h"
#include "platform/event_log.h"

// For step "stop" and message "denied" this gives "Service failed on stop: denied".
std::string ServiceFailedText(const std::string& Step, const std::string& Message) {
    return "Service failed on " + Step + ": " + Message;
}

// Stop and shutdown log under the stop category, paramchange under settings, and every other step,
// pause and interrogate included, under start.
TEventLogCategory ServiceStepCategory(const std::string& Step) {
    if (Step == "stop" || Step == "shutdown") return TEventLogCategory::ecStop;
    if (Step == "paramchange") return TEventLogCategory::ecSettings;
    return TEventLogCategory::ecStart;
}

namespace {
// Called only inside a catch, so Failure holds an exception to rethrow.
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
    // The destructor returns only after the thread's body has returned.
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

// The code is only queued here; the service thread handles it later, in arrival order.
void TService::Controller(uint32_t ControlCode) {
    std::lock_guard<std::mutex> guard(FLock);
    FControls.push_back(ControlCode);
    FPosted.notify_all();
}

uint32_t TService::WaitForControl() {
    std::unique_lock<std::mutex> lock(FLock);
    const auto posted = [this] { return !FControls.empty(); };
    // Without OnSecond, this blocks until a code is queued.
    if (!OnSecond) FPosted.wait(lock, posted);
    // Each second that passes with the queue empty runs OnSecond with the lock released, so
    // OnSecond can post a control through Controller without blocking.
    while (!WaitUntil(FPosted, lock, TClock::now() + std::chrono::seconds(1), posted)) {
        lock.unlock();
        try {
            OnSecond(this);
        } catch (...) {
            // What the service says of its work is no reason to end it; the next second tries again.
        }
        lock.lock();
    }
    uint32_t code = FControls.front();
    FControls.pop_front();
    return code;
}

void TService::LogError(TEventLogCategory Category, const std::string& Text) {
    WriteEventLog(TEventLogKind::elError, Category, Name(), Text);
}

// With csStopPending, no control is accepted, the check point rises by one and WaitHint is sent.
// With csRunning, the check point goes back to 0 and the wait hint is 0.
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
    report.AcceptParamChange = acceptsControls && static_cast<bool>(OnParamChange);
    report.CheckPoint = pending ? ++FCheckPoint : (FCheckPoint = 0);
    report.WaitHintMs = pending ? WaitHint : 0;
    // A stop reached before any start succeeded is reported as a failure.
    report.Failed = State == csStopped && !FStarted;
    ReportServiceStatus(report);
}

// Resends a pending state so that its check point rises; a settled state is not sent again.
void TService::ReportProgress() {
    const TCurrentStatus state = Status();
    if (state == csStartPending || state == csStopPending || state == csPausePending || state == csContinuePending) {
        ReportStatus(state);
    }
}

// When Action throws, logs the failure and returns false; the caller decides whether to put the
// state back.
bool TService::RunStep(const std::string& Step, const std::function<void()>& Action) {
    try {
        Action();
        return true;
    } catch (...) {
        LogError(ServiceStepCategory(Step), ServiceFailedText(Step, MessageOf(std::current_exception())));
        return false;
    }
}

// Returns false to end the control loop, which happens only after a stop that succeeded or after
// any shutdown.
bool TService::HandleControl(uint32_t ControlCode) {
    const TCurrentStatus before = Status();
    switch (ControlCode) {
        case ctlStop: {
            // A stop the service does not allow is ignored, and the loop goes on.
            if (!AllowStop) return true;
            ReportStatus(csStopPending);
            bool stopped = true;
            // OnStop can refuse by clearing stopped. A refusal or an exception reports the earlier
            // state again and keeps the loop running.
            if (!RunStep("stop", [&] {
                    if (OnStop) OnStop(this, stopped);
                }) || !stopped) {
                ReportStatus(before);
                return true;
            }
            return false;
        }
        case ctlPause: {
            // A pause is taken only from the running state.
            if (!AllowPause || before != csRunning) return true;
            ReportStatus(csPausePending);
            bool paused = true;
            if (!RunStep("pause", [&] {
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
            // There is no continue handler, so the state goes to pending and then straight to
            // running.
            ReportStatus(csContinuePending);
            ReportStatus(csRunning);
            return true;
        }
        case ctlInterrogate:
            // Resends the current state; a pending state also raises its check point.
            RunStep("interrogate", [&] { ReportStatus(before); });
            return true;
        case ctlParamChange:
            // The state stays what it was: watching goes on while the settings are read again.
            if (!OnParamChange || (before != csRunning && before != csPaused)) return true;
            RunStep("paramchange", [&] { OnParamChange(this); });
            return true;
        case ctlShutdown:
            // A shutdown ends the loop even when its handler throws, and it cannot be refused as a
            // stop can.
            ReportStatus(csStopPending);
            RunStep("shutdown", [&] {
                if (OnShutdown) OnShutdown(this);
            });
            return false;
        default:
            // Other codes are accepted and ignored.
            return true;
    }
}

void TService::ServiceThreadBody() {
    ReportStatus(csStartPending);
    bool started = true;
    // After a failed or refused start, FStarted stays false; Main then reports csStopped, which
    // ReportStatus marks as failed.
    if (!RunStep("start", [&] {
            if (OnStart) OnStart(this, started);
        }) || !started) {
        FStarted = false;
        return;
    }
    FStarted = true;
    ReportStatus(csRunning);
    // An exception raised outside the handlers' own steps, such as one from ReportStatus, ends the
    // loop through this step.
    RunStep("execute", [&] {
        while (HandleControl(WaitForControl())) {
        }
    });
}

// Resets the run's state, waits for the service thread to finish, then reports csStopped last.
// Returns whether the start succeeded.
bool TService::Main(bool ReportToManager) {
    FStarted = false;
    FCheckPoint = 0;
    // A control handler is registered under the service's name only when ReportToManager is set.
    if (ReportToManager) RegisterServiceControlHandler(Name(), GetServiceController());
    {
        // The thread is destroyed at the end of this block, which waits for it once more, so
        // csStopped is sent only after the thread is gone.
        TServiceThread thread(this);
        thread.Resume();
        thread.WaitFor();
    }
    ReportStatus(csStopped);
    return FStarted;
}
