/*
 * Plays a Scenario against the simulated host and plugin and writes a trace. Run applies the
 * scenario's opening host state, runs each step through RunStep, flushes events and applies any
 * pending window toggle after each step, and unloads at the end. OnEvent, installed as the host's
 * observer, turns host events into trace lines and notes a togglemenu command for the plugin's own
 * menu, which ApplyWindowToggle acts on later. Game frames are traced as draw calls and, with a
 * PNG folder, pictured over a painted scoreboard. GUI steps draw into a GuiSession that is
 * recreated whenever the screen size changes.
 */
#include "Runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "Gui.h"
#include "Picture.h"
#include "Scoreboard.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFramePeriod{10};      // frameUntil's pace
constexpr milliseconds kDeliveryPeriod{10};   // how long a wait lets other threads' events sit
// The trailing space is part of the match: a menu named "foo" matches the command text "togglemenu
// foo".
constexpr const char* kToggleMenu = "togglemenu ";
constexpr Rgba kGuiBackdrop{28, 30, 36, 255};

// Builds a trace array of doubles from the given floats.
TraceLine Floats(std::initializer_list<float> values) {
    TraceLine list = TraceLine::array();
    for (float value : values)
        list.push_back(static_cast<double>(value));
    return list;
}

// Each draw call becomes one trace object keyed by its kind; texture lines keep only the file
// name, so the trace does not change with the folder the images live in.
TraceLine DrawCallLine(const simhost::DrawCall& call) {
    TraceLine line = TraceLine::object();
    switch (call.kind) {
    case simhost::DrawCall::Kind::Color:
        line["color"] = Floats({call.color.R, call.color.G, call.color.B, call.color.A});
        break;
    case simhost::DrawCall::Kind::Position:
        line["position"] = Floats({call.position.X, call.position.Y});
        break;
    case simhost::DrawCall::Kind::Texture:
        line["texture"] = std::filesystem::path(call.imagePath).filename().string();
        line["scale"] = static_cast<double>(call.scale);
        break;
    }
    return line;
}

// Counts texture draws, the measure frameUntil waits on.
std::size_t TextureCount(const std::vector<simhost::DrawCall>& calls) {
    std::size_t count = 0;
    for (const auto& call : calls)
        count += call.kind == simhost::DrawCall::Kind::Texture ? 1U : 0U;
    return count;
}

// Players with the same name and id share one entry in players_.
std::string PlayerKey(const simhost::PlayerDesc& player) { return player.name + '|' + player.id; }

// Runs a plugin GUI call inside a frame. What it raises stops here, so the frame still
// ends and the harness stays usable; the step goes on as the game would.
void Guarded(const char* what, const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillframe-host: %s raised: %s\n", what, error.what());
    } catch (...) {
        std::fprintf(stderr, "quillframe-host: %s raised a non-standard exception\n", what);
    }
}

}  // namespace

Runner::Runner(simhost::SimHost& host, PluginHost& plugin, TraceWriter& trace, std::filesystem::path pngFolder)
    : host_(host), plugin_(plugin), trace_(trace), pngFolder_(std::move(pngFolder)) {
    // The observer captures this; the destructor removes it before the Runner's members go.
    host_.SetObserver([this](const simhost::Event& event) { OnEvent(event); });
}

Runner::~Runner() {
    // The observer is cleared first so that no event reaches a Runner being destroyed.
    host_.SetObserver(nullptr);
    gui_.reset();
}

RunOutcome Runner::Run(const Scenario& scenario) {
    RunOutcome outcome;
    // The scenario's opening host state is applied before any step runs.
    scenario.host.ApplyTo(host_.State());
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        bool goOn = true;
        try {
            // A step that throws leaves goOn true, so the run carries on with the next step.
            goOn = RunStep(scenario.steps[i], outcome);
        } catch (const std::exception& error) {
            // The game would go on (or crash); the trace has everything up to here.
            std::fprintf(stderr, "quillframe-host: step %zu: the plugin raised: %s\n", i + 1, error.what());
        } catch (...) {
            std::fprintf(stderr, "quillframe-host: step %zu: the plugin raised a non-standard exception\n", i + 1);
        }
        // Only a Load whose module is unusable returns false; the run then ends at once, with no
        // unload and no final flush.
        if (!goOn)
            return outcome;
        // After every step, queued events are traced and a toggle requested during the step is
        // applied.
        host_.FlushEvents();
        ApplyWindowToggle();
    }
    // The closing unload runs even when the scenario did not ask for one, so onUnload is always
    // traced on a run that reaches the end.
    Unload();
    host_.FlushEvents();
    return outcome;
}

