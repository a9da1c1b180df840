/*
 * Turns scenario JSON text into a Scenario of typed steps, or into one error line. ParseScenario
 * parses the text, then reads the top-level object with a KeyReader, the optional host block
 * through ReadHost and each element of "steps" through ReadStep, which dispatches on "do" and uses
 * ReadSort and ReadPlayer for nested blocks. Every reader throws ScenarioError with a location
 * prefix, and ParseScenario turns the first one into result.error, so the caller gets either a
 * whole scenario or an error, never part of one.
 */
#include "Scenario.h"

#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sim {
namespace {

using json = nlohmann::json;

// Raised while reading, caught in ParseScenario: never leaves this file.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the keys of one object, each only if it has the right type, and remembers which
// keys were read so that a misspelt key is reported instead of silently ignored.
class KeyReader {
public:
    // Rejecting a non-object here means every later contains or at call runs on an object; the
    // reader keeps a reference, so `object` must outlive it.
    KeyReader(const json& object, std::string where) : object_(object), where_(std::move(where)) {
        if (!object_.is_object())
            Fail("must be a JSON object");
    }

    // The key counts as seen even when absent; that is harmless because RejectOthers only walks
    // keys that are present.
    bool Has(const char* key) {
        seen_.insert(key);
        return object_.contains(key);
    }

    const json& Get(const char* key) {
        seen_.insert(key);
        return object_.at(key);
    }

    std::optional<bool> Bool(const char* key) {
        if (!Has(key))
            return std::nullopt;
        const json& value = object_.at(key);
        if (!value.is_boolean())
            FailKey(key, "must be true or false");
        return value.get<bool>();
    }

    // Three checks share one message: not an integer, an unsigned value above `most`, then the
    // signed range.
    std::optional<long long> Integer(const char* key, long long least, long long most) {
        if (!Has(key))
            return std::nullopt;
        const json& value = object_.at(key);
        if (!value.is_number_integer())
            FailKey(key, fmt::format("must be a whole number from {} to {}", least, most));
        // Compared as unsigned before get<long long>, so a value too large for long long is
        // rejected before the conversion could turn it negative and slip past the range check.
        if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(most))
            FailKey(key, fmt::format("must be a whole number from {} to {}", least, most));
        const long long number = value.get<long long>();
        if (number < least || number > most)
            FailKey(key, fmt::format("must be a whole number from {} to {}", least, most));
        return number;
    }

    // Integers and fractions are both accepted and narrowed to float.
    std::optional<float> Number(const char* key) {
        if (!Has(key))
            return std::nullopt;
        const json& value = object_.at(key);
        if (!value.is_number())
            FailKey(key, "must be a number");
        return value.get<float>();
    }

    std::optional<std::string> Text(const char* key) {
        if (!Has(key))
            return std::nullopt;
        const json& value = object_.at(key);
        if (!value.is_string())
            FailKey(key, "must be a string");
        return value.get<std::string>();
    }

    // Present as a string or null: the outer optional says whether the key was there.
    std::optional<std::optional<std::string>> TextOrNull(const char* key) {
        if (!Has(key))
            return std::nullopt;
        const json& value = object_.at(key);
        // An explicit null gives an engaged outer holding an empty inner optional, which is
        // distinct from the key being absent.
        if (value.is_null())
            return std::optional<std::string>();
        if (!value.is_string())
            FailKey(key, "must be a string or null");
        return std::optional<std::string>(value.get<std::string>());
    }

    // Call last: every key not asked for is a mistake in the scenario.
    void RejectOthers() const {
        // Keys that were asked for but not given are fine; only present keys are checked, and the
        // first unknown one in the object's key order is reported.
        for (const auto& item : object_.items()) {
            if (seen_.count(item.key()) == 0)
                Fail(fmt::format("unknown key \"{}\"", item.key()));
        }
    }

    [[noreturn]] void FailKey(const char* key, const std::string& what) const {
        Fail(fmt::format("\"{}\" {}", key, what));
    }

    // Every message carries the location, e.g. "step 2 (wait): \"ms\" must be a whole number from
    // 0 to 86400000".
    [[noreturn]] void Fail(const std::string& what) const { throw ScenarioError(fmt::format("{}: {}", where_, what)); }

    const std::string& Where() const { return where_; }

private:
    const json& object_;
    std::string where_;
    std::set<std::string> seen_;
};

// The int limits held as long long, so Integer can compare against them without overflow and the
// result narrows to int safely.
constexpr long long kMaxInt = std::numeric_limits<int>::max();
constexpr long long kMinInt = std::numeric_limits<int>::min();

