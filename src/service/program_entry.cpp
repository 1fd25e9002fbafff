// Program entry of the folder-watch service: one executable that installs, uninstalls and
// runs the service.
#include <string>
#include <vector>

#include "framework/application.h"
#include "service/service_application.h"
#include "service/watcher_service_main.h"

int main(int argc, char** argv) {
    InitApplication();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status;
    {
        TServiceApplication application(nullptr);
        new TServiceWatcher(&application);
        status = application.Run(args);
    }
    return status;
}
