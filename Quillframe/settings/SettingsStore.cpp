// settings.json: the five platform flags, read at load and rewritten after every change.

#include <fstream>

#include <nlohmann/json.hpp>

#include "Files.h"
#include "Quillframe.h"

using json = nlohmann::json;

namespace {

struct SettingsFlags {
    bool showEpic = true;
    bool showSteam = true;
    bool showPSN = true;
    bool showXbox = true;
    bool showSwitch = true;
};

// Raises the JSON library's error for a document that is not an object, a missing key
// or a value that is not a boolean.
SettingsFlags ReadFlags(const json& document) {
    SettingsFlags flags;
    flags.showEpic = document.at("showEpic").get<bool>();
    flags.showSteam = document.at("showSteam").get<bool>();
    flags.showPSN = document.at("showPSN").get<bool>();
    flags.showXbox = document.at("showXbox").get<bool>();
    flags.showSwitch = document.at("showSwitch").get<bool>();
    return flags;
}

}  // namespace

void Quillframe::LoadSettings() {
    if (!PathExists(settingsPath))
        return;  // first run: the defaults stand, and nothing is written until a change
    std::ifstream file(settingsPath);
    if (!file.is_open())
        return;
    json document;
    file >> document;  // one value; anything after it is ignored
    const SettingsFlags flags = ReadFlags(document);
    showEpic = flags.showEpic;
    showSteam = flags.showSteam;
    showPSN = flags.showPSN;
    showXbox = flags.showXbox;
    showSwitch = flags.showSwitch;
}

void Quillframe::SaveSettings() {
    json document;
    document["showEpic"] = showEpic.load();
    document["showSteam"] = showSteam.load();
    document["showPSN"] = showPSN.load();
    document["showXbox"] = showXbox.load();
    document["showSwitch"] = showSwitch.load();
    // A file that cannot be written is not reported: the flags in memory keep the choice.
    ReplaceTextFile(settingsPath, document.dump(4));
}
