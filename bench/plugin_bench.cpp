// The plugin's game-thread work on a host that does nothing (NullHost), so that only the
// plugin's own work is timed: the per-frame drawable, the roster rebuild, and the
// cache.json rewrite that the worker does while holding the picture store's lock.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "BenchPlugin.h"
#include "NullHost.h"

namespace {

using bench::Pri;

// The drawable for a roster whose every picture is stored: the steady state of an open
// scoreboard. Goal for 8 rows: at most 1 us a frame.
void BM_DrawFrame(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    bench::NullHost& host = bench::NullHost::Get();
    auto plugin = bench::MakePlugin();
    const std::vector<Pri> players = bench::MakePlayers(rows);
    bench::ShowRoster(*plugin, players);
    bench::StoreAllPictures(*plugin, players);
    CanvasWrapper canvas(0xCA2A5);

    host.ResetTextures();
    for (auto _ : state)
        plugin->DrawScoreboardPictures(canvas);
    if (host.Textures() != rows * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("the drawable did not draw every stored picture");
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_DrawFrame)->Arg(8)->Arg(64);

// One row's picture lookup when it is stored: what the drawable pays per row besides
// the canvas calls.
void BM_GetPlayerImage(benchmark::State& state) {
    auto plugin = bench::MakePlugin();
    const std::vector<Pri> players = bench::MakePlayers(8);
    bench::StoreAllPictures(*plugin, players);
    std::size_t row = 0;
    for (auto _ : state) {
        std::shared_ptr<ImageWrapper> image = plugin->GetPlayerImage(players[row]);
        benchmark::DoNotOptimize(image);
        row = (row + 1) % players.size();
    }
}
BENCHMARK(BM_GetPlayerImage);

// RebuildRoster for a batch in which the game compared every pair of `n` players (28
// pairs for 8), with the sorted-id text giving an order other than the batch's.
// Goal for 8 players: within 5 us.
void BM_RebuildRoster(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto plugin = bench::MakePlugin();
    std::vector<Pri> players = bench::MakePlayers(count);
    for (const Pri& player : players)
        plugin->lastTeams[player.GetPlayerKey()] = player.team;
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            plugin->sortPairs.emplace_back(players[i], players[j]);
    std::vector<Pri> order = players;
    std::reverse(order.begin(), order.end());
    plugin->sortedPlayerIds = bench::SortedIdsText(order);

    for (auto _ : state) {
        plugin->sortPending = true;  // what the first comparison of a batch sets
        plugin->RebuildRoster();
    }
    if (plugin->roster.size() != count || plugin->roster.front().idString != order.front().idString)
        state.SkipWithError("the roster was not rebuilt in the sorted order");
    state.counters["pairs"] = static_cast<double>(plugin->sortPairs.size());
}
BENCHMARK(BM_RebuildRoster)->Arg(8)->Arg(64);

// What the worker does after each download while holding cacheMutex: the index update
// and the cache.json rewrite (a temporary file, then a rename). A frame whose picture
// lookup arrives meanwhile waits this long.
void BM_CacheIndexRewriteUnderLock(benchmark::State& state) {
    bench::NullHost& host = bench::NullHost::Get();
    auto plugin = bench::MakePlugin();
    plugin->cacheFolder = host.GetDataFolder() / "Quillframe" / "cache";
    std::filesystem::create_directories(plugin->cacheFolder);
    plugin->cacheIndexPath = plugin->cacheFolder / "cache.json";
    const std::vector<Pri> players = bench::MakePlayers(static_cast<std::size_t>(state.range(0)));
    for (const Pri& player : players)
        plugin->cacheIndex[player.idString] = 1700000000;

    bench::Samples held;
    std::size_t row = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(plugin->cacheMutex);
            plugin->cacheIndex[players[row].idString] = 1700000001;
            plugin->SaveCacheIndex();
        }
        held.Add(std::chrono::steady_clock::now() - start);
        row = (row + 1) % players.size();
    }
    state.counters["held_p50_us"] = held.Percentile(0.50);
    state.counters["held_p99_us"] = held.Percentile(0.99);
    state.counters["held_p999_us"] = held.Percentile(0.999);
    state.counters["held_max_us"] = held.Max();
}
BENCHMARK(BM_CacheIndexRewriteUnderLock)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
