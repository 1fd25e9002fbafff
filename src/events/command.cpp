#include "events/command.h"

#include <algorithm>
#include <array>

#include "config/watcher.h"
#include "events/batch_command_line.h"
#include "events/command_line.h"
#include "platform/ascii_text.h"
#include "platform/paths.h"
#include "platform/process_start.h"

namespace {

constexpr size_t PlaceholderCount = 8;
constexpr std::array<const char*, PlaceholderCount> Placeholders = {
    "%watchpath%", "%fullfile%", "%fullpath%", "%subfolder%", "%file%", "%oldfullfile%", "%user%", "%event%"};
// Only the event name goes in bare; every other value is a name and is quoted.
constexpr size_t EventPlaceholder = 7;

using TPlaceholderValues = std::array<std::string, PlaceholderCount>;

TPlaceholderValues BareValues(const TVeltraneClass* Definition, const std::string& NewFileName,
                              const std::string& OldFileName, TFileOperation FileOperation) {
    std::string event = FileOperation < FileOperationNames.size() ? FileOperationNames[FileOperation] : "";
    return {Definition ? Definition->WatcherPath : std::string(),
            NewFileName,
            ExtractFilePath(NewFileName),
            ExtractParentFolderName(NewFileName),
            ExtractFileName(NewFileName),
            OldFileName,
            NewFileName,
            event};
}

// Placeholders are plain ASCII, so an ASCII comparison is the locale's upper-case
// comparison for every text that can match one.
bool MatchesAt(const std::string& Text, size_t Position, const std::string& Placeholder) {
    if (Text.size() - Position < Placeholder.size()) return false;
    return SameTextAscii(std::string_view(Text).substr(Position, Placeholder.size()), Placeholder);
}

// A piece of the text being expanded: template text, or a value put in.
struct TPiece {
    std::string Text;
    bool Inserted;
};

// Replaces every occurrence of Placeholder in the template pieces, scanning left to
// right without overlap; inserted pieces are left as they are.
std::vector<TPiece> ReplaceIn(const std::vector<TPiece>& Pieces, const std::string& Placeholder,
                              const std::string& Value) {
    std::vector<TPiece> out;
    for (const TPiece& piece : Pieces) {
        if (piece.Inserted) {
            out.push_back(piece);
            continue;
        }
        std::string literal;
        size_t i = 0;
        while (i < piece.Text.size()) {
            if (MatchesAt(piece.Text, i, Placeholder)) {
                if (!literal.empty()) out.push_back({std::move(literal), false});
                literal.clear();
                out.push_back({Value, true});
                i += Placeholder.size();
            } else {
                literal += piece.Text[i++];
            }
        }
        if (!literal.empty()) out.push_back({std::move(literal), false});
    }
    return out;
}

std::string Join(const std::vector<TPiece>& Pieces) {
    std::string text;
    for (const TPiece& piece : Pieces) text += piece.Text;
    return text;
}

const std::string& Template(const TVeltraneClass* Definition) {
    static const std::string empty;
    return Definition ? Definition->ExcuteApplicationParameters : empty;
}

TProcessStart LaunchOf(const std::string& ProgramPath, std::uint16_t ShowWindow) {
    TProcessStart start;
    start.ProgramPath = ProgramPath;
    start.WorkingDirectory = ExtractFilePath(ProgramPath);
    start.ShowWindow = ShowWindow;
    return start;
}

// The template cut into arguments by the Windows rules, each placeholder replaced inside
// its argument by its bare value; an argument into which a name went holds a name.
std::vector<TBatchArgument> ExpandedArguments(const TVeltraneClass* Definition, const std::string& NewFileName,
                                              const std::string& OldFileName, TFileOperation FileOperation) {
    TPlaceholderValues values = BareValues(Definition, NewFileName, OldFileName, FileOperation);
    std::vector<TBatchArgument> arguments;
    for (const std::string& argument : SplitCommandLine(Template(Definition))) {
        std::vector<TPiece> pieces{{argument, false}};
        bool holdsName = false;
        auto inserted = [&] {
            return std::count_if(pieces.begin(), pieces.end(), [](const TPiece& p) { return p.Inserted; });
        };
        for (size_t k = 0; k < PlaceholderCount; ++k) {
            const auto before = inserted();
            pieces = ReplaceIn(pieces, Placeholders[k], values[k]);
            if (k != EventPlaceholder && inserted() != before) holdsName = true;
        }
        arguments.push_back({Join(pieces), holdsName});
    }
    return arguments;
}

// The Windows command line: for a batch program the command processor's line, built from
// the arguments so that none of them can run anything; for any other program the quoted
// program path, one blank (kept even without parameters) and Parameters.
void SetCommandLine(TProcessStart& Start, const std::string& Parameters, const std::vector<TBatchArgument>& Arguments) {
    if (!IsBatchProgramPath(Start.ProgramPath)) {
        Start.CommandLine = "\"" + Start.ProgramPath + "\" " + Parameters;
        return;
    }
    Start.ThroughCommandProcessor = true;
    BuildBatchCommandLine(Start.ProgramPath, Arguments, BatchArgumentsExpandedTwice(), Start.CommandLine,
                          Start.Refusal);
}

}  // namespace

std::string ExtractParentFolderName(const std::string& FileName) {
    std::string directory = ExtractFilePath(FileName);
    size_t n = directory.size();
    // A trailing delimiter is dropped unless it is part of a root ("C:\", "\\", "/").
    if (n > 1 && directory[n - 1] == PathDelimiter() && !IsPathDelimiter(directory[n - 2])) {
        directory.pop_back();
    }
    return ExtractFileName(directory);
}

std::string ExpandApplicationParameters(const TVeltraneClass* Definition, const std::string& NewFileName,
                                        const std::string& OldFileName, TFileOperation FileOperation) {
    TPlaceholderValues values = BareValues(Definition, NewFileName, OldFileName, FileOperation);
    std::vector<TPiece> pieces{{Template(Definition), false}};
    for (size_t k = 0; k < PlaceholderCount; ++k) {
        std::string value = k == EventPlaceholder ? values[k] : QuoteCommandLineArgument(values[k]);
        // Only the template's own text is searched: a name such as "x %file% & y.txt"
        // goes in as it is and is never expanded or split.
        pieces = ReplaceIn(pieces, Placeholders[k], value);
    }
    return Join(pieces);
}

std::vector<std::string> ExpandApplicationArguments(const TVeltraneClass* Definition, const std::string& NewFileName,
                                                    const std::string& OldFileName, TFileOperation FileOperation) {
    std::vector<std::string> arguments;
    for (TBatchArgument& argument : ExpandedArguments(Definition, NewFileName, OldFileName, FileOperation))
        arguments.push_back(std::move(argument.Text));
    return arguments;
}

TProcess StartApplicationForChange(const TVeltraneClass* Definition, const std::string& NewFileName,
                                   const std::string& OldFileName, TFileOperation FileOperation,
                                   std::uint16_t ShowWindow, std::string& Error, TProgramConsole Console) {
    if (!Definition) return TProcess();
    TProcessStart start = LaunchOf(Definition->ExcuteApplicationPath, ShowWindow);
    start.Console = Console;
    std::vector<TBatchArgument> arguments = ExpandedArguments(Definition, NewFileName, OldFileName, FileOperation);
    for (const TBatchArgument& argument : arguments) start.Arguments.push_back(argument.Text);
    SetCommandLine(start, ExpandApplicationParameters(Definition, NewFileName, OldFileName, FileOperation), arguments);
    return StartProcess(start, Error);
}
