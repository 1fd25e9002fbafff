#pragma once
// The command a watcher definition runs for a change: its parameter template filled in
// with facts about the change, and the start of its program.
//
// Placeholders, replaced in this order, letter case ignored: "%watchpath%", "%fullfile%",
// "%fullpath%", "%subfolder%", "%file%", "%oldfullfile%", "%user%", "%event%".

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_start.h"
#include "watch/change_types.h"

class TVeltraneClass;

// The parameter text: each placeholder replaced by its value, every value but the event
// name quoted so that the Windows command-line rules give it back as exactly one argument
// (see QuoteCommandLineArgument). Only the template's own text is searched for
// placeholders; text a value puts in is never scanned again.
std::string ExpandApplicationParameters(const TVeltraneClass* Definition, const std::string& NewFileName,
                                        const std::string& OldFileName, TFileOperation FileOperation);

// The same template as an argument vector: cut into arguments by the Windows command-line
// rules first, then each placeholder replaced inside its argument by its bare value. A
// value is never scanned again, so no file name can add, split, remove or change an
// argument, whatever it holds.
std::vector<std::string> ExpandApplicationArguments(const TVeltraneClass* Definition, const std::string& NewFileName,
                                                    const std::string& OldFileName, TFileOperation FileOperation);

// The name of the folder that directly holds FileName; empty for an item in a root.
std::string ExtractParentFolderName(const std::string& FileName);

// What the result worker calls for one change: starts the definition's program with the
// expanded template. Windows takes the command line, Linux the argument vector, so that
// on Linux no file name can alter the arguments the program gets. The started program is
// kept so that the caller can wait for its end. On failure the result is empty and Error
// holds the system's reason.
TProcess StartApplicationForChange(const TVeltraneClass* Definition, const std::string& NewFileName,
                                   const std::string& OldFileName, TFileOperation FileOperation,
                                   std::uint16_t ShowWindow, std::string& Error,
                                   TProgramConsole Console = TProgramConsole::pcNew);
