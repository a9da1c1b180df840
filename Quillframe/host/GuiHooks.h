#pragma once
// What a host of ours and a module share about Dear ImGui.
//
// The module draws into the host's ImGuiContext with its own copy of Dear ImGui, so both
// copies must agree on every structure they touch. The host says which build it runs by
// exporting the C function "QuillframeHostGuiBuild" (kGuiBuildSymbol), found the way the
// backend is; the module compares that with its own build before it draws anything.
//
// Our Dear ImGui builds are compiled with IMGUI_ENABLE_TEST_ENGINE. That define adds
// calls only; the context keeps its layout (TestEngineHookItems and TestEngine exist in
// every build), so a host built without it is unaffected. A host that wants to know what
// the module drew places a GuiHooks table in ImGuiContext::TestEngine and sets
// TestEngineHookItems; the module's copy of Dear ImGui then reports each item through it.
// With TestEngine null the hooks do nothing.
//
// Threads: everything here runs on the host's GUI thread, inside the frame that drew the
// item. Pointers handed to a hook are valid only during that call.

#include <cstddef>
#include <cstdint>

struct ImGuiContext;

namespace host {

// A Dear ImGui build: its version and the sizes of the structures a module reads and
// writes in the host's context. Plain data, the same on both sides of the boundary.
struct GuiBuild {
    std::uint32_t versionNum = 0;  // IMGUI_VERSION_NUM
    char version[16] = {};         // IMGUI_VERSION, zero-terminated
    std::uint32_t contextSize = 0;
    std::uint32_t ioSize = 0;
    std::uint32_t styleSize = 0;
    std::uint32_t vec2Size = 0;
    std::uint32_t vec4Size = 0;
    std::uint32_t drawVertSize = 0;
    std::uint32_t drawIdxSize = 0;
    std::uint32_t wcharSize = 0;
    std::uint32_t textureIdSize = 0;
};

// The build this binary was compiled with. Any thread.
GuiBuild ThisGuiBuild();
bool SameGuiBuild(const GuiBuild& a, const GuiBuild& b);

// The host's answer, or null when the process that loaded us exports none. Host GUI
// thread. The pointer stays valid for as long as the host process runs.
const GuiBuild* FindHostGuiBuild();

using GuiBuildEntry = const GuiBuild* (*)();
inline constexpr const char* kGuiBuildSymbol = "QuillframeHostGuiBuild";

// The host's item hooks. Every pointer may be null. `user` is handed back unchanged.
struct GuiHooks {
    std::uint32_t size = sizeof(GuiHooks);  // as the host built it; newer fields follow
    void* user = nullptr;
    // Every item with an id that is submitted, visible or clipped; rect is min x, min y,
    // max x, max y in screen pixels.
    void (*itemAdd)(void* user, ImGuiContext* context, const float rect[4], std::uint32_t id) = nullptr;
    // Widgets that have a label, right after they ran: the context's LastItemData
    // describes the item; statusFlags adds the checkable and checked bits.
    void (*itemInfo)(void* user, ImGuiContext* context, std::uint32_t id, const char* label, int statusFlags) = nullptr;
    void (*log)(void* user, ImGuiContext* context, const char* line) = nullptr;
    // A label for an id, for Dear ImGui's own debug tools; null when unknown.
    const char* (*findItemDebugLabel)(void* user, ImGuiContext* context, std::uint32_t id) = nullptr;
};

}  // namespace host
