#pragma once
// Every line the plugin writes goes to the host console through moduleConsole.

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

class CVarManagerWrapper;

// Set by load to a copy of the host console; read from any thread.
std::shared_ptr<CVarManagerWrapper> GetModuleConsole();
void SetModuleConsole(std::shared_ptr<CVarManagerWrapper> console);

// Writes one finished line; does nothing before load has published the console.
void LogLine(const std::string& line) noexcept;

template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        LogLine(fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
        // Formatting only fails on allocation; a lost log line must not take the game down.
    }
}
