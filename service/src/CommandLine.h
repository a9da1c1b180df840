#pragma once
// quillframe-service's command line and environment, read into a ServiceConfig.

#include "Service.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillframe::service {

struct CommandLine {
    ServiceConfig config; // tls.kind is InMemory for a throwaway certificate, made by main
    std::string host = "127.0.0.1";
    int port = 8443;
    std::string store = "sqlite:quillframe.sqlite3";
    std::string caFile; // throwaway certificate only: where its authority is written
    bool showHelp = false;
};

using Environment = std::function<const char*(const char* name)>;

// arguments excludes the program name. nullopt with a reason in error on a mistake.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, const Environment& environment,
    std::string& error);

std::string UsageText();

} // namespace quillframe::service
