#pragma once
// Starting a batch program (".bat", ".cmd") so that its arguments arrive exactly.
//
// Windows runs a batch program through its command processor, cmd.exe, which reads the
// command line by rules of its own, not those of the C runtime that other programs use:
// "%NAME%" is replaced by a variable's value even inside double quotes ("%OS%.txt" would
// arrive as "Windows_NT.txt", and "%CMDCMDLINE:~-1%" gives a double quote that ends the
// quoting), and outside double quotes & | < > ( ) ^ split, redirect or escape commands. A
// file name quoted only for the C runtime (`b" & echo x> f & ".txt`) runs a command of
// its own, as the service's account.
//
// So a batch program is started as the command processor with the line
//   cmd.exe /d /e:ON /v:OFF /c ""<batch program>" <argument> <argument> ..."
// (the technique of the fixes for CVE-2024-24576 in Rust's and Zig's standard libraries):
// - /d runs no AutoRun command, /v:OFF turns delayed expansion off so that "!" is an
//   ordinary character, and /e:ON turns on the command extensions the percent guard needs;
// - an argument is put in double quotes, inside which & | < > ( ) ^ are ordinary
//   characters, unless it is made only of letters, digits and # $ * + - . / : ? @ \ _;
//   an argument that holds a name is always quoted, as every other program gets it;
// - a double quote inside is written twice (after doubling the backslashes before it):
//   the command processor's quoting goes on, and a program the batch hands its arguments
//   to (%*) reads one double quote, by the C runtime's rules;
// - each "%" is written "%%cd:~,%": the command processor takes "%cd:~,%" for an empty
//   piece of the current folder's name, so the "%" stays and starts no variable's name.
//   Where the command processor expands a batch's arguments a second time when the batch
//   uses them (Wine's cmd.exe does, for %*, %1 and %~1), each "%" is written
//   "%%%cd:~,%" instead: after the first expansion it is "%%", which the second gives
//   back as one "%";
// - an argument holding a line break or NUL cannot be carried at all: the command
//   processor ends the command there. Neither can a line longer than the 8191 characters
//   it reads. Such a start is refused, never shortened.

#include <string>
#include <vector>

// True when Windows runs ProgramPath as a batch program: its name ends in ".bat" or
// ".cmd", in any letter case, once the dots and blanks at its end, which Windows drops
// when it resolves a path ("run.cmd. ." is run.cmd), are gone.
bool IsBatchProgramPath(const std::string& ProgramPath);

struct TBatchArgument {
    std::string Text;
    bool HoldsName = false;  // quoted whatever it holds
};

// The full command line (command processor first) that runs the batch program
// ProgramPath with Arguments. False, with the reason in Refusal, when the path or an
// argument cannot be carried (see above); ExpandedTwice as the system's command processor
// does (BatchArgumentsExpandedTwice).
bool BuildBatchCommandLine(const std::string& ProgramPath, const std::vector<TBatchArgument>& Arguments,
                           bool ExpandedTwice, std::string& CommandLine, std::string& Refusal);
