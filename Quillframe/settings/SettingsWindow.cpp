// The GUI slots: the settings panel and the plugin's own window, drawn into the host's
// Dear ImGui context.

#include <imgui.h>

#include "Quillframe.h"

// Host GUI thread.
void Quillframe::AttachGuiContext(std::uintptr_t context) {
    ImGui::SetCurrentContext(reinterpret_cast<ImGuiContext*>(context));
}

bool Quillframe::WantsInputBlocked() {
    if (ImGui::GetCurrentContext() == nullptr)
        return false;
    const ImGuiIO& io = ImGui::GetIO();
    return io.WantCaptureMouse || io.WantCaptureKeyboard;
}

void Quillframe::DrawSettingsPanel() {}

void Quillframe::DrawWindow() {}
