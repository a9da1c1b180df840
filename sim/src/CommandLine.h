#pragma once
// quillframe-host's command line.

#include <filesystem>
#include <optional>
#include <string>

namespace sim {

struct Options {
    std::filesystem::path scenario;
    std::optional<std::filesystem::path> plugin;  // default: the module beside the executable
    std::optional<std::filesystem::path> data;    // default: a temporary .../bakkesmod/data
    std::optional<std::filesystem::path> trace;   // default: standard output
    std::optional<std::filesystem::path> png;     // default: no pictures
};

struct ParsedCommandLine {
    std::optional<Options> options;
    std::string error;  // one line when options is empty
};

ParsedCommandLine ParseCommandLine(int argc, const char* const argv[]);
const char* Usage();

}  // namespace sim
