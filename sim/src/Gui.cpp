#include "Gui.h"

#include <algorithm>

#include <imgui_internal.h>

#include "GuiRaster.h"
#include "Picture.h"

namespace sim {
namespace {

ImVec2 Centre(const ImVec2& min, const ImVec2& max) { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }

}  // namespace

GuiSession::GuiSession(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      harness_(std::make_unique<simgui::GuiHarness>(ImVec2(static_cast<float>(width_), static_cast<float>(height_)))) {}

GuiSession::~GuiSession() = default;

void GuiSession::Frame(const Draw& draw, const FrameDone& done) {
    harness_->SetDraw(draw);
    harness_->RunFrame();
    harness_->SetDraw(nullptr);
    if (done)
        done();
}

void GuiSession::PanelWindow(const std::string& title, const std::function<void()>& body) {
    harness_->PanelWindow(title.c_str(), body);
}

bool GuiSession::ClickAt(float x, float y, const Draw& draw, const FrameDone& done,
                         std::optional<std::uint32_t> expectHover) {
    harness_->SetMouse(ImVec2(x, y), false);
    Frame(draw, done);  // hover
    if (expectHover && harness_->Context()->HoveredId != *expectHover) {
        harness_->SetMouse(ImVec2(-1.0f, -1.0f), false);
        return false;
    }
    harness_->SetMouse(ImVec2(x, y), true);
    Frame(draw, done);  // press
    harness_->SetMouse(ImVec2(x, y), false);
    Frame(draw, done);  // release: buttons and checkboxes act here
    // Away again, so that the next frame does not show a hovered item by accident.
    harness_->SetMouse(ImVec2(-1.0f, -1.0f), false);
    return true;
}

bool GuiSession::ClickItem(const std::string& label, const Draw& draw, const FrameDone& done) {
    const std::optional<simgui::Item> item = harness_->FindItem(label);
    if (!item)
        return false;
    const ImVec2 centre = Centre(item->min, item->max);
    return ClickAt(centre.x, centre.y, draw, done, std::nullopt);
}

bool GuiSession::ClickClose(const std::string& windowName, const Draw& draw, const FrameDone& done) {
    ImGuiContext* context = harness_->Context();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    const ImGuiWindow* window = ImGui::FindWindowByName(windowName.c_str());
    ImGui::SetCurrentContext(previous);
    if (window == nullptr || !window->WasActive)
        return false;
    // Where Dear ImGui 1.86 puts the close control: the title bar's right end, one frame
    // padding in, a square of the font size plus padding. The hover frame then checks
    // that the control really is under the mouse before the press.
    const ImGuiStyle& style = context->Style;
    const ImRect titleBar = window->TitleBarRect();
    const float side = context->FontSize;
    const ImVec2 min(titleBar.Max.x - 2.0f * style.FramePadding.x - side, titleBar.Min.y);
    const ImVec2 max(min.x + side + 2.0f * style.FramePadding.x, min.y + side + 2.0f * style.FramePadding.y);
    const ImVec2 centre = Centre(min, max);
    const std::uint32_t closeId = ImHashStr("#CLOSE", 0, window->ID);
    return ClickAt(centre.x, centre.y, draw, done, closeId);
}

void GuiSession::RenderInto(Picture& picture) const {
    const ImDrawData* data = harness_->DrawData();
    if (data == nullptr)
        return;
    GuiTexture font;
    font.rgba = harness_->FontPixels(&font.width, &font.height);
    font.id = simgui::GuiHarness::FontTextureId();
    RasteriseDrawData(*data, font, picture);
}

}  // namespace sim