bool Runner::RunStep(const Step& step, RunOutcome& outcome) {
    return std::visit(
        [&](const auto& which) {
            using T = std::decay_t<decltype(which)>;
            // LoadStep is the only kind whose result decides whether the run goes on; every other
            // kind returns true.
            if constexpr (std::is_same_v<T, LoadStep>) {
                return Load(outcome);
            } else {
                if constexpr (std::is_same_v<T, UnloadStep>)
                    Unload();
                else if constexpr (std::is_same_v<T, SetStep>)
                    which.host.ApplyTo(host_.State());
                else if constexpr (std::is_same_v<T, SortStep>)
                    Sort(which);
                else if constexpr (std::is_same_v<T, SortedIdsStep>)
                    host_.FireSortedIds(which.text);
                else if constexpr (std::is_same_v<T, EventStep>)
                    Fire(which);
                else if constexpr (std::is_same_v<T, FrameStep>)
                    Frames(which);
                else if constexpr (std::is_same_v<T, FrameUntilStep>)
                    FrameUntil(which);
                else if constexpr (std::is_same_v<T, WaitStep>)
                    Wait(which);
                else if constexpr (std::is_same_v<T, SettingsStep>)
                    Settings(which);
                else if constexpr (std::is_same_v<T, WindowStep>)
                    Window(which);
                return true;
            }
        },
        step);
}

// ---- load and unload -------------------------------------------------------------------------

bool Runner::Load(RunOutcome& outcome) {
    // The module is opened once; later loads skip straight to Load.
    if (!plugin_.Open()) {
        const OpenOutcome opened = plugin_.OpenModule();
        // The module line is written before any load outcome, so the trace shows what the module
        // declared even when loading then fails.
        if (opened.info) {
            TraceLine module;
            module["apiVersion"] = opened.info->apiVersion;
            module["className"] = opened.info->className;
            module["pluginName"] = opened.info->pluginName;
            module["version"] = opened.info->version;
            module["pluginType"] = opened.info->pluginType;
            trace_.Write(TraceLine{{"module", module}});
        }
        if (opened.error) {
            outcome.moduleFailed = true;
            outcome.message = *opened.error;
            return false;
        }
    }
    const LoadOutcome loaded = plugin_.Load(host_);
    switch (loaded.kind) {
    case LoadOutcome::Kind::ModuleFailed:
        outcome.moduleFailed = true;
        outcome.message = loaded.message;
        return false;
    case LoadOutcome::Kind::Raised:
        // Events the plugin produced before raising are flushed first, so they come before the
        // loadError line in the trace.
        host_.FlushEvents();
        trace_.Write(TraceLine{{"loadError", loaded.message}});
        return true;
    case LoadOutcome::Kind::AlreadyLoaded:
        return true;
    case LoadOutcome::Kind::Loaded:
        break;
    }
    // The menu name is read once per load; OnEvent compares commands against it.
    if (auto* window = plugin_.Window())
        menuName_ = window->WindowMenuName();
    // Each load starts with the window closed. AttachGui reaches only an existing session; a
    // session created later is attached by Gui().
    windowOpen_ = false;
    AttachGui();
    return true;
}

void Runner::Unload() {
    if (!plugin_.Loaded())
        return;
    // The host calls WindowClosed before onUnload when the window is open.
    if (windowOpen_ && plugin_.Window() != nullptr)
        plugin_.Window()->WindowClosed();  // the host closes the window before it unloads
    windowOpen_ = false;
    const UnloadOutcome unloaded = plugin_.Unload(host_);
    host_.FlushEvents();
    if (unloaded.raised)
        trace_.Write(TraceLine{{"unloadError", *unloaded.raised}});
}

// ---- game events -------------------------------------------------------------------------------

void Runner::Sort(const SortStep& step) {
    // When either player is missing, the null sort fires and players_ is left unchanged.
    if (!step.a || !step.b) {
        host_.FireSortNull();
        return;
    }
    for (const simhost::PlayerDesc* player : {&*step.a, &*step.b}) {
        // A player between sides keeps the row of the side they were last on.
        Seen& seen = players_[PlayerKey(*player)];
        // A team of 2 or more leaves the recorded team as it was, so a player last on team 1 still
        // counts for orange.
        if (player->team <= 1)
            seen.team = player->team;
        seen.spectator = player->spectator;
    }
    host_.FireSort(*step.a, *step.b);
}

void Runner::Fire(const EventStep& step) {
    switch (step.kind) {
    case EventStep::Kind::Stats:
        host_.FireStats();
        break;
    case EventStep::Kind::OpenScoreboard:
        scoreboardOpen_ = true;
        host_.OpenScoreboard();
        break;
    case EventStep::Kind::CloseScoreboard:
        scoreboardOpen_ = false;
        host_.CloseScoreboard();
        break;
    case EventStep::Kind::MatchDestroyed:
        // The game's scoreboard goes with the match.
        scoreboardOpen_ = false;
        // Clearing players_ means pictures after the match count no players on either side.
        players_.clear();
        host_.MatchDestroyed();
        break;
    }
}

