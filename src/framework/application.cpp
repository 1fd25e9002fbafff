/*
 * Keeps the executable's directory in a function-local static, so it exists before first use.
 * InitApplication or the test hook sets it, and callers get a reference to it.
 */
#include "framework/application.h"

#include "framework/main_loop.h"
#include "platform/paths.h"

namespace {
std::string& Directory() {
    static std::string directory;
    return directory;
}
}  // namespace

const std::string& ApplicationDirectory() { return Directory(); }

void InitApplication() {
    InitMainThread();
    Directory() = ExtractFilePath(ExecutableFileName());
}

void SetApplicationDirectoryForTesting(const std::string& Directory_) { Directory() = Directory_; }
