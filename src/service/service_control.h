#pragma once
// Start, stop and state queries of an installed service by its name.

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
