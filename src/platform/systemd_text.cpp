/*
 * Builds and reads the texts exchanged with systemd: the unit file, the parsed output of
 * "systemctl show" turned into service states, the readiness notifications, the one-line STATUS
 * text and the notification socket's address. SystemdQuoteWord serves both the unit writer and
 * SystemdUnitRunsProgram, so an installed unit is recognised by the same quoting that wrote it.
 * Every function works on strings alone and shares no state.
 */
#include "platform/systemd_text.h"

#include <cstdio>
#include <sstream>

std::string SystemdUnitFileName(const std::string& ServiceName) { return ServiceName + ".service"; }

// Example: the path /opt/a b$x becomes "/opt/a b$$x" with its surrounding quotes, so the space
// stays inside one word and the dollar is not expanded.
std::string SystemdQuoteWord(const std::string& Word) {
    std::string out = "\"";
    // Walking unsigned chars makes bytes above 127 compare as large values rather than negative
    // ones, so they reach the escape branch.
    for (unsigned char c : Word) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '%': out += "%%"; break;
            case '$': out += "$$"; break;
            default:
                // The test catches DEL and every non-ASCII byte, so the two UTF-8 bytes of an
                // accented letter become two escapes, each standing for its own byte.
                if (c < 0x20 || c >= 0x7F) {
                    char hex[5];
                    // Five bytes hold the backslash, the x, two hex digits and the terminator, and
                    // a byte never needs more than two digits.
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

namespace {
// A value on one line: a control character would end it, or in a notification start a
// variable of its own. In a unit file (UnitValue) a "%" is doubled, so that systemd takes
// it literally rather than as a specifier.
std::string SystemdOneLine(const std::string& Text, bool UnitValue) {
    std::string out;
    for (unsigned char c : Text) {
        // Only unit values double the percent sign; a status line goes over the socket, where it
        // has no meaning. Example: a Description of 50% becomes 50%%.
        if (c == '%' && UnitValue) {
            out += "%%";
        } else if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
}  // namespace

std::string SystemdUnitText(const TServiceEntryDefinition& Definition) {
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + SystemdOneLine(Definition.DisplayName, true) + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    // This line's exact form is what SystemdUnitRunsProgram searches for, so the two must change
    // together.
    text += "ExecStart=" + SystemdQuoteWord(Definition.ExecutablePath) + "\n";
    // "systemctl reload": the service reads set.ini again on SIGHUP, its queue carries on.
    text += "ExecReload=/bin/kill -HUP $MAINPID\n";
    text += "KillMode=process\n";
    // Zero leaves the key out, and systemd's own stop timeout applies.
    if (Definition.StopTimeoutSeconds > 0) text += "TimeoutStopSec=" + std::to_string(Definition.StopTimeoutSeconds) + "\n";
    if (Definition.RestartAfterCrash) {
        text += "Restart=on-failure\n";
        text += "RestartSec=5\n";
        text += "RestartPreventExitStatus=1\n";
    }
    // A manual-start unit has no [Install] section, so no target pulls it in at boot.
    if (Definition.StartType == TServiceStartType::stAuto) {
        text += "\n[Install]\n";
        text += "WantedBy=multi-user.target\n";
    }
    return text;
}

// Whole lines are compared, so the same path with arguments or quoted another way does not match.
// The carriage return is stripped so that a unit saved with CRLF endings still matches.
bool SystemdUnitRunsProgram(const std::string& UnitText, const std::string& ExecutablePath) {
    const std::string wanted = "ExecStart=" + SystemdQuoteWord(ExecutablePath);
    std::istringstream in(UnitText);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == wanted) return true;
    }
    return false;
}

// Splits at the first equals sign, so Environment=A=B gives the value A=B. Lines with no equals
// sign, or one at the start, are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ParseSystemctlShow(const std::string& Output) {
    std::map<std::string, std::string> values;
    std::istringstream in(Output);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Examples: active with any substate gives csRunning; activating with auto-restart gives
// csStopped, while activating with start gives csStartPending. A LoadState missing from the show
// output arrives empty and gives csUnknown.
TCurrentStatus ServiceStateFromSystemd(const std::string& LoadState, const std::string& ActiveState,
                                       const std::string& SubState) {
    if (LoadState.empty() || LoadState == "not-found") return csUnknown;
    if (ActiveState == "active" || ActiveState == "reloading") return csRunning;
    // Waiting to be restarted after its process ended: nothing runs until systemd starts it.
    if (ActiveState == "activating") return SubState == "auto-restart" ? csStopped : csStartPending;
    if (ActiveState == "deactivating") return csStopPending;
    if (ActiveState == "inactive" || ActiveState == "failed") return csStopped;
    return csUnknown;
}

std::string SystemdNotifyText(TCurrentStatus State) {
    switch (State) {
        case csRunning: return "READY=1";
        case csStopPending: return "STOPPING=1";
        // Starting and stopped states have no line of their own here; the caller gets empty text
        // for them.
        default: return std::string();
    }
}

namespace {
// Only a count of 1 takes the singular: 0 folders, 1 folder, 2 folders.
std::string Counted(std::size_t Count, const char* One, const char* Many) {
    return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

// Example: 7 becomes 07; 10 and above are unchanged.
std::string TwoDigits(int Value) { return (Value < 10 ? "0" : "") + std::to_string(Value); }
}  // namespace

std::string SystemdStatusText(const TServiceStatus& Status) {
    // The first few folders only: the line stays readable with a thousand entries.
    constexpr std::size_t NamedFolders = 3;
    // Example: two folders, one change queued, nothing else and nothing handled reads "2 folders
    // watched; 1 change queued, 0 set aside (in use), 0 waiting for programs; none handled yet".
    std::string text = Counted(Status.FoldersWatched, "folder", "folders") + " watched; " +
                       Counted(Status.Queued, "change", "changes") + " queued, " + std::to_string(Status.SetAside) +
                       " set aside (in use), " + std::to_string(Status.AwaitingPrograms) + " waiting for programs; ";
    if (Status.AnyHandled) {
        // Year first, as a stamp that reads the same in every locale.
        const TLocalTime& t = Status.LastHandled;
        text += "last handled " + std::to_string(t.Year) + "-" + TwoDigits(t.Month) + "-" + TwoDigits(t.Day) + " " +
                TwoDigits(t.Hour) + ":" + TwoDigits(t.Minute) + ":" + TwoDigits(t.Second);
    } else {
        text += "none handled yet";
    }
    if (!Status.NotWatched.empty()) {
        text += "; not watched now: ";
        // With five entries not watched, the first three are named, followed by " and 2 more".
        // Names pass through SystemdOneLine, so a newline in a folder name cannot start another
        // notification variable.
        for (std::size_t i = 0; i < Status.NotWatched.size() && i < NamedFolders; ++i) {
            if (i > 0) text += ", ";
            text += "\"" + SystemdOneLine(Status.NotWatched[i], false) + "\"";
        }
        if (Status.NotWatched.size() > NamedFolders) {
            text += " and " + std::to_string(Status.NotWatched.size() - NamedFolders) + " more";
        }
    }
    return text;
}

bool NotifySocketPath(const std::string& Value, size_t MaxLength, std::string& PathBytes) {
    // Rejects the empty value and a lone "@" before Value[0] is read past them. Example: "@sd"
    // gives a zero byte followed by sd (3 bytes), and "/run/x" is kept as it is.
    if (Value.size() < 2 && (Value.empty() || Value[0] == '@')) return false;
    if (Value[0] == '@') {
        PathBytes = std::string(1, '\0') + Value.substr(1);
    } else if (Value[0] == '/') {
        PathBytes = Value;
    } else {
        return false;
    }
    // The length checked includes the leading zero byte of an abstract name.
    return PathBytes.size() <= MaxLength;
}
