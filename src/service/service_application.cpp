#include "service/service_application.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "framework/main_loop.h"
#include "events/log_files.h"
#include "platform/ascii_text.h"
#include "platform/event_log.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "service/service.h"
#include "service/service_control.h"

namespace {

// The service the dispatcher runs in this process; the entry and console procedures are
// plain functions, so they find it here.
std::atomic<TService*> runningService{nullptr};
std::atomic<bool> runningServiceStarted{false};

void ServiceEntry() {
    if (TService* service = runningService.load()) runningServiceStarted.store(service->Main(true));
}

void ConsoleControl(uint32_t ControlCode) {
    if (TService* service = runningService.load()) service->Controller(ControlCode);
}

std::string QuotedFormat(const char* Before, const std::string& DisplayName, const char* Middle,
                         const std::string& Message) {
    return std::string(Before) + DisplayName + Middle + Message + "\"";
}

}  // namespace

namespace {

bool IsSwitch(const std::string& Arg, const std::string& Switch) {
    return Arg.size() > 1 && (Arg[0] == '/' || Arg[0] == '-') && SameTextAscii(std::string_view(Arg).substr(1), Switch);
}

}  // namespace

bool FindCmdLineSwitch(const std::vector<std::string>& Args, const std::string& Switch) {
    for (const std::string& arg : Args) {
        if (IsSwitch(arg, Switch)) return true;
    }
    return false;
}

bool FindUnknownSwitch(const std::vector<std::string>& Args, std::string& Unknown) {
    for (const std::string& arg : Args) {
        bool known = false;
        for (const char* name : KnownSwitches) known = known || IsSwitch(arg, name);
        if (!known) {
            Unknown = arg;
            return true;
        }
    }
    return false;
}

std::string UnknownSwitchText(const std::string& Arg) {
    std::string text = "Unknown switch \"" + Arg + "\". Known switches:";
    for (const char* name : KnownSwitches) text += std::string(" /") + name;
    return text + " (each also with \"-\", in any letter case; none runs the service).";
}

TServiceApplication::TServiceApplication(TComponent* AOwner) : TComponent(AOwner) {}

TServiceApplication::~TServiceApplication() { DestroyServicesWhileLooping(); }

void TServiceApplication::DestroyServicesWhileLooping() {
    if (ComponentCount() == 0) return;
    // Watchers hand their changes to the main thread; while a server is being torn down
    // they may still be waiting for it, so the main thread keeps the loop running.
    if (!IsMainThread()) {
        DestroyComponents();
        return;
    }
    RunMessageLoopWhile([this] {
        try {
            DestroyComponents();
        } catch (...) {
            // A destructor that throws leaves nothing to be done at program end.
        }
    });
}

std::vector<TService*> TServiceApplication::Services() const {
    std::vector<TService*> services;
    for (int i = 0; i < ComponentCount(); ++i) {
        if (auto* service = dynamic_cast<TService*>(Components(i))) services.push_back(service);
    }
    return services;
}

