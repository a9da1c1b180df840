#pragma once
// The host's GUI as the simulator plays it: a headless Dear ImGui context (simgui's
// harness) sized like the simulated screen, into which the plugin draws its settings
// panel and its window. Clicks are played one frame at a time (hover, press, release)
// so that every frame can be traced and pictured.
//
// Threads: driver thread only; it plays the host's GUI thread as well as the game thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GuiHarness.h"

namespace sim {

class Picture;

class GuiSession {
public:
    using Draw = std::function<void()>;
    // After every frame: the frame's items are Items(), its picture RenderInto().
    using FrameDone = std::function<void()>;

    // A context `width` x `height` pixels; sizes below 1 count as 1.
    GuiSession(int width, int height);
    ~GuiSession();
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uintptr_t ContextAddress() const { return harness_->ContextAddress(); }

    void Frame(const Draw& draw, const FrameDone& done);
    // Inside a Draw: a host window filling the screen, as the host frames a settings page.
    void PanelWindow(const std::string& title, const std::function<void()>& body);
    // Hover, press and release on the item with `label` from the last frame. False, with
    // no frame run, when the last frame drew no such item.
    bool ClickItem(const std::string& label, const Draw& draw, const FrameDone& done);
    // The same on the title-bar close control of the window named `windowName`. False
    // when the last frame drew no such window or no close control was under the mouse.
    bool ClickClose(const std::string& windowName, const Draw& draw, const FrameDone& done);

    const std::vector<simgui::Item>& Items() const { return harness_->Items(); }
    // Rasterises the last frame over what `picture` holds.
    void RenderInto(Picture& picture) const;

private:
    bool ClickAt(float x, float y, const Draw& draw, const FrameDone& done, std::optional<std::uint32_t> expectHover);

    int width_;
    int height_;
    std::unique_ptr<simgui::GuiHarness> harness_;
};

}  // namespace sim
