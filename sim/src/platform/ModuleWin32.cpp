/*
 * Implements the Module.h functions with the Windows loader. OpenModule calls LoadLibraryW and
 * turns a failure into readable text. FindSymbol and CloseModule pass the handle on to
 * GetProcAddress and FreeLibrary. ExecutablePath asks the system for the running executable's file
 * name.
 */
#include "platform/Module.h"

#include <windows.h>

namespace sim::platform {
namespace {

std::string LastErrorText() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : "LoadLibraryW failed";
    if (text != nullptr)
        LocalFree(text);
    // The system's message ends in a line break; trimming it keeps the message on one line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

}  // namespace

ModuleHandle OpenModule(const std::filesystem::path& path, std::string& error) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr)
        error = LastErrorText();
    return reinterpret_cast<ModuleHandle>(module);
}

void* FindSymbol(ModuleHandle module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void CloseModule(ModuleHandle module) {
    if (module != nullptr)
        FreeLibrary(reinterpret_cast<HMODULE>(module));
}

std::filesystem::path ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer size means the name was cut short. For example, with 260
        // slots a 300-character path returns 260, so the buffer grows to 520 and the call is
        // repeated.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);  // cut short: try again with more room
    }
}

}  // namespace sim::platform