// Each key stays nullopt when absent, so HostPatch::ApplyTo leaves that part of the host as it
// was.
HostPatch ReadHost(const json& object, const std::string& where) {
    KeyReader reader(object, where);
    HostPatch patch;
    patch.epic = reader.Bool("epic");
    patch.steam = reader.Bool("steam");
    patch.localId = reader.Text("localId");
    if (reader.Has("screen")) {
        const json& screen = reader.Get("screen");
        const bool pair = screen.is_array() && screen.size() == 2 && screen[0].is_number_integer() &&
                          screen[1].is_number_integer();
        // Both sides must lie in 0..INT_MAX before get<int> narrows them, e.g. [1920, -1] fails
        // here.
        if (!pair || screen[0].get<long long>() < 0 || screen[1].get<long long>() < 0 ||
            screen[0].get<long long>() > kMaxInt || screen[1].get<long long>() > kMaxInt)
            reader.FailKey("screen", "must be [width, height] in whole pixels");
        patch.screen = Vector2{screen[0].get<int>(), screen[1].get<int>()};
    }
    patch.interfaceScale = reader.Number("interfaceScale");
    patch.displayScale = reader.Number("displayScale");
    if (auto playlist = reader.Integer("playlist", kMinInt, kMaxInt))
        patch.playlist = static_cast<int>(*playlist);
    patch.online = reader.Bool("online");
    patch.server = reader.Bool("server");
    patch.matchEnded = reader.Bool("matchEnded");
    if (reader.Has("windows")) {
        const json& windows = reader.Get("windows");
        std::vector<std::string> titles;
        // A non-list or any non-string title fails the whole key; an empty list is accepted and
        // sets no windows.
        if (!windows.is_array())
            reader.FailKey("windows", "must be a list of window titles");
        for (const json& title : windows) {
            if (!title.is_string())
                reader.FailKey("windows", "must be a list of window titles");
            titles.push_back(title.get<std::string>());
        }
        patch.windows = std::move(titles);
    }
    patch.pickFile = reader.TextOrNull("pickFile");
    reader.RejectOthers();
    return patch;
}

// Only "name" and "id" are required; the rest default to team 0, score 0, not a bot, not a
// spectator, and valid.
simhost::PlayerDesc ReadPlayer(const json& object, const std::string& where) {
    KeyReader reader(object, where);
    simhost::PlayerDesc player;
    const auto name = reader.Text("name");
    const auto id = reader.Text("id");
    if (!name || !id)
        reader.Fail("a player needs \"name\" and \"id\"");
    player.name = *name;
    player.id = *id;
    // Team is limited to 0..255 whatever side numbering the host uses.
    player.team = static_cast<int>(reader.Integer("team", 0, 255).value_or(0));
    player.score = static_cast<int>(reader.Integer("score", kMinInt, kMaxInt).value_or(0));
    player.bot = reader.Bool("bot").value_or(false);
    player.spectator = reader.Bool("spectator").value_or(false);
    player.valid = reader.Bool("valid").value_or(true);
    reader.RejectOthers();
    return player;
}

// "null": true alone gives a step with both players empty; otherwise both "a" and "b" are
// required, and "null": false with both is accepted.
SortStep ReadSort(KeyReader& reader) {
    SortStep step;
    const bool null = reader.Bool("null").value_or(false);
    // Both keys are asked for before deciding, so they are marked seen on every path.
    const bool hasA = reader.Has("a");
    const bool hasB = reader.Has("b");
    if (null) {
        if (hasA || hasB)
            reader.Fail("give either \"a\" and \"b\", or \"null\": true");
        return step;
    }
    if (!hasA || !hasB)
        reader.Fail("needs two players \"a\" and \"b\" (or \"null\": true)");
    step.a = ReadPlayer(reader.Get("a"), reader.Where() + " \"a\"");
    step.b = ReadPlayer(reader.Get("b"), reader.Where() + " \"b\"");
    return step;
}

// 86,400,000, the upper bound for counts, timeouts and waits.
constexpr long long kLongest = 24LL * 60 * 60 * 1000;  // a day of milliseconds or frames is plenty

