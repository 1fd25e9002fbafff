#pragma once
// Program starts in the form the tests want: the bare process id, the program let go at
// once. The service keeps every program it starts (TProcess), so that it can wait for
// its end before a delete; these go through the very same start.

#include <cstdint>
#include <string>

#include "watch/change_types.h"

class TVeltraneClass;

namespace testutil {

// StartApplicationForChange's start for one change, let go at once: the process id, or 0
// when the program could not be started. On Linux a program let go is reaped in the
// background, so none stays behind as a zombie.
unsigned long StartApplicationForChange(const TVeltraneClass* Definition, const std::string& NewFileName,
                                        const std::string& OldFileName, TFileOperation FileOperation,
                                        std::uint16_t ShowWindow);

// Starts ProgramPath with Parameters as an entry would whose program and parameter
// template they are, and returns at once: the process id, or 0 when the program could not
// be started. Parameters is that template, so a placeholder in it would be filled in (with
// the values of an empty name); what the tests pass holds none. On Windows the command
// line is the quoted program path, one blank and Parameters; on Linux Parameters is cut
// into arguments by the Windows rules. The working directory is the program's own folder.
unsigned long ExecuteApplication(const std::string& ProgramPath, const std::string& Parameters,
                                 std::uint16_t ShowWindow);

}  // namespace testutil
