// Where the pictures go: the placement arithmetic and the drawable's rows.

#include "PluginFixture.h"
#include "overlay/Placement.h"

using simhost::DrawCall;
using simhost::PlayerDesc;

namespace {

// The same numbers appear in LayoutTest's fallback list, and OverlayTest, which runs on the
// plugin's fallbacks, expects the same column and rows as the 3 against 3 case here.
constexpr overlay::LayoutValues kFallbackLayout{537.0f, 67.0f, 42.0f, 57.0f, 150.0f,
                                                548.0f, 1033.0f, 32.0f, 478.0f, 32.0f};

// The defaults are playlist 6 and scale 1, inputs under which the centre line stays at 960 in the
// playlist test.
overlay::FrameInputs Frame(float width, float height, int blue, int orange, int playlist = 6, float scale = 1.0f) {
    overlay::FrameInputs frame;
    frame.screenWidth = width;
    frame.screenHeight = height;
    frame.blueCount = blue;
    frame.orangeCount = orange;
    frame.playlist = playlist;
    frame.displayScale = scale;
    return frame;
}

// RowY gives row i from the first row and the step; for 3 against 3 on 1920 by 1080 the expected
// rows sit about 56.95 apart.
std::vector<float> Rows(const overlay::Placement& p, float first, int count) {
    std::vector<float> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(overlay::RowY(i, p.rowStep, first));
    return rows;
}

// Sizes are checked first so the loop cannot index past either vector, and each row may then
// differ by up to 0.01.
void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 0.01f) << "row " << i;
}

// This screen uses the height branch: the width branch would give 1920 × 0.615 / 1033 ≈ 1.143, not
// 0.9992. The picture scale equals the unit scale.
TEST(PlacementTest, ThreeAgainstThreeOnFullHd) {
    const overlay::Placement p = overlay::ComputePlacement(Frame(1920, 1080, 3, 3), kFallbackLayout);
    EXPECT_NEAR(p.unitScale, 0.99920f, 0.00001f);
    EXPECT_NEAR(p.column, 429.93f, 0.01f);
    EXPECT_NEAR(p.pictureScale, 0.99920f, 0.00001f);
    ExpectNear(Rows(p, p.firstBlueRow, 3), {349.15f, 406.11f, 463.06f});
    ExpectNear(Rows(p, p.firstOrangeRow, 3), {613.94f, 670.89f, 727.85f});
}

TEST(PlacementTest, UnevenTeamsShiftBothBlocks) {
    const overlay::Placement threeTwo = overlay::ComputePlacement(Frame(1920, 1080, 3, 2), kFallbackLayout);
    ExpectNear(Rows(threeTwo, threeTwo.firstBlueRow, 3), {381.13f, 438.08f, 495.04f});
    ExpectNear(Rows(threeTwo, threeTwo.firstOrangeRow, 2), {645.91f, 702.87f});

    // One empty team: the imbalance of -2 moves one step toward zero, and the shift
    // and the off-centre offset cancel exactly.
    const overlay::Placement noBlue = overlay::ComputePlacement(Frame(1920, 1080, 0, 2), kFallbackLayout);
    // This is exact equality, not NEAR: the cancellation must put the first orange row exactly 42
    // scaled units past 540, half of the 1080 height.
    EXPECT_EQ(noBlue.firstOrangeRow - noBlue.unitScale * 42.0f, 540.0f);
    ExpectNear(Rows(noBlue, noBlue.firstOrangeRow, 2), {581.97f, 638.92f});
}

TEST(PlacementTest, NarrowScreensScaleByWidth) {
    // 1440 × 0.615 / 1033 = 0.85731, the width-branch formula given in the zero-size test.
    const overlay::Placement p = overlay::ComputePlacement(Frame(1440, 1080, 3, 3), kFallbackLayout);
    EXPECT_NEAR(p.unitScale, 0.85731f, 0.00001f);
    EXPECT_NEAR(p.column, 265.20f, 0.01f);
}

