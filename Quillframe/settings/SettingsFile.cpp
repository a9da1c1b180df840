/*
 * Converts the five platform flags between JSON text and a struct. Parsing demands each key as a
 * boolean, and writing always emits all five.
 */
#include "settings/SettingsFile.h"

#include <istream>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace settings {

SettingsFlags ParseSettings(std::istream& text) {
    json document;
    text >> document;  // streamed, so a large file is never held twice
    SettingsFlags flags;
    flags.showEpic = document.at("showEpic").get<bool>();
    flags.showSteam = document.at("showSteam").get<bool>();
    flags.showPSN = document.at("showPSN").get<bool>();
    flags.showXbox = document.at("showXbox").get<bool>();
    flags.showSwitch = document.at("showSwitch").get<bool>();
    return flags;
}

std::string WriteSettings(const SettingsFlags& flags) {
    json document;
    document["showEpic"] = flags.showEpic;
    document["showSteam"] = flags.showSteam;
    document["showPSN"] = flags.showPSN;
    document["showXbox"] = flags.showXbox;
    document["showSwitch"] = flags.showSwitch;
    // nlohmann::json keeps object keys sorted by default, so the text lists them alphabetically
    // rather than in assignment order.
    return document.dump(4);
}

}  // namespace settings
