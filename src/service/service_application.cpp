#include "service/service_application.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <exception>
#include <thread>

#include "framework/main_loop.h"
#include "platform/event_log.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "service/service.h"
#include "service/service_control.h"

namespace {

std::string Upper(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return Text;
}

// The service the dispatcher runs in this process; the entry and console procedures are
// plain functions, so they find it here.
std::atomic<TService*> runningService{nullptr};
std::atomic<bool> runningServiceStarted{false};

void ServiceEntry() {
    if (TService* service = runningService.load()) runningServiceStarted.store(service->Main(true));
}

void ConsoleStop() {
    if (TService* service = runningService.load()) service->Controller(ctlStop);
}

std::string QuotedFormat(const char* Before, const std::string& DisplayName, const char* Middle,
                         const std::string& Message) {
    return std::string(Before) + DisplayName + Middle + Message + "\"";
}

}  // namespace

bool FindCmdLineSwitch(const std::vector<std::string>& Args, const std::string& Switch) {
    const std::string wanted = Upper(Switch);
    for (const std::string& arg : Args) {
        if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && Upper(arg.substr(1)) == wanted) return true;
    }
    return false;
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
    ResetMessageLoop();
    std::thread teardown([this] {
        try {
            DestroyComponents();
        } catch (...) {
            // A destructor that throws leaves nothing to be done at program end.
        }
        TerminateMessageLoop();
    });
    RunMessageLoop();
    teardown.join();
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
                TServiceHandle entry = CreateServiceEntry(manager, service->EntryDefinition(executable));
                if (!entry.Valid()) throw EServiceError(LastServiceErrorText());
                try {
                    if (service->AfterInstall) service->AfterInstall(service);
                } catch (...) {
                    // An installation whose after-install step failed is taken back.
                    DeleteServiceEntry(entry);
                    throw;
                }
            } else {
                if (service->BeforeUninstall) service->BeforeUninstall(service);
                TServiceHandle entry = OpenServiceEntry(manager, service->Name(), serviceAllAccess);
                if (!entry.Valid() || !DeleteServiceEntry(entry)) throw EServiceError(LastServiceErrorText());
                if (service->AfterUninstall) service->AfterUninstall(service);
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
    ResetMessageLoop();
    // The dispatcher holds its thread until the service has stopped; the main thread
    // meanwhile runs the message loop, through which the watchers deliver their changes.
    std::thread dispatcher([&] {
        try {
            connected = RunServiceDispatcher(service->Name(), ServiceEntry, error);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
        TerminateMessageLoop();
    });
    RunMessageLoop();
    dispatcher.join();
    runningService.store(nullptr);
    if (!connected) {
        WriteEventLog(TEventLogKind::elError, ExtractFileName(ExecutableFileName()), error);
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
    ResetMessageLoop();
    InstallConsoleStopHandler(ConsoleStop);
    std::printf("%s runs in this console; press Ctrl+C to stop it.\n", service->DisplayName.c_str());
    std::fflush(stdout);
    // The same start and stop as under the service manager, with the console's stop
    // request in place of the manager's control code.
    std::thread runner([&] {
        try {
            started.store(service->Main(false));
        } catch (...) {
            // Main logs its own failures.
        }
        TerminateMessageLoop();
    });
    RunMessageLoop();
    runner.join();
    RemoveConsoleStopHandler();
    runningService.store(nullptr);
    std::printf("%s has stopped.\n", service->DisplayName.c_str());
    std::fflush(stdout);
    return started.load() ? 0 : 1;
}
