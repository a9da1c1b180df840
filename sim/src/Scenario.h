#pragma once
// A scenario file read into typed steps. Everything is checked before the first step
// runs, so a bad file never leaves a half-played match behind: the caller gets one line
// that names the step (or the host block) and what is wrong with it.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "SimHost.h"

namespace sim {

// The host keys a scenario gave; absent keys leave the simulated host as it is.
struct HostPatch {
    std::optional<bool> epic;
    std::optional<bool> steam;
    std::optional<std::string> localId;
    std::optional<Vector2> screen;
    std::optional<float> interfaceScale;
    std::optional<float> displayScale;
    std::optional<int> playlist;
    std::optional<bool> online;
    std::optional<bool> server;
    std::optional<bool> matchEnded;
    std::optional<std::vector<std::string>> windows;
    std::optional<std::optional<std::string>> pickFile;  // inner nullopt: the dialog is cancelled

    void ApplyTo(simhost::HostState& state) const;
};

struct LoadStep {};
struct UnloadStep {};
struct SetStep {
    HostPatch host;
};
struct SortStep {
    std::optional<simhost::PlayerDesc> a;  // both empty: a null parameter block
    std::optional<simhost::PlayerDesc> b;
};
struct SortedIdsStep {
    std::optional<std::string> text;  // nullopt: a null text pointer
};
// The single-event steps: stats, openScoreboard, closeScoreboard, matchDestroyed.
struct EventStep {
    enum class Kind { Stats, OpenScoreboard, CloseScoreboard, MatchDestroyed };
    Kind kind = Kind::Stats;
};
struct FrameStep {
    long long count = 1;
};
struct FrameUntilStep {
    long long textures = 0;
    long long timeoutMs = 10000;
};
struct WaitStep {
    long long ms = 0;
};
struct SettingsStep {
    std::optional<std::string> click;
};
struct WindowStep {
    bool close = false;
};

using Step = std::variant<LoadStep, UnloadStep, SetStep, SortStep, SortedIdsStep, EventStep, FrameStep,
                          FrameUntilStep, WaitStep, SettingsStep, WindowStep>;

struct Scenario {
    HostPatch host;
    std::vector<Step> steps;
};

struct ScenarioResult {
    std::optional<Scenario> scenario;
    std::string error;  // one line, set when scenario is empty
};

ScenarioResult ParseScenario(const std::string& text);

}  // namespace sim
