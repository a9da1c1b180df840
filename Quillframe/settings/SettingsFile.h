#pragma once
// The text of settings.json, apart from where it is stored: what it says and how it is
// written. Pure functions, so that any bytes can be fed to them.

#include <iosfwd>
#include <string>

namespace settings {

struct SettingsFlags {
    bool showEpic = true;
    bool showSteam = true;
    bool showPSN = true;
    bool showXbox = true;
    bool showSwitch = true;
};

// Reads one JSON value from `text` (anything after it is ignored) and takes the five
// flags from it. Raises the JSON library's error for text that is not JSON, a document
// that is not an object, a missing key or a value that is not a boolean: a broken file
// ends the load rather than being half-believed.
SettingsFlags ParseSettings(std::istream& text);

// The file's text: the five keys in key order, indented by four spaces.
std::string WriteSettings(const SettingsFlags& flags);

}  // namespace settings
