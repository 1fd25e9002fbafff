#pragma once
// The system's service manager, reduced to the calls with which the service installs,
// uninstalls, starts, stops and queries itself. Windows: the service control manager.
// Linux: systemd, asked through the systemctl program.
//
// The calls keep the shape of the Windows ones (a manager handle, a service handle,
// access rights, error numbers) so that the helpers built on them decide the same way on
// both systems; a backend without access rights ignores them.

#include <cstdint>
#include <string>

#include "platform/service_states.h"

// Access rights of the service control manager.
inline constexpr uint32_t scManagerConnect = 0x0001;
inline constexpr uint32_t scManagerAllAccess = 0xF003F;
inline constexpr uint32_t serviceQueryStatus = 0x0004;
inline constexpr uint32_t serviceAllAccess = 0xF01FF;

// Error numbers the helpers look at.
inline constexpr uint32_t errServiceAlreadyRunning = 1056;
inline constexpr uint32_t errServiceDoesNotExist = 1060;

struct TServiceHandleData;

// An open manager or service handle; closed when the object goes.
class TServiceHandle {
public:
    TServiceHandle() = default;
    explicit TServiceHandle(TServiceHandleData* Data) : FData(Data) {}
    ~TServiceHandle();
    TServiceHandle(TServiceHandle&& Other) noexcept : FData(Other.FData) { Other.FData = nullptr; }
    TServiceHandle& operator=(TServiceHandle&& Other) noexcept;
    TServiceHandle(const TServiceHandle&) = delete;
    TServiceHandle& operator=(const TServiceHandle&) = delete;

    bool Valid() const { return FData != nullptr; }
    TServiceHandleData* Data() const { return FData; }

private:
    TServiceHandleData* FData = nullptr;
};

// How an installed service is started and run.
enum class TServiceStartType { stAuto, stManual };

struct TServiceEntryDefinition {
    std::string Name;
    std::string DisplayName;
    std::string ExecutablePath;  // full path of the program, without arguments
    TServiceStartType StartType = TServiceStartType::stAuto;
    // The longest a stop can take; 0 leaves the service manager's default.
    uint32_t StopTimeoutSeconds = 0;
    // Started again a few seconds after the process crashed or was killed by the system,
    // with the count of such restarts forgotten after a day.
    bool RestartAfterCrash = false;
};

// Every call below that fails leaves its reason for LastServiceError and
// LastServiceErrorText (per thread), as the Windows calls leave GetLastError.

// Opens the manager of MachineName (empty text: this machine). Invalid on failure.
TServiceHandle OpenServiceManager(const std::string& MachineName, uint32_t DesiredAccess);
// Opens the named service; invalid on failure (errServiceDoesNotExist when there is none).
TServiceHandle OpenServiceEntry(const TServiceHandle& Manager, const std::string& ServiceName,
                                uint32_t DesiredAccess);
// The service's current state; false when it cannot be read.
bool QueryServiceCurrentState(const TServiceHandle& Service, TCurrentStatus& State);
// Asks the manager to start the service with no arguments.
bool StartServiceEntry(const TServiceHandle& Service);
// Sends a control code; does not wait for the service to act on it.
bool ControlServiceEntry(const TServiceHandle& Service, TServiceControl ControlCode);
// Creates the service entry; invalid on failure.
TServiceHandle CreateServiceEntry(const TServiceHandle& Manager, const TServiceEntryDefinition& Definition);
// Deletes the entry; the manager removes it once the service has stopped.
bool DeleteServiceEntry(const TServiceHandle& Service);

uint32_t LastServiceError();
std::string LastServiceErrorText();
