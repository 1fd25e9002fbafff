#include "config/setting.h"

#include <array>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "config/setting_values.h"
#include "framework/application.h"
#include "framework/translation.h"
#include "platform/ascii_text.h"
#include "platform/file_system.h"
#include "platform/xml_document.h"

namespace {

// The elements of a "Watcher" entry, in the order they are written and matched.
enum TWatcherElement {
    weWatcherPath,
    wePathUserName,
    wePathPassword,
    weFileFilters,
    weFileNamesInclude,
    weFileNamesExclude,
    weIsSubFolder,
    weFileOperationsFilters,
    weIsIncludeAttributeOthersChange,
    weLogFilePath,
    weExcuteApplicationPath,
    weExcuteApplicationParameters,
    weIsDeleteSourceFile,
    weIsHideApplicationWindow,
    weCount
};

constexpr std::array<const char*, weCount> WatcherElementNames = {
    "WatcherPath",        "PathUserName",          "PathPassword",         "FileFilters",
    "FileNamesInclude",   "FileNamesExclude",      "IsSubFolder",          "FileOperationsFilters",
    "IsIncludeAttributeOthersChange", "LogFilePath", "ExcuteApplicationPath", "ExcuteApplicationParameters",
    "IsDeleteSourceFile", "IsHideApplicationWindow"};

int FindWatcherElement(const std::string& NodeName) {
    for (int i = 0; i < weCount; ++i)
        if (SameTextAscii(NodeName, WatcherElementNames[static_cast<size_t>(i)])) return i;
    return -1;
}

// Thrown by the load at the first value it cannot take; the message says where.
class ESettingValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string EntryPlace(int EntryNumber, const std::string& FileName) {
    return "entry " + std::to_string(EntryNumber) + " of \"WatcherList\" in \"" + FileName + "\"";
}

void ReadWatcherElement(TVeltraneClass& Watcher, int Element, const std::string& Text, int EntryNumber,
                        const std::string& FileName) {
    switch (Element) {
        case weWatcherPath: Watcher.WatcherPath = Text; break;
        case wePathUserName: Watcher.PathUserName = Text; break;
        case wePathPassword: Watcher.PathPassword = PasswordFromProtectedText(Text, Watcher.PathPasswordInClearText); break;
        case weFileFilters: Watcher.FileFilters = Text; break;
        case weFileNamesInclude: Watcher.FileNamesInclude = Text; break;
        case weFileNamesExclude: Watcher.FileNamesExclude = Text; break;
        case weIsSubFolder: Watcher.IsSubFolder = TextToBoolean(Text); break;
        case weFileOperationsFilters: {
            std::int32_t value = 0;
            std::string reason;
            if (!TextToInteger(Text, value, reason))
                throw ESettingValue("\"FileOperationsFilters\" of " + EntryPlace(EntryNumber, FileName) + ": " +
                                    reason);
            // Only the low eight bits form the set; the rest of the number has no meaning.
            Watcher.FileOperationsFilters = static_cast<TFileOperations>(static_cast<std::uint32_t>(value) & 0xFFu);
            break;
        }
        case weIsIncludeAttributeOthersChange: Watcher.IsIncludeAttributeOthersChange = TextToBoolean(Text); break;
        case weLogFilePath: Watcher.LogFilePath = Text; break;
        case weExcuteApplicationPath: Watcher.ExcuteApplicationPath = Text; break;
        case weExcuteApplicationParameters: Watcher.ExcuteApplicationParameters = Text; break;
        case weIsDeleteSourceFile: Watcher.IsDeleteSourceFile = TextToBoolean(Text); break;
        case weIsHideApplicationWindow: Watcher.IsHideApplicationWindow = TextToBoolean(Text); break;
        default: break;
    }
}

std::string WatcherElementText(const TVeltraneClass& Watcher, int Element, int EntryNumber) {
    switch (Element) {
        case weWatcherPath: return Watcher.WatcherPath;
        case wePathUserName: return Watcher.PathUserName;
        case wePathPassword: {
            std::string stored, reason;
            if (!ProtectedTextFromPassword(Watcher.PathPassword, stored, reason))
                throw ESettingValue("Cannot protect \"PathPassword\" of entry " + std::to_string(EntryNumber) +
                                    ": " + reason);
            return stored;
        }
        case weFileFilters: return Watcher.FileFilters;
        case weFileNamesInclude: return Watcher.FileNamesInclude;
        case weFileNamesExclude: return Watcher.FileNamesExclude;
        case weIsSubFolder: return BooleanToText(Watcher.IsSubFolder);
        case weFileOperationsFilters: return std::to_string(static_cast<unsigned>(Watcher.FileOperationsFilters));
        case weIsIncludeAttributeOthersChange: return BooleanToText(Watcher.IsIncludeAttributeOthersChange);
        case weLogFilePath: return Watcher.LogFilePath;
        case weExcuteApplicationPath: return Watcher.ExcuteApplicationPath;
        case weExcuteApplicationParameters: return Watcher.ExcuteApplicationParameters;
        case weIsDeleteSourceFile: return BooleanToText(Watcher.IsDeleteSourceFile);
        case weIsHideApplicationWindow: return BooleanToText(Watcher.IsHideApplicationWindow);
        default: return std::string();
    }
}

// A value is the element's text without the white space at its ends, as a DOM document's
// text gives it: a hand-indented file, with a value on a line of its own or padded with
// blanks, reads as meant. Blanks inside the value stay.
std::string ElementText(const TXmlNode& Element) { return TrimControls(Element.Text()); }

// What is said of a bad service-wide value, whose default is then used.
std::string ServerValueWarning(const std::string& Name, const std::string& Text, const std::string& Expected,
                               const std::string& Default) {
    return "\"" + Name + "\" is " + QuotedForMessage(Text) + ", not " + Expected + "; the default of " + Default +
           " is used.";
}

std::string FormatNotExisted(const std::string& FileName) {
    std::string format = Translated("\"%s\" isn't existed");
    size_t at = format.find("%s");
    if (at != std::string::npos) format.replace(at, 2, FileName);
    return format;
}

}  // namespace

