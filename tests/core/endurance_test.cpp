// A long session: many matches in a row against a loopback service, the plugin unloaded
// and a fresh one loaded now and then, with every counter the plugin and the simulated
// host expose read after each match. What may grow, by design, is lastTeams (one entry
// per distinct player key, never pruned) and the last sorted-id text; everything else
// must come back to where it was.

#include <fstream>

#include "PluginFixture.h"

namespace fs = std::filesystem;
using simhost::PlayerDesc;
using testing_core::PngBytes;

namespace {

constexpr int kMatches = 60;
constexpr int kMatchesPerLoad = 20;  // then the host unloads the plugin and loads a fresh one
constexpr int kRegulars = 8;        // players who come back match after match
constexpr int kNewcomersPerMatch = 2;
constexpr std::size_t kPlayersPerMatch = 6;

std::size_t OpenFileDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::size_t ProcessStatus(const std::string& field) {  // "Threads", "VmRSS" (kB)
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoul(line.substr(field.size() + 1));
    return 0;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

class EnduranceTest : public testing_core::PluginFixture {
protected:
    // Four regulars in turn, two first-timers, and a bot now and then.
    std::vector<PlayerDesc> PlayersOf(int match) {
        std::vector<PlayerDesc> players;
        for (int i = 0; i < 4; ++i) {
            const int regular = (match + i) % kRegulars;
            players.push_back({"Regular" + std::to_string(regular), "Epic|r" + std::to_string(regular) + "|0", i % 2,
                               100 * i});
        }
        for (int i = 0; i < kNewcomersPerMatch; ++i) {
            const std::string tag = std::to_string(match) + "n" + std::to_string(i);
            players.push_back({"New" + tag, "Steam|" + tag + "|0", i % 2, 50});
        }
        if (match % 5 == 0)
            players.back().bot = true;
        return players;
    }

    void PlayMatch(int match) {
        const std::vector<PlayerDesc> players = PlayersOf(match);
        std::string text;
        for (const PlayerDesc& player : players)
            text += (player.bot ? "Bot_" + player.name : player.id) + " ";
        for (int batch = 0; batch < 3; ++batch) {
            for (std::size_t i = 0; i + 1 < players.size(); ++i)
                host->FireSort(players[i], players[i + 1]);
            host->FireSortedIds(text);
            host->FireStats();
        }
        host->OpenScoreboard();
        const std::size_t pictures = static_cast<std::size_t>(
            std::count_if(players.begin(), players.end(), [](const PlayerDesc& p) { return !p.bot; }));
        const auto calls = FrameUntilTextures(pictures);
        ASSERT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const simhost::DrawCall& c) {
                                    return c.kind == simhost::DrawCall::Kind::Texture && c.imageLoaded;
                                }),
                  static_cast<long>(pictures))
            << "match " << match;
        for (int frame = 0; frame < 20; ++frame)
            host->RunFrame();
        host->CloseScoreboard();
        host->FireSort(players[0], players[1]);  // a batch still open when the match ends
        host->MatchDestroyed();
    }

    // As a host does between two loads: unload, drop the plugin's hooks, release it.
    void Reload() {
        Unload();
        host->ForgetCallbacks();
        EXPECT_EQ(host->RunPendingExecutes(), 0u);
        plugin.reset();
        Load();
    }

    void ExpectNothingLeftOver(int match) {
        SCOPED_TRACE("after match " + std::to_string(match));
        {
            std::lock_guard<std::mutex> lock(plugin->cacheMutex);
            EXPECT_TRUE(plugin->imageStore.empty());
            EXPECT_TRUE(plugin->cacheIndex.empty());
        }
        {
            std::lock_guard<std::mutex> lock(plugin->workMutex);
            EXPECT_TRUE(plugin->pendingDownloads.empty());
            EXPECT_TRUE(plugin->downloadQueue.empty());
        }
        EXPECT_TRUE(plugin->roster.empty());
        EXPECT_TRUE(plugin->sortPairs.empty());
        EXPECT_TRUE(plugin->noTeamKeys.empty());
        EXPECT_EQ(host->LiveImages(), 0u);
        EXPECT_EQ(host->PendingExecutes(), 0u);
        EXPECT_EQ(host->ImageMisuses(), 0u);
        EXPECT_EQ(host->CanvasMisuses(), 0u);
        EXPECT_EQ(host->ThreadViolations(), 0u);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(CacheFolder()))
            ++files;
        EXPECT_EQ(files, 1u);  // cache.json
    }
};

TEST_F(EnduranceTest, ManyMatchesInARowLeaveOnlyWhatTheDesignKeeps) {
    Service().Http().Get(R"(/platform/.*)", [](const httplib::Request& request, httplib::Response& response) {
        const unsigned char shade = static_cast<unsigned char>(request.path.size());
        response.set_content(PngBytes(shade, 0, 0), "image/png");
    });
    Load();
    constexpr int kWarmUp = 5;
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    std::size_t residentKb = 0;
    std::set<std::string> keys;
    for (int match = 0; match < kMatches; ++match) {
        if (match > 0 && match % kMatchesPerLoad == 0) {
            Reload();
            keys.clear();  // a fresh plugin object remembers no teams
        }
        PlayMatch(match);
        if (HasFatalFailure())
            return;
        for (const PlayerDesc& player : PlayersOf(match))
            keys.insert(player.name + "|" + player.id);
        ExpectNothingLeftOver(match);
        ASSERT_EQ(plugin->lastTeams.size(), keys.size());
        if (match + 1 == kWarmUp) {
            descriptors = OpenFileDescriptors();
            threads = ProcessStatus("Threads");
            residentKb = ProcessStatus("VmRSS");
        }
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(kRegulars + kMatchesPerLoad * kNewcomersPerMatch));
    EXPECT_LE(OpenFileDescriptors(), descriptors + 2);  // a connection still closing
    EXPECT_LE(ProcessStatus("Threads"), threads);
    // The sanitizers hold freed memory back on purpose; elsewhere a leak of one picture
    // or connection per match would pass 32 MiB long before the end.
    if (!Sanitized())
        EXPECT_LT(ProcessStatus("VmRSS"), residentKb + 32 * 1024);
    // One per match end and one per unload.
    EXPECT_EQ(LogsContaining("[Quillframe] Cache cleared").size(),
              static_cast<std::size_t>(kMatches + (kMatches - 1) / kMatchesPerLoad));
    EXPECT_EQ(LogsContaining("[Quillframe] Downloading image for ").size(),
              static_cast<std::size_t>(kMatches) * kPlayersPerMatch -
                  static_cast<std::size_t>((kMatches + 4) / 5));  // less one bot every fifth match
    Unload();
    EXPECT_EQ(host->LiveImages(), 0u);
}

}  // namespace
