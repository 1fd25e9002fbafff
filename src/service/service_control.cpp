#include "service/service_control.h"

#include <chrono>
#include <thread>

#include "platform/service_manager.h"

int GetServiceState(const std::string& ServiceName, const std::string& MachineName) {
    TServiceHandle manager = OpenServiceManager(MachineName, scManagerConnect);
    if (!manager.Valid()) return 0;
    TServiceHandle service = OpenServiceEntry(manager, ServiceName, serviceQueryStatus);
    if (!service.Valid()) return 0;
    TCurrentStatus state = csUnknown;
    if (!QueryServiceCurrentState(service, state)) return 0;
    return static_cast<int>(state);
}

bool IsServiceRunning(const std::string& ServiceName, const std::string& MachineName) {
    return GetServiceState(ServiceName, MachineName) == csRunning;
}

bool IsServiceStopped(const std::string& ServiceName, const std::string& MachineName) {
    return GetServiceState(ServiceName, MachineName) == csStopped;
}

bool StartServiceByName(const std::string& ServiceName) {
    if (IsServiceRunning(ServiceName, "")) return true;
    TServiceHandle manager = OpenServiceManager("", scManagerAllAccess);
    if (!manager.Valid()) return false;
    TServiceHandle service = OpenServiceEntry(manager, ServiceName, serviceAllAccess);
    if (!service.Valid()) {
        if (LastServiceError() == errServiceDoesNotExist) throw EServiceError("The specified service does not exist");
        return false;
    }
    if (StartServiceEntry(service)) return true;
    return LastServiceError() == errServiceAlreadyRunning;
}

bool StopServiceByName(const std::string& ServiceName) {
    if (IsServiceStopped(ServiceName, "")) return true;
    TServiceHandle manager = OpenServiceManager("", scManagerAllAccess);
    if (!manager.Valid()) return false;
    TServiceHandle service = OpenServiceEntry(manager, ServiceName, serviceAllAccess);
    if (!service.Valid()) return false;
    return ControlServiceEntry(service, ctlStop);
}

namespace {

using TClock = std::chrono::steady_clock;

// How often a wait asks for the state, and how often it tells its progress.
constexpr std::chrono::milliseconds PollInterval{200};
constexpr unsigned ProgressEverySeconds = 5;

// Calls Step about every PollInterval until it answers true (done) or false (failed), or
// LimitSeconds have passed (the result then is false, Timeout set). Progress hears of the
// wait every ProgressEverySeconds.
template <class TStep>
bool WaitForService(unsigned LimitSeconds, const TServiceWaitProgress& Progress, bool& Timeout, TStep Step) {
    const auto start = TClock::now();
    const auto deadline = start + std::chrono::seconds(LimitSeconds);
    unsigned told = 0;
    Timeout = false;
    for (;;) {
        int answer = Step();
        if (answer >= 0) return answer == 1;
        const auto now = TClock::now();
        if (now >= deadline) {
            Timeout = true;
            return false;
        }
        const auto waited = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
        if (Progress && waited >= told + ProgressEverySeconds) {
            told = waited - waited % ProgressEverySeconds;
            Progress(told, LimitSeconds);
        }
        std::this_thread::sleep_for(PollInterval);
    }
}

std::string StateUnreadable() { return "The service's state cannot be read: " + LastServiceErrorText(); }

}  // namespace

bool StartServiceAndWait(const std::string& ServiceName, unsigned LimitSeconds, const TServiceWaitProgress& Progress,
                         std::string& Reason) {
    Reason.clear();
    if (!StartServiceByName(ServiceName)) {
        Reason = "The service could not be started: " + LastServiceErrorText();
        return false;
    }
    // Right after the request a manager that starts services in the background may still
    // say stopped; stopped counts as the end of a failed start once the service was seen
    // starting, or when it never leaves stopped for a while.
    bool seenStarting = false;
    const auto stoppedSince = TClock::now();
    bool timeout = false;
    bool running = WaitForService(LimitSeconds, Progress, timeout, [&]() -> int {
        const int state = GetServiceState(ServiceName, "");
        if (state == csRunning) return 1;
        if (state == 0) {
            Reason = StateUnreadable();
            return 0;
        }
        if (state != csStopped) {
            seenStarting = true;
            return -1;
        }
        if (seenStarting || TClock::now() - stoppedSince > std::chrono::seconds(10)) {
            Reason = "The service stopped again before it was running; the event log says why";
            return 0;
        }
        return -1;
    });
    if (timeout) Reason = "The service was still not running after " + std::to_string(LimitSeconds) + " seconds";
    return running;
}

bool StopServiceAndWait(const std::string& ServiceName, unsigned LimitSeconds, const TServiceWaitProgress& Progress,
                        std::string& Reason) {
    Reason.clear();
    bool requested = false;
    std::string refusal;
    bool timeout = false;
    bool stopped = WaitForService(LimitSeconds, Progress, timeout, [&]() -> int {
        const int state = GetServiceState(ServiceName, "");
        if (state == csStopped) return 1;
        if (state == 0) {
            Reason = StateUnreadable();
            return 0;
        }
        // A service that is still starting cannot take the request yet; it is asked
        // again until it has taken it.
        if (state == csStopPending) {
            requested = true;
        } else if (!requested) {
            requested = StopServiceByName(ServiceName);
            if (!requested) refusal = LastServiceErrorText();
        }
        return -1;
    });
    if (timeout) {
        Reason = requested ? "The service was still stopping after " + std::to_string(LimitSeconds) + " seconds"
                           : "The service did not take the stop request: " + refusal;
    }
    return stopped;
}
