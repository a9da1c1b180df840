/*
 * Turns quillframe-host's arguments into Options. The first argument must be "run" and the second
 * the scenario; after that come flag and value pairs. On any error the result holds one line of
 * text ending in the usage string, and options stays empty. On success error stays empty.
 */
#include "CommandLine.h"

#include <string_view>

namespace sim {

const char* Usage() {
    return "usage: quillframe-host run SCENARIO.json [--plugin MODULE] [--data DIR] [--trace FILE] [--png DIR]";
}

ParsedCommandLine ParseCommandLine(int argc, const char* const argv[]) {
    ParsedCommandLine parsed;
    // Fewer than three arguments means there is no scenario, so it is rejected together with a
    // wrong verb: for example, "quillframe-host run" alone gets only the usage line.
    if (argc < 3 || std::string_view(argv[1]) != "run") {
        parsed.error = Usage();
        return parsed;
    }
    Options options;
    options.scenario = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Points at the optional the flag fills. A repeated flag overwrites its earlier value, so
        // the last value wins.
        std::optional<std::filesystem::path>* target = nullptr;
        if (option == "--plugin")
            target = &options.plugin;
        else if (option == "--data")
            target = &options.data;
        else if (option == "--trace")
            target = &options.trace;
        else if (option == "--png")
            target = &options.png;
        if (target == nullptr) {
            parsed.error = "unknown option " + std::string(option) + "; " + Usage();
            return parsed;
        }
        // A flag at the end, or one followed by an empty argument, is an error. For example, "run
        // s.json --png" gives "--png needs a value; usage: ...". The ++i below consumes the value
        // so it is not read as a flag.
        if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
            parsed.error = std::string(option) + " needs a value; " + Usage();
            return parsed;
        }
        *target = std::filesystem::path(argv[++i]);
    }
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace sim
