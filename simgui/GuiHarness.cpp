#include "GuiHarness.h"

#include <mutex>
#include <utility>

#include <imgui_internal.h>

#include "host/Backend.h"  // QUILLFRAME_HOST_EXPORT

namespace simgui {
namespace {

constexpr float kFrameSeconds = 1.0f / 60.0f;
constexpr std::uintptr_t kFontTexture = 1;  // any nonzero tag: there is no GPU texture

// The build reported to modules. Guarded by reportMutex: a module may ask from any
// thread, although ours ask on the GUI thread.
std::mutex reportMutex;
std::optional<host::GuiBuild> reportedBuild = host::ThisGuiBuild();
host::GuiBuild reportAnswer;  // what the export last handed out; stays valid

GuiHarness* HarnessOf(void* user) { return static_cast<GuiHarness*>(user); }

}  // namespace

GuiHarness::GuiHarness(ImVec2 displaySize) : displaySize_(displaySize) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini left in the working folder
    io.LogFilename = nullptr;
    io.DisplaySize = displaySize_;
    io.DeltaTime = kFrameSeconds;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(FontTextureId());

    hooks_.user = this;
    hooks_.itemAdd = &GuiHarness::OnItemAdd;
    hooks_.itemInfo = &GuiHarness::OnItemInfo;
    hooks_.findItemDebugLabel = &GuiHarness::OnFindLabel;
    context_->TestEngine = &hooks_;
    context_->TestEngineHookItems = true;
    ImGui::SetCurrentContext(previous);
}

GuiHarness::~GuiHarness() {
    context_->TestEngine = nullptr;
    context_->TestEngineHookItems = false;
    ImGui::DestroyContext(context_);  // clears the current context if it was this one
}

void GuiHarness::SetDraw(std::function<void()> draw) { draw_ = std::move(draw); }

void GuiHarness::PanelWindow(const char* title, const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(displaySize_);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove;
    if (ImGui::Begin(title, nullptr, flags)) {
        if (captureText_)
            ImGui::LogToBuffer();  // End() stops the log, so it is read before
        body();
        if (captureText_) {
            ImGui::SetCurrentContext(context_);
            drawingText_ += context_->LogBuffer.c_str();
            ImGui::LogFinish();
        }
    }
    ImGui::End();
}

void GuiHarness::RunFrame() {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = displaySize_;
    io.DeltaTime = kFrameSeconds;
    io.MousePos = mouse_;
    io.MouseDown[0] = mouseDown_;
    drawing_.clear();
    drawingRects_.clear();
    drawingText_.clear();

    ImGui::NewFrame();
    if (draw_)
        draw_();
    // The draw callback may have attached another copy of Dear ImGui to this context;
    // ours must be current again to finish the frame.
    ImGui::SetCurrentContext(context_);
    ImGui::Render();
    ++frames_;

    items_ = std::move(drawing_);
    rects_ = std::move(drawingRects_);
    text_ = std::move(drawingText_);
    drawing_.clear();
    drawingRects_.clear();
}

void GuiHarness::RunFrames(int count) {
    for (int i = 0; i < count; ++i)
        RunFrame();
}

std::optional<Item> GuiHarness::FindItem(const std::string& label) const {
    for (const Item& item : items_) {
        if (item.label == label)
            return item;
    }
    return std::nullopt;
}

ImDrawData* GuiHarness::DrawData() const {
    ImGuiViewportP* viewport = context_->Viewports.empty() ? nullptr : context_->Viewports[0];
    return viewport != nullptr && viewport->DrawDataP.Valid ? &viewport->DrawDataP : nullptr;
}

void GuiHarness::SetMouse(ImVec2 position, bool leftDown) {
    mouse_ = position;
    mouseDown_ = leftDown;
}

bool GuiHarness::ClickAt(ImVec2 position) {
    SetMouse(position, false);
    RunFrame();  // hover
    SetMouse(position, true);
    RunFrame();  // press
    SetMouse(position, false);
    RunFrame();  // release: buttons and checkboxes act here
    return true;
}

bool GuiHarness::Click(const std::string& label) {
    const std::optional<Item> item = FindItem(label);
    if (!item)
        return false;
    return ClickAt(ImVec2((item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f));
}

bool GuiHarness::ClickWindowClose(const std::string& windowName) {
    ImGui::SetCurrentContext(context_);
    const ImGuiWindow* window = ImGui::FindWindowByName(windowName.c_str());
    if (window == nullptr)
        return false;
    // The id Dear ImGui gives the title bar's close button.
    const ImGuiID closeId = ImHashStr("#CLOSE", 0, window->ID);
    const auto found = rects_.find(closeId);
    if (found == rects_.end())
        return false;
    const Rect& rect = found->second;
    return ClickAt(ImVec2((rect.min.x + rect.max.x) * 0.5f, (rect.min.y + rect.max.y) * 0.5f));
}

const unsigned char* GuiHarness::FontPixels(int* width, int* height) const {
    unsigned char* pixels = nullptr;
    context_->IO.Fonts->GetTexDataAsRGBA32(&pixels, width, height);
    return pixels;
}

ImTextureID GuiHarness::FontTextureId() { return reinterpret_cast<ImTextureID>(kFontTexture); }

void GuiHarness::OnItemAdd(void* user, ImGuiContext*, const float rect[4], std::uint32_t id) {
    HarnessOf(user)->drawingRects_[id] = Rect{ImVec2(rect[0], rect[1]), ImVec2(rect[2], rect[3])};
}

void GuiHarness::OnItemInfo(void* user, ImGuiContext* context, std::uint32_t id, const char* label, int statusFlags) {
    if ((statusFlags & ImGuiItemStatusFlags_Openable) != 0 || label == nullptr)
        return;  // tree nodes, menus and headers are not what we record
    const ImGuiLastItemData& last = context->LastItemData;
    Item item;
    item.type = (statusFlags & ImGuiItemStatusFlags_Checkable) != 0 ? "checkbox" : "button";
    item.label = label;
    item.enabled = (last.InFlags & ImGuiItemFlags_Disabled) == 0;
    item.checked = (statusFlags & ImGuiItemStatusFlags_Checked) != 0;
    item.alpha = context->Style.Alpha;
    item.id = id;
    item.min = last.Rect.Min;
    item.max = last.Rect.Max;
    HarnessOf(user)->drawing_.push_back(std::move(item));
}

const char* GuiHarness::OnFindLabel(void* user, ImGuiContext*, std::uint32_t id) {
    for (const Item& item : HarnessOf(user)->items_) {
        if (item.id == id)
            return item.label.c_str();
    }
    return nullptr;
}

void SetReportedGuiBuild(std::optional<host::GuiBuild> build) {
    std::lock_guard<std::mutex> lock(reportMutex);
    reportedBuild = build;
}

void ResetReportedGuiBuild() { SetReportedGuiBuild(host::ThisGuiBuild()); }

}  // namespace simgui

// The process's answer to a module that asks which Dear ImGui build its host runs.
QUILLFRAME_HOST_EXPORT const host::GuiBuild* QuillframeHostGuiBuild() {
    std::lock_guard<std::mutex> lock(simgui::reportMutex);
    if (!simgui::reportedBuild)
        return nullptr;
    simgui::reportAnswer = *simgui::reportedBuild;
    return &simgui::reportAnswer;
}
