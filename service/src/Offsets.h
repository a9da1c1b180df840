#pragma once
// The scoreboard layout document served at /offsets.

#include <optional>
#include <string>

namespace quillframe::service {

// The plugin's own fallback values, serialised: what /offsets serves without a file.
std::string DefaultOffsetsJson();

// Reads a JSON object holding any of the fourteen layout keys as numbers; missing keys
// keep the fallback value. An unknown key or a non-number is an error (a typo in a key
// name would otherwise go unnoticed until the scoreboard looked wrong).
std::optional<std::string> LoadOffsetsJson(const std::string& path, std::string& error);

} // namespace quillframe::service