std::string TServiceApplication::Title() const {
    std::string name = ExtractFileName(ExecutableFileName());
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int TServiceApplication::Run(const std::vector<std::string>& Args) {
    // A mistyped switch must not run the service in its place.
    std::string unknown;
    if (FindUnknownSwitch(Args, unknown)) {
        ShowMessageBox(Title(), UnknownSwitchText(unknown), TMessageKind::mkError);
        return 2;
    }
    if (FindCmdLineSwitch(Args, "INSTALL")) return RegisterServices(true, FindCmdLineSwitch(Args, "SILENT")) ? 0 : 1;
    if (FindCmdLineSwitch(Args, "UNINSTALL")) return RegisterServices(false, FindCmdLineSwitch(Args, "SILENT")) ? 0 : 1;
    if (FindCmdLineSwitch(Args, "RUN")) return RunInConsole();
    return RunAsService();
}

bool TServiceApplication::RegisterServices(bool Install, bool Silent) {
    bool success = true;
    const std::string executable = ExecutableFileName();
    for (TService* service : Services()) {
        try {
            TServiceHandle manager = OpenServiceManager("", scManagerAllAccess);
            if (!manager.Valid()) throw EServiceError(LastServiceErrorText());
            if (Install) {
                // An entry must name this very program; a look-alike path would name another.
                if (executable.empty())
                    throw EServiceError("This program's own path cannot be read, or cannot be carried exactly in the "
                                        "system's text; the service entry would not name it");
                TServiceHandle entry = CreateServiceEntry(manager, service->EntryDefinition(executable));
                if (!entry.Valid()) throw EServiceError(LastServiceErrorText());
                try {
                    // Before the service starts, so that its very first entries are shown
                    // with their texts.
                    std::string error;
                    if (!InstallEventLogSource(service->Name(), executable, error)) throw EServiceError(error);
                    if (service->AfterInstall) service->AfterInstall(service);
                } catch (...) {
                    // An installation whose after-install step failed is taken back.
                    std::string ignored;
                    RemoveEventLogSource(service->Name(), ignored);
                    DeleteServiceEntry(entry);
                    throw;
                }
            } else {
                if (service->BeforeUninstall) service->BeforeUninstall(service);
                TServiceHandle entry = OpenServiceEntry(manager, service->Name(), serviceAllAccess);
                if (!entry.Valid() || !DeleteServiceEntry(entry)) throw EServiceError(LastServiceErrorText());
                std::string error;
                if (!RemoveEventLogSource(service->Name(), error)) throw EServiceError(error);
            }
        } catch (const std::exception& e) {
            success = false;
            ShowMessageBox(Title(),
                           QuotedFormat("Service \"", service->DisplayName,
                                        Install ? "\" failed to install with error: \"" : "\" failed to uninstall with error: \"",
                                        e.what()),
                           TMessageKind::mkError);
        }
    }
    if (success && !Silent) {
        ShowMessageBox(Title(), Install ? "Service installed successfully" : "Service uninstalled successfully",
                       TMessageKind::mkInformation);
    }
    return success;
}

int TServiceApplication::RunAsService() {
    std::vector<TService*> services = Services();
    if (services.empty()) return 1;
    TService* service = services.front();
    runningService.store(service);
    runningServiceStarted.store(false);
    bool connected = false;
    std::string error;
    // The dispatcher holds its thread until the service has stopped; the main thread
    // meanwhile runs the message loop, through which the watchers deliver their changes.
    RunMessageLoopWhile([&] {
        try {
            connected = RunServiceDispatcher(service->Name(), ServiceEntry, error);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
    });
    runningService.store(nullptr);
    if (!connected) {
        WriteEventLog(TEventLogKind::elError, TEventLogCategory::ecStart, ExtractFileName(ExecutableFileName()), error);
        return 1;
    }
    // A service that could not start ends with a failure status, so that systemd marks it failed.
    return runningServiceStarted.load() ? 0 : 1;
}

int TServiceApplication::RunInConsole() {
    std::vector<TService*> services = Services();
    if (services.empty()) return 1;
    TService* service = services.front();
    runningService.store(service);
    std::atomic<bool> started{false};
    InstallConsoleControlHandler(ConsoleControl);
    // The user watches this console: entries of the event log and the daily log lines
    // are shown here as they are written.
    SetEventLogConsoleEcho(true);
    SetDailyLogConsoleEcho(true);
    std::printf("%s runs in this console; press Ctrl+C to stop it.\n", service->DisplayName.c_str());
    std::fflush(stdout);
    // The same start and stop as under the service manager, with the console's stop
    // request in place of the manager's control code.
    RunMessageLoopWhile([&] {
        try {
            started.store(service->Main(false));
        } catch (...) {
            // Main logs its own failures.
        }
    });
    RemoveConsoleControlHandler();
    SetEventLogConsoleEcho(false);
    SetDailyLogConsoleEcho(false);
    runningService.store(nullptr);
    std::printf("%s has stopped.\n", service->DisplayName.c_str());
    std::fflush(stdout);
    return started.load() ? 0 : 1;
}
