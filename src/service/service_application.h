#pragma once
// The service application: reads the command line, installs or uninstalls its service
// modules, or runs them, under the service manager or in the console.
//
//   (no switch)           run as the service the service manager (systemd) started
//   /INSTALL  -install    create the service entry and start the service
//   /UNINSTALL            ask the service to stop and delete the entry
//   /SILENT               with either of the two: no message on success
//   /RUN                  run the service in this console until Ctrl+C
// Any other argument is refused with exit status 2, and nothing starts.

#include <string>
#include <vector>

#include "framework/component.h"

class TService;

// True when one of Args (the program name not included) is "/" or "-" followed by
// Switch, in any letter case.
bool FindCmdLineSwitch(const std::vector<std::string>& Args, const std::string& Switch);

// The switches the program knows, without their "/" or "-".
inline constexpr const char* KnownSwitches[] = {"INSTALL", "UNINSTALL", "SILENT", "RUN"};
// True, with the argument in Unknown, when one of Args is not a known switch.
bool FindUnknownSwitch(const std::vector<std::string>& Args, std::string& Unknown);
// The message for an unknown switch: names it and the known ones.
std::string UnknownSwitchText(const std::string& Arg);

class TServiceApplication : public TComponent {
public:
    explicit TServiceApplication(TComponent* AOwner);
    // Destroys the service modules while the main thread's message loop still runs, so
    // that a server left by a shutdown is torn down as on a stop.
    ~TServiceApplication() override;

    // Does what Args ask for and returns the program's exit status: 0 on success.
    int Run(const std::vector<std::string>& Args);

    // Installs or uninstalls every service module, showing the message boxes. False when
    // any of them failed.
    bool RegisterServices(bool Install, bool Silent);

    // The message boxes' title: the executable's name without its extension.
    std::string Title() const;

private:
    std::vector<TService*> Services() const;
    int RunAsService();
    int RunInConsole();
    void DestroyServicesWhileLooping();
};
