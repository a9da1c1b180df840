/*
 * Builds fake scoreboard data for benchmarks. MakePlayers makes rows spread over five platforms,
 * and SortedIdsText writes their order keys as the game's sorted-id text. ShowRoster and
 * StoreAllPictures put rows and pictures straight into a plugin from MakePlugin, which is wired to
 * the null host. Samples collects timings and reports percentiles and the maximum.
 */
#include "BenchPlugin.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "NullHost.h"

namespace bench {

namespace {

// Id strings of the length each platform reports.
std::string IdString(std::size_t index) {
    // The index modulo 5 cycles the platforms, so index 7 gives a PS4 id and neighbouring players
    // differ in platform.
    switch (index % 5) {
    case 0: return fmt::format("Steam|7656119800{:07}|0", index);
    case 1: return fmt::format("Epic|{:032x}|0", index * 0x9E3779B97F4A7C15ull);
    case 2: return fmt::format("PS4|{:019}|0", 1234567890123456789ull + index);
    case 3: return fmt::format("XboxOne|{:016}|0", 2535412345678901ull + index);
    default: return fmt::format("Switch|{:016}|0", 7000000000000000ull + index);
    }
}

}  // namespace

std::vector<Pri> MakePlayers(std::size_t count) {
    std::vector<Pri> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Pri row;
        row.idString = IdString(i);
        const players::SplitId split = players::SplitIdString(row.idString);
        row.platform = split.platform;
        row.id = split.id;
        row.name = fmt::format("Player {}", i + 1);
        // The first half, rounded up, is blue: with 5 players, indices 0 to 2 get team 0 and
        // indices 3 and 4 get team 1.
        row.team = i < (count + 1) / 2 ? 0 : 1;
        // Scores fall with the index, so player 1 scores highest; for a count of 4 they are 400,
        // 300, 200 and 100.
        row.score = static_cast<std::int32_t>(100 * (count - i));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string SortedIdsText(const std::vector<Pri>& order) {
    std::string text;
    for (const Pri& row : order) {
        if (!text.empty())
            text += ',';
        text += row.GetOrderKey();
    }
    return text;
}

std::shared_ptr<Quillframe> MakePlugin() {
    NullHost& host = NullHost::Get();
    std::shared_ptr<Quillframe> plugin = Quillframe::Create();
    plugin->hostConsole = host.Console();
    plugin->hostGame = host.Game();
    return plugin;
}

void ShowRoster(Quillframe& plugin, const std::vector<Pri>& rows) {
    plugin.roster = rows;
    plugin.blueCount = static_cast<std::int32_t>(std::count_if(rows.begin(), rows.end(), [](const Pri& row) { return row.team == 0; }));
    plugin.orangeCount = static_cast<std::int32_t>(rows.size()) - plugin.blueCount;
    plugin.scoreboardOpen = true;
}

void StoreAllPictures(Quillframe& plugin, const std::vector<Pri>& rows) {
    std::lock_guard<std::mutex> lock(plugin.cacheMutex);
    for (const Pri& row : rows)
        plugin.imageStore[row.idString] = std::make_shared<ImageWrapper>("unused.png", false, false);
}

double Samples::Percentile(double fraction) const {
    if (values_.empty())
        return 0.0;
    if (!sorted_) {
        std::sort(values_.begin(), values_.end());
        sorted_ = true;
    }
    // Nearest rank: with 10 values, fraction 0.95 gives rank ceil(9.5) = 10 and index 9, while
    // fraction 0 gives rank 0, which is held at index 0.
    const double rank = std::ceil(fraction * static_cast<double>(values_.size()));
    const std::size_t index = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
    return values_[std::min(index, values_.size() - 1)];
}

double Samples::Max() const { return values_.empty() ? 0.0 : *std::max_element(values_.begin(), values_.end()); }

}  // namespace bench
