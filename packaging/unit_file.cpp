// Prints the systemd unit the Debian package installs for the program at the given path:
// the very text "-install" writes, made from the same service definition, so the two can
// never say different things.
#include <cstdio>
#include <string>

#include "platform/systemd_text.h"
#include "service/watcher_service_main.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s /full/path/of/veltraneservice\n", argc > 0 ? argv[0] : "unit_file");
        return 2;
    }
    TServiceWatcher service(nullptr);
    const std::string text = SystemdUnitText(service.EntryDefinition(argv[1]));
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) return 1;
    return 0;
}
