#include "platform/Module.h"

#include <dlfcn.h>

#include <system_error>

namespace sim::platform {

ModuleHandle OpenModule(const std::filesystem::path& path, std::string& error) {
    // RTLD_LOCAL: the module's symbols stay its own, as they do in a Windows DLL.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
    return module;
}

void* FindSymbol(ModuleHandle module, const char* name) { return dlsym(module, name); }

void CloseModule(ModuleHandle module) {
    if (module != nullptr)
        dlclose(module);
}

std::filesystem::path ExecutablePath() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
}

}  // namespace sim::platform
