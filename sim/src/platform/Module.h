#pragma once
// Opening a plugin module the way the game host does: LoadLibraryW on Windows, dlopen
// elsewhere. The rest of the simulator only sees these functions.

#include <filesystem>
#include <string>

namespace sim::platform {

using ModuleHandle = void*;  // HMODULE on Windows; null means "not open"

// Null on failure, with the system's reason in `error`.
ModuleHandle OpenModule(const std::filesystem::path& path, std::string& error);
// The address of an exported symbol, or null.
void* FindSymbol(ModuleHandle module, const char* name);
void CloseModule(ModuleHandle module);

// The running executable's own file, or empty when the system will not say.
std::filesystem::path ExecutablePath();

}  // namespace sim::platform
