// Player records and the scoreboard roster rebuilt from the game's sorting events.

#include <algorithm>
#include <unordered_set>

#include "PluginFixture.h"

using players::Pri;
using simhost::PlayerDesc;

namespace {

// Text before the first bar is the platform and text up to the second bar is the id; with no bar,
// both take the whole text, and a leading bar gives an empty platform.
TEST(PriTest, SplitsTheIdText) {
    struct Case {
        const char* idString;
        const char* platform;
        const char* id;
    };
    const Case cases[] = {
        {"Steam|76561198000000001|0", "Steam", "76561198000000001"},
        {"Epic|abc", "Epic", "abc"},
        {"PS4||0", "PS4", ""},
        {"NoBarsAtAll", "NoBarsAtAll", "NoBarsAtAll"},
        {"", "", ""},
        {"Switch|", "Switch", ""},
        {"|lead", "", "lead"},
    };
    for (const Case& c : cases) {
        const players::SplitId split = players::SplitIdString(c.idString);
        EXPECT_EQ(split.platform, c.platform) << c.idString;
        EXPECT_EQ(split.id, c.id) << c.idString;
    }
}

TEST(PriTest, KeysEqualityHashAndOrdering) {
    Pri a;
    a.name = "Ann";
    a.idString = "Epic|1|0";
    a.score = 10;
    a.team = 0;
    // Score and team differ yet the records are equal with equal hashes, so equality and hashing
    // use only name and id text.
    Pri sameKey = a;
    sameKey.score = 99;
    sameKey.team = 1;
    Pri sameNameOtherId = a;
    sameNameOtherId.idString = "Epic|2|0";

    // The player key joins name and id text with a bar.
    EXPECT_EQ(a.GetPlayerKey(), "Ann|Epic|1|0");
    EXPECT_EQ(a, sameKey);
    EXPECT_EQ(std::hash<Pri>{}(a), std::hash<Pri>{}(sameKey));
    EXPECT_NE(a, sameNameOtherId);
    EXPECT_FALSE(a < sameNameOtherId);  // ordered by name alone
    EXPECT_FALSE(sameNameOtherId < a);

    Pri bot = a;
    bot.isBot = true;
    // The order key is the id text for people and "Bot_" plus the name for bots, matching how bots
    // appear in the sorted text.
    EXPECT_EQ(a.GetOrderKey(), "Epic|1|0");
    EXPECT_EQ(bot.GetOrderKey(), "Bot_Ann");

    Pri prefix;
    prefix.name = "An";
    // "An" sorts before "Ann" because a prefix compares lower.
    EXPECT_TRUE(prefix < a);
}

class PriFromHostTest : public testing_core::PluginFixture {};

TEST_F(PriFromHostTest, BuildsFromTheWrapperAndDefaultsForAnInvalidOne) {
    // Team 255 is neither 0 nor 1, so noTeam comes out true; teams 0 and 1 below give false.
    const PlayerDesc desc{"Bea", "Steam|765|7", 255, 321, true, true, true};
    const Pri record{PriWrapper(host->Player(desc))};
    EXPECT_EQ(record.name, "Bea");
    EXPECT_EQ(record.idString, "Steam|765|7");
    EXPECT_EQ(record.platform, "Steam");
    EXPECT_EQ(record.id, "765");
    EXPECT_EQ(record.score, 321);
    EXPECT_EQ(record.team, 255);
    EXPECT_TRUE(record.noTeam);
    EXPECT_TRUE(record.isBot);
    EXPECT_TRUE(record.isSpectator);
    // The free GetPlayerKey on a wrapper yields the same key as the built record.
    EXPECT_EQ(players::GetPlayerKey(PriWrapper(host->Player(desc))), record.GetPlayerKey());

    PlayerDesc invalid = desc;
    invalid.valid = false;
    // An invalid wrapper gives a default record: empty text, zero score, every flag false.
    const Pri empty{PriWrapper(host->Player(invalid))};
    EXPECT_TRUE(empty.name.empty());
    EXPECT_TRUE(empty.idString.empty());
    EXPECT_EQ(empty.score, 0);
    EXPECT_FALSE(empty.isBot || empty.noTeam || empty.isSpectator);

    for (int team : {0, 1})
        EXPECT_FALSE(Pri(PriWrapper(host->Player({"T" + std::to_string(team), "Epic|t|0", team}))).noTeam);
}

class RosterTest : public testing_core::PluginFixture {
protected:
    // Loads the plugin so sort and stats events reach the roster.
    void SetUp() override { Load(); }

    std::vector<std::string> RosterNames() {
        std::vector<std::string> names;
        for (const Pri& row : plugin->roster)
            names.push_back(row.name);
        return names;
    }

    const Pri* Row(const std::string& name) {
        for (const Pri& row : plugin->roster)
            if (row.name == name)
                return &row;
        return nullptr;
    }

