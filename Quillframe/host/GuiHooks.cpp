// Part of every Dear ImGui build of ours (see third_party/CMakeLists.txt): the build's
// identity, the host's answer, and the test-engine hooks forwarded to the host's table.

#include "host/GuiHooks.h"

#include <cstdarg>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

GuiBuild ThisGuiBuild() {
    GuiBuild build;
    build.versionNum = IMGUI_VERSION_NUM;
    // sizeof on the literal counts its terminating zero, so the copy keeps version terminated and
    // the remaining bytes stay zero from the initializer.
    static_assert(sizeof(IMGUI_VERSION) <= sizeof(build.version), "version text too long");
    std::memcpy(build.version, IMGUI_VERSION, sizeof(IMGUI_VERSION));
    build.contextSize = sizeof(ImGuiContext);
    build.ioSize = sizeof(ImGuiIO);
    build.styleSize = sizeof(ImGuiStyle);
    build.vec2Size = sizeof(ImVec2);
    build.vec4Size = sizeof(ImVec4);
    build.drawVertSize = sizeof(ImDrawVert);
    build.drawIdxSize = sizeof(ImDrawIdx);
    build.wcharSize = sizeof(ImWchar);
    build.textureIdSize = sizeof(ImTextureID);
    return build;
}

bool SameGuiBuild(const GuiBuild& a, const GuiBuild& b) {
    // Every field must match, so a size change in any listed structure marks the builds as
    // different. strncmp stops at 16 bytes even when a text lacks its terminator.
    return a.versionNum == b.versionNum && std::strncmp(a.version, b.version, sizeof(a.version)) == 0 &&
           a.contextSize == b.contextSize && a.ioSize == b.ioSize && a.styleSize == b.styleSize &&
           a.vec2Size == b.vec2Size && a.vec4Size == b.vec4Size && a.drawVertSize == b.drawVertSize &&
           a.drawIdxSize == b.drawIdxSize && a.wcharSize == b.wcharSize && a.textureIdSize == b.textureIdSize;
}

const GuiBuild* FindHostGuiBuild() {
#if defined(_WIN32)
    FARPROC entry = GetProcAddress(GetModuleHandleW(nullptr), kGuiBuildSymbol);
#else
    void* entry = dlsym(RTLD_DEFAULT, kGuiBuildSymbol);
#endif
    // Returns null when the executable exports no such symbol. The lookup is repeated on every
    // call.
    if (entry == nullptr)
        return nullptr;
    return reinterpret_cast<GuiBuildEntry>(reinterpret_cast<void*>(entry))();
}

}  // namespace host

namespace {

// The table the host placed in the context, or null. A field the host's older table
// lacks reads as absent.
template <typename Field>
Field HookField(ImGuiContext* context, Field host::GuiHooks::*field, std::size_t offset) {
    const auto* hooks = context != nullptr ? static_cast<const host::GuiHooks*>(context->TestEngine) : nullptr;
    // A field counts only if the host's table covers all of it. On a 64-bit build the fields sit
    // at 0, 8, 16, 24, 32 and 40, so a table of size 24 hides itemInfo, log and
    // findItemDebugLabel.
    if (hooks == nullptr || hooks->size < offset + sizeof(Field))
        return nullptr;
    return hooks->*field;
}

// Passes offsetof alongside the member pointer, because the size check needs the byte offset and a
// member pointer does not give it.
#define QUILLFRAME_HOOK(context, name) HookField(context, &host::GuiHooks::name, offsetof(host::GuiHooks, name))

// No null check here: callers use this only after a hook was found, which requires TestEngine to
// be set.
void* HookUser(ImGuiContext* context) { return static_cast<const host::GuiHooks*>(context->TestEngine)->user; }

}  // namespace

// Dear ImGui calls these only while the context's TestEngineHookItems is set.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id) {
    if (auto hook = QUILLFRAME_HOOK(ctx, itemAdd)) {
        // Hands the bounds over as plain floats, so the host needs no ImRect.
        const float rect[4] = {bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y};
        hook(HookUser(ctx), ctx, rect, id);
    }
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (auto hook = QUILLFRAME_HOOK(ctx, itemInfo))
        hook(HookUser(ctx), ctx, id, label, flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext* ctx, const char* fmt, ...) {
    auto hook = QUILLFRAME_HOOK(ctx, log);
    if (hook == nullptr)
        return;
    // ImFormatStringV truncates longer messages to fit this buffer, terminator included.
    char line[1024];
    va_list args;
    va_start(args, fmt);
    ImFormatStringV(line, sizeof(line), fmt, args);
    va_end(args);
    hook(HookUser(ctx), ctx, line);
}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext* ctx, ImGuiID id) {
    if (auto hook = QUILLFRAME_HOOK(ctx, findItemDebugLabel))
        return hook(HookUser(ctx), ctx, id);
    // Without a hook, no label is reported.
    return nullptr;
}
