/*
 * Publishes the console through atomic shared_ptr load and store. A logging thread therefore holds
 * its own reference while load replaces the pointer, and LogLine swallows any exception the
 * console raises.
 */
#include "Log.h"

#include "host/Wrappers.h"

namespace {
std::shared_ptr<CVarManagerWrapper> moduleConsole;  // any thread; accessed with the atomic shared_ptr functions
}

std::shared_ptr<CVarManagerWrapper> GetModuleConsole() { return std::atomic_load(&moduleConsole); }

void SetModuleConsole(std::shared_ptr<CVarManagerWrapper> console) { std::atomic_store(&moduleConsole, std::move(console)); }

void LogLine(const std::string& line) noexcept {
    try {
        if (auto console = GetModuleConsole())
            console->log(line);
    } catch (...) {
    }
}