    // Ann and Ben are on team 0, Cat and Dan on team 1, with scores falling from 500 to 200.
    const PlayerDesc ann{"Ann", "Epic|a1|0", 0, 500};
    const PlayerDesc ben{"Ben", "Steam|b2|0", 0, 400};
    const PlayerDesc cat{"Cat", "PS4|c3|0", 1, 300};
    const PlayerDesc dan{"Dan", "XboxOne|d4|0", 1, 200};
};

TEST_F(RosterTest, FollowsTheGamesSortedTextAndCountsTeams) {
    // Three comparisons reach all four players; row order comes from each key's position in the
    // text, not from comparison order or score.
    host->FireSort(dan, ann);
    host->FireSort(cat, ben);
    host->FireSort(ann, cat);
    host->FireSortedIds("Steam|b2|0,Epic|a1|0,XboxOne|d4|0,PS4|c3|0");
    EXPECT_EQ(RosterNames(), (std::vector<std::string>{"Ben", "Ann", "Dan", "Cat"}));
    EXPECT_EQ(plugin->blueCount, 2);
    EXPECT_EQ(plugin->orangeCount, 2);
    // The rebuild closes the pending batch.
    EXPECT_FALSE(plugin->sortPending);
}

TEST_F(RosterTest, RepeatedComparisonsListEachPlayerOnce) {
    for (int i = 0; i < 20; ++i)
        host->FireSort(ann, ben);
    host->FireSortedIds("Epic|a1|0 Steam|b2|0");
    EXPECT_EQ(RosterNames(), (std::vector<std::string>{"Ann", "Ben"}));
    // Every comparison is stored, duplicates included, while the roster lists each player once.
    EXPECT_EQ(plugin->sortPairs.size(), 20u);
}

TEST_F(RosterTest, RebuildWithoutAPendingBatchChangesNothing) {
    host->FireSort(ann, ben);
    host->FireSortedIds("Epic|a1|0 Steam|b2|0");
    host->FireSortedIds("Steam|b2|0 Epic|a1|0");  // text changes, no batch is pending
    // With no pending batch, neither the new text nor stats rebuild the roster, though the text
    // itself is still stored.
    host->FireStats();
    EXPECT_EQ(RosterNames(), (std::vector<std::string>{"Ann", "Ben"}));
    EXPECT_EQ(plugin->sortedPlayerIds, "Steam|b2|0 Epic|a1|0");
}

TEST_F(RosterTest, StatsRebuildUsesTheOlderTextUntilTheNextBatch) {
    host->FireSortedIds("Epic|a1|0 Steam|b2|0");
    host->FireSort(ann, ben);
    host->FireStats();                            // rebuilds with the older text
    host->FireSortedIds("Steam|b2|0 Epic|a1|0");  // same batch: no second rebuild
    EXPECT_EQ(RosterNames(), (std::vector<std::string>{"Ann", "Ben"}));
    host->FireSort(ann, ben);
    host->FireStats();
    EXPECT_EQ(RosterNames(), (std::vector<std::string>{"Ben", "Ann"}));
}

TEST_F(RosterTest, MissingKeysOrderByScoreAndBotsAreLookedUpByName) {
    // A bot on team 1 with score 10, listed in the text by its Bot_ key.
    const PlayerDesc bot{"Rex", "Unknown|0|0", 1, 10, true};
    host->FireSort(cat, dan);  // neither in the text: score decides, higher first
    host->FireSort(bot, cat);
    host->FireSortedIds("Bot_Rex");
    // Rex is found, Cat and Dan are not: against either of them the score decides.
    EXPECT_EQ(RosterNames(), (std::vector<std::string>{"Cat", "Dan", "Rex"}));
    // Cat, Dan and Rex are all on team 1.
    EXPECT_EQ(plugin->orangeCount, 3);

    Pri found;
    found.isBot = true;
    found.name = "Rex";
    Pri missing;
    missing.idString = "nowhere";
    missing.score = 1000;
    // Neither key is compared by position when one is missing: 1000 beats 0, so the missing record
    // comes first.
    EXPECT_TRUE(plugin->ComparePlayers(missing, found));  // a missing key: by score
    EXPECT_FALSE(plugin->ComparePlayers(found, missing));
}

TEST_F(RosterTest, KeysArePlainSubstringsSoAPrefixTakesTheFirstPosition) {
    // Keys are located by substring search with no separator check.
    plugin->sortedPlayerIds = "Epic|123|0,Epic|55|0,Epic|12";
    Pri shortKey;
    shortKey.idString = "Epic|12";  // also the start of the first listed key
    Pri middle;
    middle.idString = "Epic|55|0";
    EXPECT_TRUE(plugin->ComparePlayers(shortKey, middle));  // found at 0, not at its own place
    // "Epic|123|0," is 11 characters long, so middle sits at 11 and both the prefix key and the
    // empty key, found at 0, come first.
    EXPECT_TRUE(plugin->ComparePlayers(Pri(), middle));     // an empty key is found at 0
}

TEST_F(RosterTest, TeamsComeFromTheLastTeamSeenAndNoTeamIsRemembered) {
    PlayerDesc drifter{"Drift", "Epic|dr|0", 1, 0};
    host->FireSort(drifter, ann);
    host->FireStats();
    // Only the team in the record changes; name and id still match the earlier snapshot.
    drifter.team = 255;  // later snapshot: on neither side
    PlayerDesc ghost{"Ghost", "Epic|gh|0", 255, 0};
    host->FireSort(drifter, ghost);
    host->FireSort(ghost, ann);
    host->FireStats();

    ASSERT_NE(Row("Drift"), nullptr);
    EXPECT_EQ(Row("Drift")->team, 1);  // last team 0 or 1 seen
    EXPECT_TRUE(Row("Drift")->noTeam);
    ASSERT_NE(Row("Ghost"), nullptr);
    EXPECT_EQ(Row("Ghost")->team, 0);  // never seen on a team
    EXPECT_TRUE(Row("Ghost")->noTeam);
    EXPECT_FALSE(Row("Ann")->noTeam);
}

TEST_F(RosterTest, SpectatorsStayListedButAreNotCounted) {
    // Watch is flagged as a spectator on team 1.
    PlayerDesc watcher{"Watch", "Epic|w|0", 1, 0, false, true};
    host->FireSort(ann, watcher);
    host->FireSort(cat, watcher);
    host->FireStats();
    ASSERT_NE(Row("Watch"), nullptr);
    EXPECT_EQ(Row("Watch")->team, 1);
    // Only Ann on team 0 and Cat on team 1 are counted.
    EXPECT_EQ(plugin->blueCount, 1);
    EXPECT_EQ(plugin->orangeCount, 1);
}

TEST_F(RosterTest, ANullParameterBlockOpensAnEmptyBatch) {
    host->FireSort(ann, ben);
    host->FireStats();
    // A null parameter block logs "NULL SSParams", opens a new batch and drops earlier pairs.
    host->FireSortNull();
    EXPECT_TRUE(plugin->sortPending);
    EXPECT_TRUE(plugin->sortPairs.empty());
    EXPECT_EQ(LogsContaining("NULL SSParams"), std::vector<std::string>{"NULL SSParams"});
    // Stats rebuild from the empty batch, leaving no rows and zero counts.
    host->FireStats();
    EXPECT_TRUE(plugin->roster.empty());
    EXPECT_EQ(plugin->blueCount + plugin->orangeCount, 0);
}

TEST_F(RosterTest, MatchResetEmptiesAPendingBatchOnly) {
    host->FireSort(ann, cat);
    host->FireStats();
    host->OpenScoreboard();
    EXPECT_TRUE(plugin->scoreboardOpen);
    host->MatchDestroyed();  // nothing pending: rows stay
    EXPECT_FALSE(plugin->scoreboardOpen);
    EXPECT_EQ(plugin->roster.size(), 2u);

    host->FireSort(ann, ben);
    // MatchDestroyed always closes the scoreboard, but clears rows and counts only while a batch
    // is pending.
    host->MatchDestroyed();  // pending: rows go
    EXPECT_TRUE(plugin->roster.empty());
    EXPECT_EQ(plugin->blueCount, 0);
    // lastTeams is keyed by name, a bar and the id text, for example "Cat|PS4|c3|0", and is not
    // cleared.
    EXPECT_EQ(plugin->lastTeams.count(cat.name + "|" + cat.id), 1u);  // teams survive
}

TEST_F(RosterTest, MixedFoundAndMissingPlayersSortWithinBounds) {
    // Half the players are in the text and half are not, which makes the comparison
    // inconsistent; the rebuild must still keep every player exactly once.
    std::string text;
    std::vector<PlayerDesc> everyone;
    for (int i = 0; i < 40; ++i) {
        // Teams alternate by i % 2, giving 20 per side; scores are (i * 7919) % 97, so i = 1
        // scores 62 and i = 2 scores 27.
        everyone.push_back({"P" + std::to_string(i), "Epic|" + std::to_string(1000 + i) + "|0", i % 2, (i * 7919) % 97});
        if (i % 2 == 0)
            text = "Epic|" + std::to_string(1000 + i) + "|0 " + text;
    }
    // A chain of neighbour comparisons brings every one of the 40 players into the batch.
    for (std::size_t i = 0; i + 1 < everyone.size(); ++i)
        host->FireSort(everyone[i], everyone[i + 1]);
    host->FireSortedIds(text);
    std::vector<std::string> names = RosterNames();
    ASSERT_EQ(names.size(), everyone.size());
    std::sort(names.begin(), names.end());
    // After sorting, adjacent_find would expose any name listed twice.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(plugin->blueCount, 20);
    EXPECT_EQ(plugin->orangeCount, 20);
}

TEST_F(RosterTest, SortedTextKeepsTheLowByteOfEachUnitAndANullTextKeepsTheOld) {
    host->FireSortedIds("Epic|x|0");
    // A null text keeps the previously stored one.
    host->FireSortedIds(std::nullopt);
    EXPECT_EQ(plugin->sortedPlayerIds, "Epic|x|0");
    host->FireSortedIds("\xC4\x80Z");  // U+0100 then Z: low byte 0x00 is kept as a character
    // U+0100 is the unit 0x0100, whose low byte 0x00 lands in the string as a character.
    EXPECT_EQ(plugin->sortedPlayerIds, std::string("\0Z", 2));
}

}  // namespace
