#include "service/service_control.h"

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
