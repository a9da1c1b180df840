// settings.json: any bytes are read whole or refused with the JSON library's error, and
// whatever was read is written back to a text that reads the same.

#include <cstddef>
#include <cstdint>
#include <sstream>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "settings/SettingsFile.h"

namespace {

bool SameFlags(const settings::SettingsFlags& a, const settings::SettingsFlags& b) {
    return a.showEpic == b.showEpic && a.showSteam == b.showSteam && a.showPSN == b.showPSN &&
           a.showXbox == b.showXbox && a.showSwitch == b.showSwitch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    settings::SettingsFlags flags;
    try {
        flags = settings::ParseSettings(text);
    } catch (const nlohmann::json::exception&) {
        return 0;  // a refused file: the load ends with this error, by design
    }
    std::istringstream again(settings::WriteSettings(flags));
    FUZZ_CHECK(SameFlags(settings::ParseSettings(again), flags));
    return 0;
}