TVeltraneSettingClass::TVeltraneSettingClass(TComponent* AOwner)
    : TComponent(AOwner), SettingFileName(ApplicationDirectory() + SettingsFileName) {
    if (FileExists(SettingFileName))
        LoadSetting(SettingFileName, FStartupErrorText);
    else
        SaveSetting(SettingFileName, FStartupErrorText);
}

TVeltraneSettingClass::~TVeltraneSettingClass() {
    for (std::unique_ptr<TVeltraneClass>& watcher : WatcherList) watcher.reset();
    WatcherList.clear();
}

const std::string& TVeltraneSettingClass::StartupErrorText() const { return FStartupErrorText; }

// A running server never loads into the holder it watches with: a reload reads a new
// holder and swaps it in, so no definition dropped here is still in use.
void TVeltraneSettingClass::ClearWatcherList() { WatcherList.clear(); }

void TVeltraneSettingClass::ReadServerValues(TXmlDocument& Document) {
    SweepSeconds = DefaultSweepSeconds;
    DeliveryPace = TDeliveryPace::dpSecond;
    ProgramSlots = 0;
    ProgramConsole = TProgramConsole::pcNew;
    ServerValueWarnings.clear();
    // Reads the whole number of /Server/<Name> into Value when it lies from Low to High;
    // otherwise Value keeps its default and a warning says what was expected.
    const auto readNumber = [&](const char* Name, unsigned Low, unsigned High, const std::string& Expected,
                                unsigned& Value) {
        TXmlNode node = Document.SelectSingleNode(std::string("/Server/") + Name);
        if (!node.Assigned()) return;
        const std::string text = ElementText(node);
        std::int32_t number = 0;
        std::string error;
        if (TextToInteger(text, number, error) && number >= static_cast<std::int64_t>(Low) &&
            number <= static_cast<std::int64_t>(High)) {
            Value = static_cast<unsigned>(number);
            return;
        }
        ServerValueWarnings.push_back(ServerValueWarning(Name, text, Expected, std::to_string(Value)));
    };
    // A day at most: a sweep is what catches a file no change brought.
    readNumber("SweepSeconds", 0, 86400, "a number of seconds from 0 to 86400", SweepSeconds);
    readNumber("ProgramSlots", 0, MaxProgramSlots,
               "a number of program slots from 0 to " + std::to_string(MaxProgramSlots), ProgramSlots);
    if (TXmlNode pace = Document.SelectSingleNode("/Server/DeliveryPace"); pace.Assigned()) {
        const std::string text = ElementText(pace);
        if (SameTextAscii(text, "Immediate")) {
            DeliveryPace = TDeliveryPace::dpImmediate;
        } else if (!SameTextAscii(text, "Second")) {
            ServerValueWarnings.push_back(
                ServerValueWarning("DeliveryPace", text, "\"Second\" or \"Immediate\"", "Second"));
        }
    }
    if (TXmlNode console = Document.SelectSingleNode("/Server/ProgramConsole"); console.Assigned()) {
        const std::string text = ElementText(console);
        if (SameTextAscii(text, "None")) {
            ProgramConsole = TProgramConsole::pcNone;
        } else if (!SameTextAscii(text, "New")) {
            ServerValueWarnings.push_back(ServerValueWarning("ProgramConsole", text, "\"New\" or \"None\"", "New"));
        }
    }
}