// ---- frames --------------------------------------------------------------------------------------

void Runner::Frames(const FrameStep& step) {
    // A count of zero or less runs no frames.
    for (long long i = 0; i < step.count; ++i)
        TraceFrame(host_.RunFrame());
}

void Runner::FrameUntil(const FrameUntilStep& step) {
    const auto start = Clock::now();
    const auto deadline = start + milliseconds(step.timeoutMs);
    auto next = start;
    for (;;) {
        std::vector<simhost::DrawCall> calls = host_.RunFrame();
        // Stops at the first frame with at least `textures` texture draws; only that frame is
        // traced, not the ones before it.
        if (TextureCount(calls) >= static_cast<std::size_t>(step.textures)) {
            TraceFrame(calls);
            return;
        }
        // The deadline is checked after a frame has run, so even a zero timeout runs and traces
        // one frame.
        if (Clock::now() >= deadline) {
            TraceFrame(calls);
            trace_.Write(TraceLine{{"timeout", "frameUntil"}});
            return;
        }
        // The game's frame pace; events from the plugin's threads go out meanwhile.
        next += kFramePeriod;
        std::this_thread::sleep_until(std::min(next, deadline));
        host_.FlushEvents();
    }
}

void Runner::Wait(const WaitStep& step) {
    const auto deadline = Clock::now() + milliseconds(step.ms);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        // The slice is the time left plus 1 ms, capped at kDeliveryPeriod. With 3 ms left it is 4
        // ms, with 25 ms left it is 10 ms, and with 0.4 ms left the truncating cast gives 0, so
        // the slice is 1 ms and never zero.
        const auto slice = std::min(std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1),
                                    kDeliveryPeriod);
        host_.WaitForExecutes(slice);  // runs each Execute callback as soon as it is queued
        host_.FlushEvents();
    }
}

void Runner::TraceFrame(const std::vector<simhost::DrawCall>& calls) {
    TraceLine draws = TraceLine::array();
    for (const auto& call : calls)
        draws.push_back(DrawCallLine(call));
    // The host's frame counter after RunFrame numbers both the trace line and the picture.
    const std::uint64_t number = host_.Frames();
    trace_.Write(TraceLine{{"frame", number}, {"draws", draws}});
    if (pngFolder_.empty())
        return;
    const simhost::HostState& state = host_.State();
    // The scoreboard is painted first as the backdrop, and textures are drawn over it in draw-call
    // order.
    Picture picture(state.screen.X, state.screen.Y);
    ScoreboardView view;
    view.open = scoreboardOpen_;
    // Spectators are skipped; everyone else counts toward the side recorded for them.
    for (const auto& [key, seen] : players_) {
        if (seen.spectator)
            continue;
        view.bluePlayers += seen.team == 0 ? 1 : 0;
        view.orangePlayers += seen.team == 1 ? 1 : 0;
    }
    PaintScoreboard(picture, state, view);
    for (const auto& call : calls) {
        // Texture calls without decoded pixels are traced but not painted.
        if (call.kind == simhost::DrawCall::Kind::Texture && call.pixels)
            picture.DrawTexture(*call.pixels, call.position.X, call.position.Y, call.scale, call.color);
    }
    SavePicture(picture, fmt::format("frame-{}", number));
}

// ---- GUI -------------------------------------------------------------------------------------------

GuiSession& Runner::Gui() {
    const Vector2 screen = host_.State().screen;
    // Compares against max(size, 1) because GuiSession counts sizes below 1 as 1; otherwise a
    // zero-sized screen would recreate the session on every call.
    if (!gui_ || gui_->Width() != std::max(screen.X, 1) || gui_->Height() != std::max(screen.Y, 1)) {
        // A new session brings a new context, so the plugin is attached to it again.
        gui_ = std::make_unique<GuiSession>(screen.X, screen.Y);
        AttachGui();
    }
    return *gui_;
}

void Runner::AttachGui() {
    // Without a session there is nothing to attach yet; Gui() attaches when it creates one.
    if (!gui_)
        return;
    if (auto* settings = plugin_.SettingsWindow())
        settings->AttachGuiContext(gui_->ContextAddress());
    if (auto* window = plugin_.Window())
        window->AttachGuiContext(gui_->ContextAddress());
}

