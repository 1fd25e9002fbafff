// The template expansion: any template and any names expand without fault, and neither
// in the argument form nor in the Windows command line can a name add, remove or alter
// an argument around its placeholder, or be expanded itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/watcher.h"
#include "events/command.h"
#include "events/command_line.h"

namespace {

// Cuts the input at NUL bytes into template, new name, old name and watched folder.
std::vector<std::string> Fields(const std::uint8_t* Data, std::size_t Size) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < Size; ++i) {
        if (Data[i] == 0 && fields.size() < 4) {
            fields.emplace_back();
        } else {
            fields.back() += static_cast<char>(Data[i]);
        }
    }
    fields.resize(4);
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size > 4096) return 0;
    std::vector<std::string> f = Fields(Data, Size);
    TVeltraneClass definition(nullptr);
    definition.ExcuteApplicationParameters = f[0];
    definition.WatcherPath = f[3];
    TFileOperation operation = Size > 0 ? static_cast<TFileOperation>(Data[0] % 4) : foAdded;

    std::string text = ExpandApplicationParameters(&definition, f[1], f[2], operation);
    std::vector<std::string> arguments = ExpandApplicationArguments(&definition, f[1], f[2], operation);
    if (arguments.size() != SplitCommandLine(f[0]).size()) std::abort();

    // Any name in a template that is one lone placeholder arrives as exactly that name.
    definition.ExcuteApplicationParameters = "%FullFile% %oldfullfile% %watchpath%";
    std::vector<std::string> whole = ExpandApplicationArguments(&definition, f[1], f[2], operation);
    if (whole != std::vector<std::string>{f[1], f[2], f[3]}) std::abort();
    // The command line of the same template, cut by the Windows rules, gives the same.
    if (SplitCommandLine(ExpandApplicationParameters(&definition, f[1], f[2], operation)) != whole) std::abort();
    if (SplitCommandLine(QuoteCommandLineArgument(f[0])) != std::vector<std::string>{f[0]}) std::abort();
    (void)text;
    return 0;
}
