/*
 * Looks up the host's backend factory by symbol name in the running process. The lookup runs once,
 * the factory runs on every GetBackend, and a missing symbol or a null backend aborts the process.
 */
#include "Backend.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {
namespace {

BackendEntry ResolveEntry() {
#if defined(_WIN32)
    // The entry lives in the executable that loaded us.
    FARPROC entry = GetProcAddress(GetModuleHandleW(nullptr), kBackendSymbol);
#else
    void* entry = dlsym(RTLD_DEFAULT, kBackendSymbol);
#endif
    return reinterpret_cast<BackendEntry>(reinterpret_cast<void*>(entry));
}

}  // namespace

Backend& GetBackend() {
    static const BackendEntry entry = ResolveEntry();  // thread-safe static init
    Backend* backend = entry != nullptr ? entry() : nullptr;
    if (backend == nullptr) {
        std::fprintf(stderr, "Quillframe: the host process exports no %s; cannot reach the host\n", kBackendSymbol);
        std::abort();
    }
    return *backend;
}

}  // namespace host