// Only playlist 34 at scale 2.5 moves the line, to about 725.96; playlist 34 at scale 1 and
// playlist 6 at scale 2.5 both keep 960.
TEST(PlacementTest, PlaylistThirtyFourMovesTheCentreLineOnlyAtLargeScales) {
    EXPECT_EQ(overlay::ComputePlacement(Frame(1920, 1080, 3, 3, 34, 1.0f), kFallbackLayout).centerLine, 960.0f);
    EXPECT_NEAR(overlay::ComputePlacement(Frame(1920, 1080, 3, 3, 34, 2.5f), kFallbackLayout).centerLine, 725.96f,
                0.01f);
    EXPECT_EQ(overlay::ComputePlacement(Frame(1920, 1080, 3, 3, 6, 2.5f), kFallbackLayout).centerLine, 960.0f);
}

TEST(PlacementTest, AZeroSizedScreenTakesTheWidthBranch) {
    const overlay::Placement p = overlay::ComputePlacement(Frame(0, 0, 1, 1), kFallbackLayout);
    EXPECT_EQ(p.unitScale, 0.0f);  // 0 x 0.615 / 1033, not NaN from the height branch
}

class OverlayTest : public testing_core::PluginFixture {
protected:
    void SetUp() override {
        Load();
        host->RunFor(std::chrono::milliseconds(0));
        // The layout fetch cannot reach a service here, so the fallbacks are in force.
        WaitForFallbacks();
    }

    // Polls every 10 ms for up to 500 tries, until the layout thread leaves scoreboardLeft
    // nonzero, then checks two fallback values, so placement in these tests runs on the fallback
    // layout.
    void WaitForFallbacks() {
        for (int i = 0; i < 500 && plugin->scoreboardLeft.load() == 0.0f; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(plugin->scoreboardLeft.load(), 537.0f);
        ASSERT_EQ(plugin->yOffcenterOffset.load(), 32.0f);
    }

    // Gives a player a picture in the store, as a finished download would.
    void StorePicture(const PlayerDesc& player) {
        const auto path = root / (player.name + ".png");
        testing_core::WriteFile(path, testing_core::PngBytes(200, 10, 10));
        auto image = std::make_shared<ImageWrapper>(path.string());
        image->LoadForCanvas();
        std::lock_guard<std::mutex> lock(plugin->cacheMutex);
        plugin->imageStore[player.id] = image;
    }

    // Sort events for each adjacent pair come first, then the sorted id text, then pictures for
    // non-bots, and only after that is the scoreboard opened.
    void Match(const std::vector<PlayerDesc>& players, const std::string& sortedText) {
        for (std::size_t i = 0; i + 1 < players.size(); ++i)
            host->FireSort(players[i], players[i + 1]);
        host->FireSortedIds(sortedText);
        for (const PlayerDesc& player : players)
            if (!player.bot)
                StorePicture(player);
        host->OpenScoreboard();
    }

    static std::vector<Vector2F> TexturePositions(const std::vector<DrawCall>& calls) {
        std::vector<Vector2F> positions;
        for (const DrawCall& call : calls)
            if (call.kind == DrawCall::Kind::Texture)
                positions.push_back(call.position);
        return positions;
    }
};

// The bot keeps the second blue row but gets no picture, so B3's picture lands on the third row at
// 463.06 and 406.11 goes unused. The spectator gets no row, which leaves 3 against 3 with the full
// HD column, rows, scale and full alpha.
TEST_F(OverlayTest, DrawsEachPictureBesideItsRowAndSkipsBotsAndSpectators) {
    const std::vector<PlayerDesc> players = {
        {"B1", "Epic|b1|0", 0}, {"Bot", "Bot|x|0", 0, 0, true}, {"B3", "Epic|b3|0", 0},
        {"Watcher", "Epic|s|0", 0, 0, false, true}, {"O1", "Steam|o1|0", 1}, {"O2", "PS4|o2|0", 1},
        {"O3", "Switch|o3|0", 1}};
    Match(players, "Epic|b1|0 Bot_Bot Epic|s|0 Epic|b3|0 Steam|o1|0 PS4|o2|0 Switch|o3|0");
    ASSERT_EQ(plugin->blueCount, 3);
    ASSERT_EQ(plugin->orangeCount, 3);

    const std::vector<DrawCall> calls = host->RunFrame();
    const std::vector<Vector2F> positions = TexturePositions(calls);
    ASSERT_EQ(positions.size(), 5u);  // no picture for the bot, no row for the spectator
    const float expectedY[] = {349.15f, 463.06f, 613.94f, 670.89f, 727.85f};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        EXPECT_NEAR(positions[i].X, 429.93f, 0.01f);
        EXPECT_NEAR(positions[i].Y, expectedY[i], 0.01f) << "picture " << i;
    }
    for (const DrawCall& call : calls) {
        if (call.kind == DrawCall::Kind::Texture) {
            EXPECT_NEAR(call.scale, 0.99920f, 0.00001f);
            EXPECT_EQ(call.color.A, 255.0f);
        }
    }
}

