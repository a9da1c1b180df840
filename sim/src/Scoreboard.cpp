#include "Scoreboard.h"

#include <algorithm>

namespace sim {
namespace {

// The game's scoreboard in design units.
constexpr float kWidth = 1033.0f;
constexpr float kHeight = 548.0f;
constexpr float kLeftOfCentre = 537.0f;      // from the screen's centre line to the left edge
constexpr float kRowPitch = 57.0f;
constexpr float kBannerHeight = 51.0f;       // the rest of a pitch is the gap between rows
constexpr float kBlueEndAboveCentre = 52.0f;
constexpr float kOrangeStartBelowCentre = 42.0f;
constexpr float kCentreBelowMiddle = 32.0f;  // the board sits a little below the screen's middle
constexpr float kImbalanceStep = 32.0f;      // the board moves this far per extra player on one side
constexpr float kMutatorPanel = 478.0f;      // playlist 34 shows a panel that pushes the board left
constexpr int kMutatorPlaylist = 34;
constexpr float kWideAspect = 1.5f;
constexpr float kHeightShare = 0.507f;
constexpr float kWidthShare = 0.615f;

constexpr Rgba kArena{22, 26, 34, 255};
constexpr Rgba kPanel{12, 14, 20, 255};
constexpr Rgba kBlue[2] = {{38, 92, 196, 255}, {30, 76, 170, 255}};
constexpr Rgba kOrange[2] = {{222, 118, 34, 255}, {196, 100, 26, 255}};
constexpr Rgba kScoreBand{48, 52, 62, 255};

// With one side empty, the other side's extra players move the board one step less.
int Imbalance(int blue, int orange) {
    int difference = blue - orange;
    if ((blue == 0) != (orange == 0))
        difference += difference > 0 ? -1 : (difference < 0 ? 1 : 0);
    return difference;
}

}  // namespace

void PaintScoreboard(Picture& picture, const simhost::HostState& host, const ScoreboardView& view) {
    picture.Fill(kArena);
    if (!view.open)
        return;
    const float width = static_cast<float>(host.screen.X);
    const float height = static_cast<float>(host.screen.Y);
    if (width <= 0.0f || height <= 0.0f)
        return;
    // One design unit in screen pixels: the board keeps its share of the shorter side.
    const float unit = (width / height > kWideAspect ? height * kHeightShare / kHeight : width * kWidthShare / kWidth) *
                       host.displayScale * host.interfaceScale;
    float centreX = width * 0.5f;
    if (host.playlist == kMutatorPlaylist)
        centreX = std::min(width - unit * kMutatorPanel, centreX);
    const float centreY = height * 0.5f + kCentreBelowMiddle * unit +
                          static_cast<float>(Imbalance(view.bluePlayers, view.orangePlayers)) * kImbalanceStep * unit;
    const float left = centreX - kLeftOfCentre * unit;
    const float right = left + kWidth * unit;

    const float blueEnd = centreY - kBlueEndAboveCentre * unit;
    const float orangeStart = centreY + kOrangeStartBelowCentre * unit;
    const float blueTop = blueEnd - static_cast<float>(view.bluePlayers) * kRowPitch * unit;
    const float orangeBottom = orangeStart + static_cast<float>(view.orangePlayers) * kRowPitch * unit;
    const float margin = 8.0f * unit;
    picture.FillRect(left - margin, blueTop - margin, right + margin, orangeBottom + margin, kPanel);
    picture.FillRect(left, blueEnd + margin, right, orangeStart - margin, kScoreBand);
    for (int row = 0; row < view.bluePlayers; ++row) {
        const float top = blueTop + static_cast<float>(row) * kRowPitch * unit;
        picture.FillRect(left, top, right, top + kBannerHeight * unit, kBlue[row % 2]);
    }
    for (int row = 0; row < view.orangePlayers; ++row) {
        const float top = orangeStart + static_cast<float>(row) * kRowPitch * unit;
        picture.FillRect(left, top, right, top + kBannerHeight * unit, kOrange[row % 2]);
    }
}

}  // namespace sim
