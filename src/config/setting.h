#pragma once
// The settings holder: the service-wide settings and the watcher definitions, read from
// and written to the XML file set.ini in the application directory.

#include <memory>
#include <string>
#include <vector>

#include "config/watcher.h"
#include "platform/process_start.h"
#include "framework/component.h"

class TXmlDocument;

// The settings file's name in the service's folder.
inline constexpr const char* SettingsFileName = "set.ini";

class TVeltraneSettingClass : public TComponent {
public:
    // Starts with the defaults, then loads SettingFileName, or writes the defaults there
    // when the file does not exist.
    explicit TVeltraneSettingClass(TComponent* AOwner);
    // Frees the definitions in list order.
    ~TVeltraneSettingClass() override;

    std::string SettingFileName;  // ApplicationDirectory + "set.ini"
    bool IsRegisterToRightPopupMenu = true;
    bool IsAutoRunAtStartup = true;
    std::string GUILanguage = "English";
    // How often, in seconds, the folders of entries that delete what they handle are swept
    // for files no change brought; 0: never.
    static constexpr unsigned DefaultSweepSeconds = 60;
    unsigned SweepSeconds = DefaultSweepSeconds;
    // How soon changes go on from the watchers and the worker (see TDeliveryPace); the
    // one-second pace unless asked otherwise.
    TDeliveryPace DeliveryPace = TDeliveryPace::dpSecond;
    // How many changes are handled side by side, and the most programs running at once;
    // 0: one change at a time, with a program left to run on its own unless its entry
    // deletes (so any number may run). At most MaxProgramSlots: each slot is a thread.
    static constexpr unsigned MaxProgramSlots = 64;
    unsigned ProgramSlots = 0;
    // Windows: whether each program gets a console of its own (as the service always did)
    // or none; read on Linux too, where it changes nothing.
    TProgramConsole ProgramConsole = TProgramConsole::pcNew;
    // What was wrong with the service-wide values read (each then at its default).
    std::vector<std::string> ServerValueWarnings;
    // The definitions, owned here alone: none is a component child of the holder.
    std::vector<std::unique_ptr<TVeltraneClass>> WatcherList;

    // Replaces GUILanguage and the definitions with those of FileName. ErrorText is empty
    // on success; otherwise it says what is wrong and where, and the definitions read
    // before the fault stay loaded.
    void LoadSetting(const std::string& FileName, std::string& ErrorText);
    // Writes the holder to FileName (SettingFileName when empty). ErrorText is empty on success.
    void SaveSetting(const std::string& FileName, std::string& ErrorText);

    // The error text of the load (or default save) made by the constructor; empty when it
    // went well. The service start reports it, so a broken file is not met with silence.
    const std::string& StartupErrorText() const;

private:
    // Reads the service-wide values beyond the definitions, each at its default when
    // missing or bad (ServerValueWarnings says which).
    void ReadServerValues(TXmlDocument& Document);

    void ClearWatcherList();
    std::string FStartupErrorText;
};
