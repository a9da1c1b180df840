#pragma once
// What every plugin benchmark sets up: a plugin object on the NullHost, players as the
// roster holds them, and the percentiles of per-call timings.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Quillframe.h"

namespace bench {

using players::Pri;

// `count` players as the roster holds them after a rebuild: the first half blue, the rest
// orange, with id strings of each platform's real length (so that copies cost what they
// cost in a match) and short display names.
std::vector<Pri> MakePlayers(std::size_t count);

// The game's sorted player-id text for `order`: the order keys, comma separated.
std::string SortedIdsText(const std::vector<Pri>& order);

// A plugin object on the NullHost with the host's handles given, as the host does
// before onLoad. Not loaded: no threads, no hooks.
std::shared_ptr<Quillframe> MakePlugin();

// The state the hooks leave once the scoreboard is open: `rows` in that order, the team
// counts, and the open flag. Game thread.
void ShowRoster(Quillframe& plugin, const std::vector<Pri>& rows);

// Stores an image for every player, as the load steps would have. Game thread.
void StoreAllPictures(Quillframe& plugin, const std::vector<Pri>& rows);

// Per-call timings and their percentiles, in microseconds.
class Samples {
public:
    void Reserve(std::size_t count) { values_.reserve(count); }
    void Add(std::chrono::steady_clock::duration elapsed) {
        values_.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        sorted_ = false;
    }
    std::size_t Count() const { return values_.size(); }
    // Nearest rank: the smallest value that at least `fraction` of the samples do not
    // exceed. 0 when there are none.
    double Percentile(double fraction) const;
    double Max() const;

private:
    mutable std::vector<double> values_;
    mutable bool sorted_ = false;
};

}  // namespace bench
