/*
 * Builds the /offsets document from a fixed table of fourteen layout keys and their fallback
 * values. Defaults serialises the table in order; LoadOffsetsJson lays a user file over those
 * defaults and rejects the whole file at the first unknown or non-numeric key, reporting the
 * reason through error.
 */
#include "Offsets.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <string_view>

namespace quillframe::service {
namespace {

struct LayoutKey {
    std::string_view name;
    double fallback;
};

// In the order the plugin lists them.
constexpr std::array<LayoutKey, 14> layoutKeys{{
    {"scoreboardLeft", 537.0},
    {"blueBottom", 67.0},
    {"orangeTop", 42.0},
    {"bannerDistance", 57.0},
    {"imageWidth", 150.0},
    {"imageHeight", 100.0},
    {"centerX", 960.0},
    {"centerY", 540.0},
    {"scoreboardHeight", 548.0},
    {"scoreboardWidth", 1033.0},
    {"imbalanceShift", 32.0},
    {"mutatorSize", 478.0},
    {"skipTickShift", 67.0},
    {"yOffcenterOffset", 32.0},
}};

nlohmann::ordered_json Defaults()
{
    // ordered_json keeps insertion order, so the dump lists the keys in the table's order rather
    // than sorted.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& key : layoutKeys) document[std::string(key.name)] = key.fallback;
    return document;
}

bool IsLayoutKey(const std::string& name)
{
    // This is a linear scan over the fourteen entries, which is enough for a file read once.
    for (const auto& key : layoutKeys) {
        if (key.name == name) return true;
    }
    return false;
}

} // namespace

std::string DefaultOffsetsJson()
{
    return Defaults().dump();
}

std::optional<std::string> LoadOffsetsJson(const std::string& path, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = fmt::format("cannot read offsets file {}", path);
        return std::nullopt;
    }
    // With exceptions turned off, a parse error yields a discarded value, which is not an object
    // and so takes the error path below.
    const nlohmann::json given = nlohmann::json::parse(file, nullptr, false);
    if (!given.is_object()) {
        error = fmt::format("{} must hold one JSON object", path);
        return std::nullopt;
    }
    nlohmann::ordered_json document = Defaults();
    for (const auto& [name, value] : given.items()) {
        if (!IsLayoutKey(name)) {
            error = fmt::format("{}: \"{}\" is not a layout key", path, name);
            return std::nullopt;
        }
        if (!value.is_number()) {
            error = fmt::format("{}: \"{}\" must be a number", path, name);
            return std::nullopt;
        }
        // Keys already exist in the defaults, so assigning to them keeps their position. Integers
        // are stored as doubles, so 537 and 537.0 serialise alike.
        document[name] = value.get<double>();
    }
    return document.dump();
}

} // namespace quillframe::service