// Drift is sorted on team 0, then its team changes to 255 before Match. The second colour call and
// the texture at index 3 carry alpha 103.333336, while the first colour call keeps 255.
TEST_F(OverlayTest, APlayerOnNeitherSideIsDrawnTranslucent) {
    PlayerDesc drifter{"Drift", "Epic|dr|0", 0};
    host->FireSort(drifter, {"O1", "Epic|o1|0", 1});
    host->FireStats();
    drifter.team = 255;
    Match({drifter, {"O1", "Epic|o1|0", 1}}, "Epic|dr|0 Epic|o1|0");
    const std::vector<DrawCall> calls = host->RunFrame();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, DrawCall::Kind::Color);
    EXPECT_EQ(calls[0].color.A, 255.0f);
    EXPECT_EQ(calls[1].kind, DrawCall::Kind::Color);
    EXPECT_EQ(calls[1].color.A, 103.333336f);
    EXPECT_EQ(calls[3].kind, DrawCall::Kind::Texture);
    EXPECT_EQ(calls[3].color.A, 103.333336f);
}

TEST_F(OverlayTest, DrawsNothingUnlessTheScoreboardIsOpenInARunningOnlineMatch) {
    Match({{"B1", "Epic|b1|0", 0}, {"O1", "Epic|o1|0", 1}}, "Epic|b1|0 Epic|o1|0");
    ASSERT_EQ(TexturePositions(host->RunFrame()).size(), 2u);

    struct Case {
        const char* what;
        std::function<void(simhost::HostState&)> change;
    };
    const Case cases[] = {
        {"offline", [](simhost::HostState& s) { s.online = false; }},
        {"no server", [](simhost::HostState& s) { s.server = false; }},
        {"match ended", [](simhost::HostState& s) { s.matchEnded = true; }},
    };
    // Each case changes one host flag, checks that the frame draws nothing, then restores the
    // saved state so the next case starts from a match that draws.
    for (const Case& c : cases) {
        const simhost::HostState saved = host->State();
        c.change(host->State());
        EXPECT_TRUE(host->RunFrame().empty()) << c.what;
        host->State() = saved;
    }
    host->CloseScoreboard();
    EXPECT_TRUE(host->RunFrame().empty()) << "scoreboard closed";
}

// With the scoreboard open but no players, a frame makes no draw calls and adds no log line.
TEST_F(OverlayTest, AnEmptyRosterDrawsAndLogsNothing) {
    host->OpenScoreboard();
    const std::size_t logsBefore = host->Logs().size();
    EXPECT_TRUE(host->RunFrame().empty());
    EXPECT_EQ(host->Logs().size(), logsBefore);
}

}  // namespace
