#pragma once
// Plays a scenario against the simulated host and the plugin, writing the trace as it
// goes. One Runner per run.
//
// Threads: everything here runs on the driver thread (the thread that built the SimHost);
// events the plugin raises on its own threads reach the trace through the SimHost's
// observer, on the driver thread too.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "PluginHost.h"
#include "Scenario.h"
#include "SimHost.h"
#include "Trace.h"

namespace sim {

class GuiSession;
class Picture;

struct RunOutcome {
    bool moduleFailed = false;  // the module could not be loaded: the run stopped there
    std::string message;        // for moduleFailed: one line
};

class Runner {
public:
    // `pngFolder` empty: no pictures. Observes `host` until destroyed.
    Runner(simhost::SimHost& host, PluginHost& plugin, TraceWriter& trace, std::filesystem::path pngFolder);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Every step in order, then an unload if the plugin is still loaded.
    RunOutcome Run(const Scenario& scenario);

private:
    struct Seen {
        int team = -1;  // 0 blue, 1 orange, -1 never seen on a side
        bool spectator = false;
    };

    bool RunStep(const Step& step, RunOutcome& outcome);
    bool Load(RunOutcome& outcome);
    void Unload();
    void Sort(const SortStep& step);
    void Fire(const EventStep& step);
    void Frames(const FrameStep& step);
    void FrameUntil(const FrameUntilStep& step);
    void Wait(const WaitStep& step);
    void Settings(const SettingsStep& step);
    void Window(const WindowStep& step);

    GuiSession& Gui();  // made on first use, and again when the screen size changes
    void AttachGui();
    void OnEvent(const simhost::Event& event);
    void TraceFrame(const std::vector<simhost::DrawCall>& calls);
    void TraceGuiFrame(bool window);
    void ApplyWindowToggle();
    void SavePicture(const Picture& picture, const std::string& what);

    simhost::SimHost& host_;
    PluginHost& plugin_;
    TraceWriter& trace_;
    std::unique_ptr<GuiSession> gui_;
    std::filesystem::path pngFolder_;
    std::size_t pictures_ = 0;

    // What the game's scoreboard shows, for the pictures' backdrop.
    bool scoreboardOpen_ = false;
    std::map<std::string, Seen> players_;  // name and id -> last side; emptied at match end

    // The plugin window as the host sees it.
    std::string menuName_;       // the plugin's WindowMenuName, read at load
    bool windowOpen_ = false;
    bool toggleRequested_ = false;  // the plugin asked "togglemenu <menu name>"
};

}  // namespace sim
