// The scoreboard rows, rebuilt from the game's own sorting: every comparison it makes
// names two players, and its sorted player-id text gives their order.
//
// Game thread only: every operation here runs inside a host hook.

#include <cstring>
#include <unordered_set>

#include "Log.h"
#include "Quillframe.h"
#include "host/Wrappers.h"
#include "players/SortedIds.h"

namespace {

// Where the scoreboard data object keeps its pointer to the sorted player-id text.
constexpr std::size_t kSortedIdsOffset = 0xB0;

host::Address ReadAddress(const void* from) {
    host::Address address = 0;
    std::memcpy(&address, from, sizeof(address));
    return address;
}

// Some comparators the game's order gives us are not strict weak orderings (found and
// missing players mixed), which std::sort may answer by running off the sequence. An
// insertion sort with explicit bounds stays inside whatever the comparator says, and
// the handful of scoreboard rows makes its quadratic cost irrelevant.
template <typename T, typename Less>
void BoundedInsertionSort(std::vector<T>& items, Less less) {
    for (std::size_t i = 1; i < items.size(); ++i) {
        T item = std::move(items[i]);
        std::size_t j = i;
        while (j > 0 && less(item, items[j - 1])) {
            items[j] = std::move(items[j - 1]);
            --j;
        }
        items[j] = std::move(item);
    }
}

}  // namespace

void Quillframe::OnScoreboardSort(ActorWrapper, void* params, std::string) {
    if (!sortPending) {
        sortPending = true;  // this comparison opens a new batch
        sortPairs.clear();
    }
    if (params == nullptr) {
        LogLine("NULL SSParams");
        return;
    }
    const auto* block = static_cast<const unsigned char*>(params);
    PriWrapper first(ReadAddress(block));
    PriWrapper second(ReadAddress(block + sizeof(host::Address)));
    sortPairs.emplace_back(Pri(first), Pri(second));
    for (const PriWrapper& wrapper : {first, second}) {
        const unsigned char team = wrapper.GetTeamNum2();
        if (team <= 1)
            lastTeams[players::GetPlayerKey(wrapper)] = team;
    }
}

void Quillframe::ReadSortedPlayerIds(ActorWrapper caller) {
    if (caller.memory_address == 0)
        return;
    const auto* object = reinterpret_cast<const unsigned char*>(caller.memory_address);
    const auto* text = reinterpret_cast<const char16_t*>(ReadAddress(object + kSortedIdsOffset));
    if (text == nullptr)
        return;
    if (std::optional<std::string> narrowed = players::NarrowSortedIds(text))
        sortedPlayerIds = std::move(*narrowed);
}

void Quillframe::RebuildRoster() {
    if (!sortPending)
        return;
    sortPending = false;

    std::unordered_set<Pri> players(10);
    noTeamKeys.clear();
    for (const auto& [a, b] : sortPairs) {
        players.insert(a);  // the first snapshot of a player wins
        players.insert(b);
        if (a.noTeam)
            noTeamKeys.insert(a.GetPlayerKey());
        if (b.noTeam)
            noTeamKeys.insert(b.GetPlayerKey());
    }

    std::vector<Pri> rows;
    rows.reserve(players.size());
    std::int32_t blue = 0;
    std::int32_t orange = 0;
    for (const Pri& player : players) {
        Pri row = player;
        const std::string key = row.GetPlayerKey();
        row.team = static_cast<std::uint8_t>(lastTeams[key]);  // never seen on a team: 0
        if (noTeamKeys.count(key) != 0)
            row.noTeam = true;
        if (!row.isSpectator) {
            if (row.team == 0)
                ++blue;
            else if (row.team == 1)
                ++orange;
        }
        rows.push_back(std::move(row));
    }
    BoundedInsertionSort(rows, [this](const Pri& a, const Pri& b) { return ComparePlayers(a, b); });

    roster = std::move(rows);
    blueCount = blue;
    orangeCount = orange;
}

bool Quillframe::ComparePlayers(Pri a, Pri b) const {
    const std::size_t positionA = sortedPlayerIds.find(a.GetOrderKey());
    const std::size_t positionB = sortedPlayerIds.find(b.GetOrderKey());
    if (positionA == std::string::npos || positionB == std::string::npos)
        return a.score > b.score;
    return positionA < positionB;
}

void Quillframe::ResetRoster() {
    scoreboardOpen = false;
    sortPairs.clear();
    noTeamKeys.clear();
    RebuildRoster();
}
