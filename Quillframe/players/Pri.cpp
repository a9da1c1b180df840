/*
 * Builds a player record from the host's wrapper and derives its keys from the name and id text.
 * SplitIdString breaks that text into platform and account id, and the free GetPlayerKey gives the
 * member's key without building a record.
 */
#include "players/Pri.h"

#include "host/Wrappers.h"

namespace players {

Pri::Pri(PriWrapper wrapper) {
    // A null wrapper leaves the default record: empty texts, score 0 and team 0.
    if (!wrapper)
        return;
    idString = wrapper.GetUniqueIdWrapper().GetIdString();
    score = wrapper.GetMatchScore();
    team = wrapper.GetTeamNum2();
    isBot = wrapper.GetbBot() != 0;
    name = wrapper.GetPlayerName().ToString();
    isSpectator = wrapper.IsSpectator();
    noTeam = team > 1;
    SplitId split = SplitIdString(idString);
    platform = std::move(split.platform);
    id = std::move(split.id);
}

std::string Pri::GetPlayerKey() const { return name + "|" + idString; }

std::string Pri::GetOrderKey() const { return isBot ? "Bot_" + name : idString; }

std::string GetPlayerKey(PriWrapper wrapper) {
    return wrapper.GetPlayerName().ToString() + "|" + wrapper.GetUniqueIdWrapper().GetIdString();
}

SplitId SplitIdString(const std::string& idString) {
    const std::size_t firstBar = idString.find('|');
    if (firstBar == std::string::npos)
        return {idString, idString};
    const std::size_t idStart = firstBar + 1;
    const std::size_t secondBar = idString.find('|', idStart);  // npos when idStart is at the end
    // E.g. "Steam|123|0" has its first bar at 5 and its second at 9, so the id is "123". For
    // "Epic|abc" there is no second bar, so the id runs to the end.
    const std::size_t idLength = secondBar == std::string::npos ? std::string::npos : secondBar - idStart;
    return {idString.substr(0, firstBar), idString.substr(idStart, idLength)};
}

}  // namespace players
