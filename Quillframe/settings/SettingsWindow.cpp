// The GUI slots: the settings panel and the plugin's own window, drawn into the host's
// Dear ImGui context.
//
// [SECTION] Context: attaching to the host's context, after checking its build
// [SECTION] Panel pieces
// [SECTION] Settings panel and window
//
// Everything here runs on the host's GUI thread. The module has its own copy of Dear
// ImGui; its current context is the host's once AttachGuiContext accepted it. Before
// that, or after a refusal, nothing is drawn.

#include <atomic>
#include <string>

#include <imgui.h>

#include "Log.h"
#include "Quillframe.h"
#include "host/GuiHooks.h"
#include "platform/Desktop.h"
#include "settings/BuiltInSettings.h"
#include "settings/Upload.h"

//-----------------------------------------------------------------------------
// [SECTION] Context
//-----------------------------------------------------------------------------

namespace {

// The host's context once accepted; null before that and after a refusal. The module's
// current context is a global of its Dear ImGui copy, so this is one per module too.
ImGuiContext* attachedContext = nullptr;  // GUI thread only
// The last context refused, so that a host attaching it through both interfaces hears
// about it once.
ImGuiContext* refusedContext = nullptr;  // GUI thread only

// Our copy of Dear ImGui reads and writes the host's context directly: one differing
// structure and both corrupt each other's memory, so anything unproven is refused.
bool HostGuiMatches(ImGuiContext* context) {
    const host::GuiBuild ours = host::ThisGuiBuild();
    const host::GuiBuild* theirs = host::FindHostGuiBuild();
    if (theirs != nullptr && host::SameGuiBuild(*theirs, ours))
        return true;
    if (context != refusedContext) {
        refusedContext = context;
        if (theirs == nullptr)
            Log("[Quillframe] The host does not tell its Dear ImGui build; the plugin draws nothing");
        else
            Log("[Quillframe] The host runs Dear ImGui {} (context of {} bytes), the plugin {} ({} bytes); "
                "the plugin draws nothing",
                theirs->version, theirs->contextSize, ours.version, ours.contextSize);
    }
    return false;
}

// Makes the accepted context current for what follows; false when there is none.
bool UseAttachedContext() {
    if (attachedContext == nullptr)
        return false;
    ImGui::SetCurrentContext(attachedContext);
    return true;
}

}  // namespace

void Quillframe::AttachGuiContext(std::uintptr_t context) {
    auto* guiContext = reinterpret_cast<ImGuiContext*>(context);
    if (guiContext != nullptr && !HostGuiMatches(guiContext))
        guiContext = nullptr;
    else
        refusedContext = nullptr;
    attachedContext = guiContext;
    ImGui::SetCurrentContext(guiContext);
}

bool Quillframe::WantsInputBlocked() {
    if (!UseAttachedContext())
        return false;
    const ImGuiIO& io = ImGui::GetIO();
    return io.WantCaptureMouse || io.WantCaptureKeyboard;
}

//-----------------------------------------------------------------------------
// [SECTION] Panel pieces
//-----------------------------------------------------------------------------

namespace {

void BlankLine() { ImGui::TextUnformatted(""); }

void SectionBreak() {
    BlankLine();
    ImGui::Separator();
    BlankLine();
}

// What cannot be used on this build stays visible at half the style alpha and ignores
// input. Covers a single item; style and item flags are back as they were at its end.
class DisabledUnless {
public:
    explicit DisabledUnless(bool enabled) : disabled_(!enabled) {
        if (!disabled_)
            return;
        ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 0.5f);
        ImGui::BeginDisabled(true);
    }
    ~DisabledUnless() {
        if (!disabled_)
            return;
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
    }
    DisabledUnless(const DisabledUnless&) = delete;
    DisabledUnless& operator=(const DisabledUnless&) = delete;

private:
    bool disabled_;
};

// The flags are read by the download worker, so the widget edits a copy. True when the
// click changed the flag.
bool FlagCheckbox(const char* label, std::atomic<bool>& flag) {
    bool value = flag.load();
    if (!ImGui::Checkbox(label, &value))
        return false;
    flag.store(value);
    return true;
}

void DrawAbout() {
    BlankLine();
    ImGui::TextUnformatted("This plugin allows you to see all players' profile pictures on the scoreboard in-game.");
    ImGui::TextUnformatted("Thanks to everyone who tried the early builds and told us what went wrong,");
    ImGui::TextUnformatted("and to the players whose support keeps the picture service running.");
    SectionBreak();
}

void DrawDonation() {
    ImGui::TextUnformatted("This plugin requires a central server and CDN to function, which are not free.");
    ImGui::TextUnformatted(
        "If you appreciate the plugin and want to support its continued availability, donations are greatly "
        "appreciated!");
    if (ImGui::Button("Donate"))
        platform::OpenWebAddress(DonateAddress());
    SectionBreak();
}

void DrawCredits() {
    ImGui::TextUnformatted("Credits");
    ImGui::BulletText("%s", "Plugin and picture service: the Quillframe team");
    ImGui::BulletText("%s", "Interface drawn with Dear ImGui by Omar Cornut and its contributors");
    ImGui::BulletText("%s", "Everyone who reported a missing or wrong picture");
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Settings panel and window
//-----------------------------------------------------------------------------

// Keeps no state between frames: every value shown is read from the plugin.
void Quillframe::DrawSettingsPanel() {
    if (!UseAttachedContext())
        return;
    DrawAbout();
    DrawDonation();

    // Only the Epic build lets the player pick a picture and switch Steam pictures off.
    const bool epic = hostGame && hostGame->IsUsingEpicVersion();
    bool pickPicture = false;
    {
        DisabledUnless section(epic);
        pickPicture = ImGui::Button("Set your own profile picture");
    }
    if (pickPicture) {
        const std::string path = PickImageFile();
        if (!path.empty())
            UpdatePlayerProfilePicture(hostGame, path);
    }
    SectionBreak();

    ImGui::TextUnformatted("Render profile pictures for the following platforms:");
    bool changed = FlagCheckbox("Epic Games", showEpic);
    {
        DisabledUnless section(epic);
        changed |= FlagCheckbox("Steam", showSteam);
    }
    changed |= FlagCheckbox("PSN", showPSN);
    changed |= FlagCheckbox("Xbox", showXbox);
    changed |= FlagCheckbox("Switch", showSwitch);
    if (changed)
        SaveSettings();  // in the frame of the click: there is no apply button
    SectionBreak();

    DrawCredits();
}

void Quillframe::DrawWindow() {
    if (!UseAttachedContext())
        return;
    // The close control clears windowOpen.
    if (!ImGui::Begin(menuTitle.c_str(), &windowOpen, ImGuiWindowFlags_None)) {
        ImGui::End();  // collapsed or clipped: nothing to draw, nothing to tell the host
        return;
    }
    DrawSettingsPanel();
    ImGui::End();
    // The host keeps its own list of open windows; closing ours must go through it.
    if (!windowOpen && hostConsole)
        hostConsole->executeCommand("togglemenu " + WindowMenuName(), true);
}
