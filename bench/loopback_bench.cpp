// The plugin against the reference picture service on loopback, on a host that does
// nothing (NullHost): what the game thread pays while pictures land, and how long the
// pictures take to appear compared with fetching them with curl.
//
// Needs QUILLFRAME_SERVICE_HOST (127.0.0.1:PORT of a running quillframe-service) and
// QUILLFRAME_CA_FILE (the PEM that service's certificate chains to); scripts/bench.sh
// starts the service and sets both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "BenchPlugin.h"
#include "NullHost.h"
#include "pictures/PictureAddress.h"
#include "settings/BuiltInSettings.h"

namespace {

using bench::Pri;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPlayers = 8;
constexpr auto kEpisodeLimit = std::chrono::seconds(30);

bool HaveService(benchmark::State& state) {
    if (std::getenv("QUILLFRAME_SERVICE_HOST") != nullptr && std::getenv("QUILLFRAME_CA_FILE") != nullptr)
        return true;
    state.SkipWithError("QUILLFRAME_SERVICE_HOST and QUILLFRAME_CA_FILE must name a running picture service");
    return false;
}

// A loaded plugin showing an open scoreboard of 8 players, none of whose pictures is
// stored yet; unloaded when it goes.
class LoadedPlugin {
public:
    LoadedPlugin() : host_(bench::NullHost::Get()), plugin_(bench::MakePlugin()), players_(bench::MakePlayers(kPlayers)) {
        plugin_->onLoad();
        // The layout fetch runs once at load; let it finish so that it does not share the
        // wire with the first downloads. Unload skips a joined thread.
        if (plugin_->layoutThread.joinable())
            plugin_->layoutThread.join();
        bench::ShowRoster(*plugin_, players_);
        plugin_->scoreboardOpen = false;
    }
    ~LoadedPlugin() {
        plugin_->onUnload();
        host_.DropExecutes();
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    Quillframe& Plugin() { return *plugin_; }
    const std::vector<Pri>& Players() const { return players_; }

    // One frame as the host runs it: the load steps queued so far, each timed, then the
    // drawable, timed. Returns how many pictures the frame drew.
    std::size_t Frame(bench::Samples* loads, bench::Samples* frames) {
        while (host::ExecuteCallback step = host_.TakeExecute(std::chrono::microseconds(0))) {
            const auto start = Clock::now();
            step(host_.GamePointer());
            if (loads != nullptr)
                loads->Add(Clock::now() - start);
        }
        host_.ResetTextures();
        const auto start = Clock::now();
        host_.Drawable()(canvas_);
        if (frames != nullptr)
            frames->Add(Clock::now() - start);
        return host_.Textures();
    }

    // Lets the worker finish what it still has (a picture fetched twice is finished after
    // the frame that drew all 8), and runs the load steps that gives, untimed: the next
    // episode then starts with an idle worker, as a new match would. False after 30 s.
    bool Settle() {
        const auto giveUp = Clock::now() + kEpisodeLimit;
        for (;;) {
            bool idle = false;
            {
                std::lock_guard<std::mutex> lock(plugin_->workMutex);
                idle = plugin_->downloadQueue.empty() && plugin_->pendingDownloads.empty();
            }
            while (host::ExecuteCallback step = host_.TakeExecute(std::chrono::microseconds(0)))
                step(host_.GamePointer());
            if (idle)
                return true;
            if (Clock::now() > giveUp)
                return false;
            if (host::ExecuteCallback step = host_.TakeExecute(std::chrono::milliseconds(1)))  // paces the wait
                step(host_.GamePointer());
        }
    }

    // Waits up to `timeout` for the next load step and runs it.
    void RunNextLoadStep(std::chrono::microseconds timeout, bench::Samples* loads) {
        if (host::ExecuteCallback step = host_.TakeExecute(timeout)) {
            const auto start = Clock::now();
            step(host_.GamePointer());
            if (loads != nullptr)
                loads->Add(Clock::now() - start);
        }
    }

private:
    bench::NullHost& host_;
    std::shared_ptr<Quillframe> plugin_;
    std::vector<Pri> players_;
    CanvasWrapper canvas_{0xCA2A5};
};

// Frames at a fixed period (0: back to back) from an empty cache until all 8 pictures
// are drawn: 8 downloads complete, cache.json is rewritten after each, 8 load steps run.
// Returns false when the pictures did not all come within the limit.
bool LandPictures(LoadedPlugin& loaded, std::chrono::microseconds period, bench::Samples* frames, bench::Samples* loads) {
    if (!loaded.Settle())
        return false;
    loaded.Plugin().ClearCache();  // what the end of the previous match leaves
    loaded.Plugin().scoreboardOpen = true;
    const auto giveUp = Clock::now() + kEpisodeLimit;
    auto next = Clock::now();
    bool complete = false;
    while (!complete && Clock::now() < giveUp) {
        complete = loaded.Frame(loads, frames) == kPlayers;
        if (period.count() > 0) {
            next += period;
            const auto now = Clock::now();
            if (next < now)
                next = now;  // a late frame does not make the next ones come early
            std::this_thread::sleep_until(next);
        }
    }
    loaded.Plugin().scoreboardOpen = false;
    return complete;
}

// Game-thread stall while pictures land: the drawable's and each load step's time while
// 8 downloads complete. Goal: p99.9 under 100 us. The host's image loading is excluded:
// the NullHost answers every image as loaded without reading it.
void BM_PicturesLanding(benchmark::State& state) {
    if (!HaveService(state))
        return;
    const std::chrono::microseconds period(state.range(0));
    LoadedPlugin loaded;
    bench::Samples frames;
    bench::Samples loads;
    frames.Reserve(1 << 20);
    if (!LandPictures(loaded, period, nullptr, nullptr)) {  // warm-up: CA files, first connections
        state.SkipWithError("the pictures did not arrive");
        return;
    }
    const std::size_t downloadsBefore = bench::NullHost::Get().DownloadsStarted();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!LandPictures(loaded, period, &frames, &loads)) {
            state.SkipWithError("the pictures did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // More than 8 an episode: a picture fetched again (see bench/README.md).
    state.counters["downloads_per_episode"] =
        static_cast<double>(bench::NullHost::Get().DownloadsStarted() - downloadsBefore) / static_cast<double>(state.iterations());
    state.counters["frames"] = static_cast<double>(frames.Count());
    state.counters["frame_p50_us"] = frames.Percentile(0.50);
    state.counters["frame_p99_us"] = frames.Percentile(0.99);
    state.counters["frame_p999_us"] = frames.Percentile(0.999);
    state.counters["frame_max_us"] = frames.Max();
    state.counters["loads"] = static_cast<double>(loads.Count());
    state.counters["load_p50_us"] = loads.Percentile(0.50);
    state.counters["load_p99_us"] = loads.Percentile(0.99);
    state.counters["load_p999_us"] = loads.Percentile(0.999);
    state.counters["load_max_us"] = loads.Max();
}
// 1000 us: a game thread with time to spare between frames; 0: frames back to back, so
// that every moment the worker holds a lock is met by a frame.
BENCHMARK(BM_PicturesLanding)->Arg(1000)->Arg(0)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Seconds curl spends on one address in a process of its own: a fresh HTTPS session, as
// each of the plugin's downloads opens. Negative when curl failed.
double CurlSeconds(const std::string& url, const std::string& caFile) {
    const std::string command = fmt::format(
        "curl -sS --fail --http1.1 --cacert '{}' -o /dev/null -w '%{{time_total}}' '{}'", caFile, url);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1.0;
    char text[64] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, pipe);
    const int status = ::pclose(pipe);
    if (status != 0 || length == 0)
        return -1.0;
    return std::strtod(text, nullptr);
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Time to pictures: from the scoreboard opening to a frame that draws all 8 pictures,
// next to the floor measured in the same iteration: the same 8 addresses fetched back to
// back by curl, a fresh HTTPS session each. Frames run as soon as a load step is queued
// (a host with an unbounded frame rate), so the figure holds no wait for a frame tick.
// Goal: within 1.2 times the floor.
void BM_TimeToPictures(benchmark::State& state) {
    if (!HaveService(state))
        return;
    const std::string caFile = std::getenv("QUILLFRAME_CA_FILE");
    LoadedPlugin loaded;
    std::vector<std::string> addresses;
    for (const Pri& player : loaded.Players())
        addresses.push_back(pictures::GetPictureUrl(player.platform, player.id, pictures::PlatformFlags{},
                                                    *bench::NullHost::Get().Game()));

    const auto fetchAll = [&]() {
        double seconds = 0.0;
        for (const std::string& address : addresses) {
            const double one = CurlSeconds(address, caFile);
            if (one < 0.0)
                return -1.0;
            seconds += one;
        }
        return seconds;
    };
    const auto openAndWait = [&]() {
        Quillframe& plugin = loaded.Plugin();
        if (!loaded.Settle())
            return -1.0;
        plugin.ClearCache();
        const auto start = Clock::now();
        const auto giveUp = start + kEpisodeLimit;
        plugin.scoreboardOpen = true;  // what the open-scoreboard hook does
        bool complete = false;
        while (!complete && Clock::now() < giveUp) {
            complete = loaded.Frame(nullptr, nullptr) == kPlayers;
            if (!complete)
                loaded.RunNextLoadStep(std::chrono::milliseconds(20), nullptr);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        plugin.scoreboardOpen = false;
        return complete ? seconds : -1.0;
    };

    if (fetchAll() < 0.0 || openAndWait() < 0.0) {  // warm-up
        state.SkipWithError("curl or the plugin could not fetch the pictures");
        return;
    }
    std::vector<double> floors;
    std::vector<double> plugins;
    const std::size_t downloadsBefore = bench::NullHost::Get().DownloadsStarted();
    for (auto _ : state) {
        const double floor = fetchAll();
        const double plugin = openAndWait();
        if (floor < 0.0 || plugin < 0.0) {
            state.SkipWithError("curl or the plugin could not fetch the pictures");
            return;
        }
        floors.push_back(floor);
        plugins.push_back(plugin);
        state.SetIterationTime(plugin);
    }
    state.counters["downloads_per_episode"] =
        static_cast<double>(bench::NullHost::Get().DownloadsStarted() - downloadsBefore) / static_cast<double>(state.iterations());
    const double floorMs = 1000.0 * Median(floors);
    const double pluginMs = 1000.0 * Median(plugins);
    state.counters["floor_ms"] = floorMs;
    state.counters["plugin_ms"] = pluginMs;
    state.counters["ratio"] = floorMs > 0.0 ? pluginMs / floorMs : 0.0;
    state.counters["floor_min_ms"] = 1000.0 * *std::min_element(floors.begin(), floors.end());
    state.counters["plugin_min_ms"] = 1000.0 * *std::min_element(plugins.begin(), plugins.end());
}
BENCHMARK(BM_TimeToPictures)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// --print-addresses: prints the paths of the 8 pictures the benchmarks fetch, one a
// line, for scripts/bench.sh's service load; nothing else runs.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--print-addresses") {
        const std::string prefix = "https://" + ServiceHost();
        for (const Pri& player : bench::MakePlayers(kPlayers)) {
            const std::string address = pictures::GetPictureUrl(player.platform, player.id, pictures::PlatformFlags{},
                                                                *bench::NullHost::Get().Game());
            std::printf("%s\n", address.substr(prefix.size()).c_str());
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