// `number` is 1-based. Two readers share the object: `outer` reads "do" under a "step N" prefix
// before the name is known, and `reader` carries "step N (name)" for everything else.
Step ReadStep(const json& object, std::size_t number) {
    const std::string where = fmt::format("step {}", number);
    KeyReader outer(object, where);
    const auto name = outer.Text("do");
    if (!name)
        outer.Fail("needs \"do\" naming the step");
    KeyReader reader(object, fmt::format("step {} ({})", number, *name));
    // Marks "do" as seen on the second reader so its RejectOthers does not report it.
    reader.Has("do");

    Step step;
    if (*name == "load") {
        step = LoadStep{};
    } else if (*name == "unload") {
        step = UnloadStep{};
    } else if (*name == "set") {
        if (!reader.Has("host"))
            reader.Fail("needs \"host\"");
        step = SetStep{ReadHost(reader.Get("host"), reader.Where() + " \"host\"")};
    } else if (*name == "sort") {
        step = ReadSort(reader);
    } else if (*name == "sortedIds") {
        SortedIdsStep sortedIds;
        // An absent "text" and "text": null both leave the field nullopt, i.e. a null text
        // pointer.
        if (auto text = reader.TextOrNull("text"))
            sortedIds.text = *text;
        step = sortedIds;
    } else if (*name == "stats") {
        step = EventStep{EventStep::Kind::Stats};
    } else if (*name == "openScoreboard") {
        step = EventStep{EventStep::Kind::OpenScoreboard};
    } else if (*name == "closeScoreboard") {
        step = EventStep{EventStep::Kind::CloseScoreboard};
    } else if (*name == "matchDestroyed") {
        step = EventStep{EventStep::Kind::MatchDestroyed};
    } else if (*name == "frame") {
        // Defaults to one frame; zero is allowed.
        step = FrameStep{reader.Integer("count", 0, kLongest).value_or(1)};
    } else if (*name == "frameUntil") {
        const auto textures = reader.Integer("textures", 0, kMaxInt);
        if (!textures)
            reader.Fail("needs \"textures\"");
        // The timeout defaults to ten seconds.
        step = FrameUntilStep{*textures, reader.Integer("timeoutMs", 0, kLongest).value_or(10000)};
    } else if (*name == "wait") {
        const auto ms = reader.Integer("ms", 0, kLongest);
        if (!ms)
            reader.Fail("needs \"ms\"");
        step = WaitStep{*ms};
    } else if (*name == "settings") {
        step = SettingsStep{reader.Text("click")};
    } else if (*name == "window") {
        step = WindowStep{reader.Bool("close").value_or(false)};
    } else {
        // Reported through `outer`, so the message reads "step 4: unknown step \"jump\"" without
        // repeating the bad name in the prefix.
        outer.Fail(fmt::format("unknown step \"{}\"", *name));
    }
    // Checked on `reader`, which has seen "do" plus this step's own keys.
    reader.RejectOthers();
    return step;
}

}  // namespace

// Only engaged fields overwrite; pickFile copies its inner optional, so an explicit null sets the
// host's pickFile to empty.
void HostPatch::ApplyTo(simhost::HostState& state) const {
    if (epic) state.epic = *epic;
    if (steam) state.steam = *steam;
    if (localId) state.localId = *localId;
    if (screen) state.screen = *screen;
    if (interfaceScale) state.interfaceScale = *interfaceScale;
    if (displayScale) state.displayScale = *displayScale;
    if (playlist) state.playlist = *playlist;
    if (online) state.online = *online;
    if (server) state.server = *server;
    if (matchEnded) state.matchEnded = *matchEnded;
    if (windows) state.windows = *windows;
    if (pickFile) state.pickFile = *pickFile;
}

ScenarioResult ParseScenario(const std::string& text) {
    ScenarioResult result;
    json document;
    try {
        // Syntax errors are caught separately, before any ScenarioError can arise.
        document = json::parse(text);
    } catch (const json::parse_error& error) {
        // The library's text names the byte and what it expected there.
        result.error = fmt::format("scenario: not valid JSON: {}", error.what());
        return result;
    }
    try {
        KeyReader reader(document, "scenario");
        Scenario scenario;
        // The top-level host block is optional; an absent one leaves every HostPatch field empty.
        if (reader.Has("host"))
            scenario.host = ReadHost(reader.Get("host"), "host");
        // Has is checked before Get because Get uses at, which would throw the library's exception
        // rather than a ScenarioError; an empty list is accepted.
        if (!reader.Has("steps") || !reader.Get("steps").is_array())
            reader.Fail("needs \"steps\", a list of steps");
        const json& steps = reader.Get("steps");
        for (std::size_t i = 0; i < steps.size(); ++i)
            scenario.steps.push_back(ReadStep(steps[i], i + 1));
        reader.RejectOthers();
        result.scenario = std::move(scenario);
    } catch (const ScenarioError& error) {
        result.error = error.what();
    }
    return result;
}

}  // namespace sim
