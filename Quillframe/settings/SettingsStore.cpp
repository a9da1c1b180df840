// settings.json: the five platform flags, read at load and rewritten after every change.

#include <fstream>

#include "Files.h"
#include "Quillframe.h"
#include "settings/SettingsFile.h"

void Quillframe::LoadSettings() {
    if (!PathExists(settingsPath))
        return;  // first run: the defaults stand, and nothing is written until a change
    std::ifstream file(settingsPath);
    if (!file.is_open())
        return;
    const settings::SettingsFlags flags = settings::ParseSettings(file);
    showEpic = flags.showEpic;
    showSteam = flags.showSteam;
    showPSN = flags.showPSN;
    showXbox = flags.showXbox;
    showSwitch = flags.showSwitch;
}

void Quillframe::SaveSettings() {
    const settings::SettingsFlags flags{showEpic.load(), showSteam.load(), showPSN.load(), showXbox.load(),
                                        showSwitch.load()};
    // A file that cannot be written is not reported: the flags in memory keep the choice.
    ReplaceTextFile(settingsPath, settings::WriteSettings(flags));
}
