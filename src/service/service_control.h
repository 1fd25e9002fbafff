#pragma once
// Start, stop and state queries of an installed service by its name.

#include <functional>
#include <stdexcept>
#include <string>

// An error of the service host whose message is shown to the user as it stands.
class EServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The state the service manager reports (1 stopped, 2 start pending, 3 stop pending,
// 4 running, 5 continue pending, 6 pause pending, 7 paused), or 0 when it cannot be read.
// An empty MachineName means this machine. Asks only for connect and query rights.
int GetServiceState(const std::string& ServiceName, const std::string& MachineName);
bool IsServiceRunning(const std::string& ServiceName, const std::string& MachineName);
bool IsServiceStopped(const std::string& ServiceName, const std::string& MachineName);

// True when the service runs already or the start request was accepted, false when it
// cannot be started; raises EServiceError "The specified service does not exist" when
// there is no such service.
bool StartServiceByName(const std::string& ServiceName);
// True when the service is stopped already or the stop request was accepted; does not
// wait for the service to stop.
bool StopServiceByName(const std::string& ServiceName);

// Told, every few seconds of a wait that lasts, how many seconds it has waited and the
// most it will wait.
using TServiceWaitProgress = std::function<void(unsigned WaitedSeconds, unsigned LimitSeconds)>;

// Starts the service and waits, at most LimitSeconds, until it runs: what an install
// needs to be true. False, with the reason in Reason, when the start was refused (a
// program that is not there), the service stopped again before it ran (its own start
// failed), its state could not be read, or it still was not running when the time was
// up. Raises EServiceError "The specified service does not exist" when there is none.
bool StartServiceAndWait(const std::string& ServiceName, unsigned LimitSeconds, const TServiceWaitProgress& Progress,
                         std::string& Reason);
// Asks the service to stop (again, while it cannot take the request yet) and waits, at
// most LimitSeconds, until it has stopped: what an uninstall needs before the entry goes.
// False, with the reason in Reason, when the request was refused, the state could not be
// read, or the service still had not stopped when the time was up.
bool StopServiceAndWait(const std::string& ServiceName, unsigned LimitSeconds, const TServiceWaitProgress& Progress,
                        std::string& Reason);
