#pragma once
// A headless Dear ImGui host: a real context with a built font atlas, frames run without
// a GPU, mouse input fed by hand, and a record of what a frame drew.
//
//   simgui::GuiHarness gui;
//   plugin->AttachGuiContext(gui.ContextAddress());
//   gui.SetDraw([&] { gui.PanelWindow("Settings", [&] { plugin->DrawSettingsPanel(); }); });
//   gui.RunFrame();
//   gui.Click("Steam");  // three frames: hover, press, release
//
// Items are found through Dear ImGui's test-engine hooks (host/GuiHooks.h), so a module
// with its own copy of Dear ImGui reports its items here too: the harness only needs the
// context, which such a module gets through AttachGuiContext.
//
// Threads: a GuiHarness belongs to the thread that made it, which plays the host's GUI
// thread; the draw callback runs on it. One harness per thread at a time: while a frame
// runs, the harness's context is the current one of this Dear ImGui copy.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "host/GuiHooks.h"

namespace simgui {

// A button or checkbox as one frame drew it.
struct Item {
    std::string type;      // "checkbox" for checkable widgets, "button" for any other labelled one
    std::string label;     // as handed to the widget, "##" part included
    bool enabled = true;   // false inside a disabled section
    bool checked = false;  // checkboxes: the value shown in that frame
    float alpha = 1.0f;    // the style alpha it was drawn with
    std::uint32_t id = 0;
    ImVec2 min;  // screen rectangle
    ImVec2 max;
};

class GuiHarness {
public:
    explicit GuiHarness(ImVec2 displaySize = ImVec2(1280.0f, 1024.0f));
    ~GuiHarness();
    GuiHarness(const GuiHarness&) = delete;
    GuiHarness& operator=(const GuiHarness&) = delete;

    ImGuiContext* Context() const { return context_; }
    std::uintptr_t ContextAddress() const { return reinterpret_cast<std::uintptr_t>(context_); }
    ImVec2 DisplaySize() const { return displaySize_; }

    // What each frame draws, between NewFrame and Render.
    void SetDraw(std::function<void()> draw);
    // Inside a draw callback: a window filling the display, as a host frames a settings
    // panel, so that nothing in the panel is clipped.
    void PanelWindow(const char* title, const std::function<void()>& body);
    // Makes PanelWindow keep the text its body renders (see Text()). Off by default:
    // while Dear ImGui logs text it clips nothing, which changes what a frame draws.
    void CaptureText(bool on) { captureText_ = on; }

    void RunFrame();
    void RunFrames(int count);
    std::uint64_t FrameCount() const { return frames_; }

    // ---- The last frame ---------------------------------------------------------------
    const std::vector<Item>& Items() const { return items_; }  // in drawing order
    std::optional<Item> FindItem(const std::string& label) const;  // the first with that label
    // With CaptureText on, the text the last frame's PanelWindow body rendered, through
    // Dear ImGui's text log: one line per row, separators as dashes, checkboxes as "[x]"
    // or "[ ]". Empty texts leave no trace.
    const std::string& Text() const { return text_; }
    // Valid until the next frame; null before the first.
    ImDrawData* DrawData() const;

    // ---- Input ----------------------------------------------------------------------------
    void SetMouse(ImVec2 position, bool leftDown);
    // Moves onto the item the last frame drew with this label, presses and releases the
    // left button, one frame each. A disabled item gets the click too. False, with no
    // frame run, when the last frame drew no such item.
    bool Click(const std::string& label);
    // The same on the close control in the title bar of the window named `windowName`.
    bool ClickWindowClose(const std::string& windowName);

    // The font atlas as RGBA pixels, for a renderer of DrawData(); its texture id is
    // FontTextureId().
    const unsigned char* FontPixels(int* width, int* height) const;
    static ImTextureID FontTextureId();

private:
    struct Rect {
        ImVec2 min;
        ImVec2 max;
    };
    static void OnItemAdd(void* user, ImGuiContext* context, const float rect[4], std::uint32_t id);
    static void OnItemInfo(void* user, ImGuiContext* context, std::uint32_t id, const char* label, int statusFlags);
    static const char* OnFindLabel(void* user, ImGuiContext* context, std::uint32_t id);
    bool ClickAt(ImVec2 position);

    ImVec2 displaySize_;
    ImGuiContext* context_ = nullptr;
    host::GuiHooks hooks_;
    std::function<void()> draw_;
    ImVec2 mouse_{-1.0f, -1.0f};
    bool mouseDown_ = false;
    bool captureText_ = false;
    std::uint64_t frames_ = 0;

    // Filled while a frame runs, published when it ends.
    std::vector<Item> drawing_;
    std::unordered_map<std::uint32_t, Rect> drawingRects_;
    std::vector<Item> items_;
    std::unordered_map<std::uint32_t, Rect> rects_;
    std::string drawingText_;
    std::string text_;
};

// What this process tells a module about its Dear ImGui build, through the exported
// QuillframeHostGuiBuild: the harness's own build unless a test says otherwise; nullopt
// makes it report none. Host GUI thread.
void SetReportedGuiBuild(std::optional<host::GuiBuild> build);
void ResetReportedGuiBuild();

}  // namespace simgui