void TVeltraneSettingClass::LoadSetting(const std::string& FileName, std::string& ErrorText) {
    ErrorText.clear();
    if (!FileExists(FileName)) {
        ErrorText = FormatNotExisted(FileName);
        return;
    }
    // A FIFO or device in its place would block the read, and with it the start and any stop.
    if (!IsRegularFile(FileName)) {
        ErrorText = "\"" + FileName + "\" is not a regular file; it was not read";
        return;
    }
    TXmlDocument document;  // a document object that cannot be made is the caller's to handle
    try {
        std::string parseError;
        bool parsed = document.Load(FileName, parseError);
        if (TXmlNode language = document.SelectSingleNode("/Server/GUILanguage"); language.Assigned())
            GUILanguage = ElementText(language);
        ReadServerValues(document);
        ClearWatcherList();
        if (!parsed) {
            ErrorText = parseError;
            return;
        }
        TXmlNode list = document.SelectSingleNode("/Server/WatcherList");
        if (!list.Assigned()) {
            ErrorText = "\"" + FileName + "\" has no \"/Server/WatcherList\" element";
            return;
        }
        int entryNumber = 0;
        for (TXmlNode entry = list.FirstChild(); entry.Assigned(); entry = entry.NextSibling()) {
            // Every element is an entry, whatever its name; comments and stray text are not.
            if (!entry.IsElement()) continue;
            ++entryNumber;
            // An entry that does not load completely is not kept: it goes with the exception.
            auto watcher = std::make_unique<TVeltraneClass>(nullptr);
            bool pathSeen = false;
            for (TXmlNode item = entry.FirstChild(); item.Assigned(); item = item.NextSibling()) {
                if (!item.IsElement()) continue;
                int element = FindWatcherElement(item.NodeName());
                if (element == weWatcherPath) pathSeen = true;
                if (element >= 0) ReadWatcherElement(*watcher, element, ElementText(item), entryNumber, FileName);
            }
            watcher->WatcherPathMissing = !pathSeen;
            WatcherList.push_back(std::move(watcher));
        }
    } catch (const std::exception& e) {
        ErrorText = e.what();
    }
}

void TVeltraneSettingClass::SaveSetting(const std::string& FileName, std::string& ErrorText) {
    ErrorText.clear();
    const std::string target = FileName.empty() ? SettingFileName : FileName;
    TXmlDocument document;
    try {
        document.AppendXmlDeclaration();
        TXmlNode root = document.AppendRootElement("Server");
        root.AppendElement("IsAutoRunAtStartup").SetText(BooleanToText(IsAutoRunAtStartup));
        root.AppendElement("IsRegisterToRightPopupMenu").SetText(BooleanToText(IsRegisterToRightPopupMenu));
        root.AppendElement("GUILanguage").SetText(GUILanguage);
        TXmlNode list = root.AppendElement("WatcherList");
        int entryNumber = 0;
        for (const std::unique_ptr<TVeltraneClass>& watcher : WatcherList) {
            ++entryNumber;
            TXmlNode entry = list.AppendElement("Watcher");
            for (int i = 0; i < weCount; ++i)
                entry.AppendElement(WatcherElementNames[static_cast<size_t>(i)])
                    .SetText(WatcherElementText(*watcher, i, entryNumber));
        }
        document.Save(target, ErrorText);
    } catch (const std::exception& e) {
        ErrorText = e.what();
    }
}
