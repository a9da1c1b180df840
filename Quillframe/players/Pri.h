#pragma once
// The value record of one scoreboard player: a snapshot taken from the host's player
// wrapper, never pointing back into game memory. Copies travel freely between the game
// thread and the download worker.

#include <cstdint>
#include <functional>
#include <string>

class PriWrapper;

namespace players {

struct Pri {
    std::string idString;  // "Platform|AccountId|..." as the host reports it
    std::string id;        // account id: second field of idString
    std::int32_t score = 0;
    std::uint8_t team = 0;  // 0 blue, 1 orange, anything else: neither side
    bool isBot = false;
    std::string name;
    std::string platform;  // first field of idString
    bool noTeam = false;
    bool isSpectator = false;

    Pri() = default;
    explicit Pri(PriWrapper wrapper);

    // name + "|" + idString: a player's identity in the roster.
    std::string GetPlayerKey() const;
    // The text looked up in the game's sorted player-id text.
    std::string GetOrderKey() const;

    // Equality and hash follow the player key; ordering follows the name alone.
    bool operator==(const Pri& other) const { return GetPlayerKey() == other.GetPlayerKey(); }
    bool operator!=(const Pri& other) const { return !(*this == other); }
    bool operator<(const Pri& other) const { return name < other.name; }
};

// Player key read straight from the host wrapper, without building a record.
std::string GetPlayerKey(PriWrapper wrapper);

struct SplitId {
    std::string platform;
    std::string id;
};
// Splits "Platform|AccountId|rest": the platform is the text before the first bar (all
// of it when there is none), the id runs from after that bar to the next one.
SplitId SplitIdString(const std::string& idString);

}  // namespace players

template <>
struct std::hash<players::Pri> {
    std::size_t operator()(const players::Pri& record) const noexcept {
        return std::hash<std::string>{}(record.GetPlayerKey());
    }
};