void Runner::Settings(const SettingsStep& step) {
    GuiSession& gui = Gui();
    auto* settings = plugin_.SettingsWindow();
    const std::string title = settings != nullptr ? settings->SettingsPanelName() : std::string("Settings");
    const GuiSession::Draw draw = [&] {
        // With no loaded settings interface the frame still runs and is traced, only empty.
        if (settings == nullptr || !plugin_.Loaded())
            return;
        gui.PanelWindow(title, [&] { Guarded("DrawSettingsPanel", [&] { settings->DrawSettingsPanel(); }); });
    };
    const GuiSession::FrameDone done = [&] { TraceGuiFrame(false); };
    gui.Frame(draw, done);
    // The click comes after one plain frame because ClickItem looks up the label in the last
    // frame's items; a missing item is reported on stderr only.
    if (step.click && !gui.ClickItem(*step.click, draw, done))
        std::fprintf(stderr, "quillframe-host: the settings page shows no item \"%s\" to click\n", step.click->c_str());
}

void Runner::Window(const WindowStep& step) {
    GuiSession& gui = Gui();
    auto* window = plugin_.Window();
    // A window step opens a closed window first, calling WindowOpened once.
    if (window != nullptr && !windowOpen_) {
        windowOpen_ = true;
        window->WindowOpened();
    }
    const GuiSession::Draw draw = [&] {
        if (window != nullptr && windowOpen_)
            Guarded("DrawWindow", [&] { window->DrawWindow(); });
    };
    const GuiSession::FrameDone done = [&] {
        TraceGuiFrame(true);
        // A toggle requested while drawing is applied after that frame, and the draw lambda reads
        // windowOpen_, so a window that closes itself stops being drawn on the next click frame.
        ApplyWindowToggle();
    };
    gui.Frame(draw, done);
    // The close click is tried only if the window is still open after the first frame.
    if (step.close && window != nullptr && windowOpen_ && !gui.ClickClose(window->WindowTitle(), draw, done))
        std::fprintf(stderr, "quillframe-host: the plugin window shows no close control to click\n");
}

void Runner::ApplyWindowToggle() {
    // The request is used up here; without a window interface it is simply dropped.
    if (!toggleRequested_)
        return;
    toggleRequested_ = false;
    auto* window = plugin_.Window();
    if (window == nullptr)
        return;
    windowOpen_ = !windowOpen_;
    if (windowOpen_)
        window->WindowOpened();
    else
        window->WindowClosed();
}

void Runner::TraceGuiFrame(bool window) {
    // Flushing first puts events caused by the draw ahead of the gui line in the trace.
    host_.FlushEvents();
    TraceLine items = TraceLine::array();
    for (const simgui::Item& item : gui_->Items()) {
        TraceLine line;
        line["type"] = item.type;
        line["label"] = item.label;
        line["enabled"] = item.enabled;
        // Only checkboxes carry a checked state in the trace.
        if (item.type == "checkbox")
            line["checked"] = item.checked;
        items.push_back(line);
    }
    trace_.Write(TraceLine{{"gui", items}, {"window", window}});
    if (pngFolder_.empty())
        return;
    Picture picture(gui_->Width(), gui_->Height());
    picture.Fill(kGuiBackdrop);
    gui_->RenderInto(picture);
    // GUI pictures are named "window" or "settings", after the shared counter prefix.
    SavePicture(picture, window ? "window" : "settings");
}

// ---- events and pictures ----------------------------------------------------------------------------

void Runner::OnEvent(const simhost::Event& event) {
    using Kind = simhost::Event::Kind;
    switch (event.kind) {
    case Kind::HookRegistered:
        trace_.Write(TraceLine{{"hook", event.text}, {"kind", simhost::ToString(event.hook)}});
        break;
    case Kind::DrawableRegistered:
        trace_.Write(TraceLine{{"drawable", true}});
        break;
    case Kind::Log:
        trace_.Write(TraceLine{{"log", event.text}});
        break;
    case Kind::Command:
        trace_.Write(TraceLine{{"command", event.text}, {"log", event.log}});
        // Only an exact match of the prefix and the menu name counts; with no menu name nothing
        // matches.
        if (!menuName_.empty() && event.text == kToggleMenu + menuName_)
            toggleRequested_ = true;  // acted on after the GUI frame that asked
        break;
    case Kind::WindowMinimized:
        trace_.Write(TraceLine{{"minimized", event.text}});
        break;
    case Kind::DialogShown:
        trace_.Write(TraceLine{{"dialog", true}});
        break;
    case Kind::AddressOpened:
        trace_.Write(TraceLine{{"opened", event.text}});
        break;
    }
}

void Runner::SavePicture(const Picture& picture, const std::string& what) {
    ++pictures_;
    // The four-digit counter is shared by frame and GUI pictures, giving names such as
    // 0007-frame-12.png; it advances even when the write fails.
    const std::filesystem::path file = pngFolder_ / fmt::format("{:04}-{}.png", pictures_, what);
    if (!picture.WritePng(file))
        std::fprintf(stderr, "quillframe-host: cannot write %s\n", file.string().c_str());
}

}  // namespace sim
