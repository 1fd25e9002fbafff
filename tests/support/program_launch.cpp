/*
 * Calls the service's own start for one change and hands back only the process id (its Id()); the
 * error text the start fills in is thrown away.
 */
#include "program_launch.h"

#include "config/watcher.h"
#include "events/command.h"
#include "platform/process_start.h"

namespace testutil {

unsigned long StartApplicationForChange(const TVeltraneClass* Definition, const std::string& NewFileName,
                                        const std::string& OldFileName, TFileOperation FileOperation,
                                        std::uint16_t ShowWindow) {
    std::string error;
    return ::StartApplicationForChange(Definition, NewFileName, OldFileName, FileOperation, ShowWindow, error).Id();
}

unsigned long ExecuteApplication(const std::string& ProgramPath, const std::string& Parameters,
                                 std::uint16_t ShowWindow) {
    TVeltraneClass definition(nullptr);
    definition.ExcuteApplicationPath = ProgramPath;
    definition.ExcuteApplicationParameters = Parameters;
    // A definition made here, holding only the program and its parameter template, stands for an
    // entry; the change is an addition with empty names.
    return StartApplicationForChange(&definition, "", "", foAdded, ShowWindow);
}

}  // namespace testutil
