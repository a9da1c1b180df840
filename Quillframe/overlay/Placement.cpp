/*
 * Computes where the overlay's picture column and each team's rows sit, from the screen size, the
 * host's scale factors, the team sizes, the playlist and the layout numbers. A unit scale k maps
 * layout units to pixels, and every layout distance is multiplied by k and by S, the product of
 * display and interface scale. The vertical base moves with the team imbalance. The blue block
 * starts one banner distance higher per blue player, while the orange block starts a fixed
 * distance below the base.
 */
#include "overlay/Placement.h"

#include <algorithm>

namespace overlay {
namespace {

constexpr float kWideAspect = 1.5f;
constexpr float kHeightFactor = 0.507f;
constexpr float kWidthFactor = 0.615f;
constexpr float kHalf = 0.5f;
constexpr float kReferencePictureWidth = 100.0f;
constexpr float kColumnFactor = 0.48f;
constexpr float kColumnOffset = 30.5f;
constexpr float kBlueOffset = 9.0f;
constexpr float kPictureScaleFactor = 2.0833333f;
constexpr std::int32_t kReferenceRows = 4;
constexpr std::int32_t kBlueCorrectionPerRow = 6;
// Only this playlist value moves the center line; see the mutatorSize clamp below.
constexpr std::int32_t kShiftedCenterPlaylist = 34;

// One team empty: the other team's extra players move the blocks one step less.
std::int32_t Imbalance(std::int32_t blue, std::int32_t orange) {
    std::int32_t difference = blue - orange;
    // Only when exactly one team is empty: blue 3 and orange 0 give 3, cut to 2. Blue 3 and orange
    // 1 give 2 unchanged, and both empty give 0.
    if ((blue == 0) != (orange == 0)) {
        if (difference > 0)
            difference -= 1;
        else if (difference < 0)
            difference += 1;
    }
    return difference;
}

}  // namespace

Placement ComputePlacement(const FrameInputs& frame, const LayoutValues& layout) {
    const float W = frame.screenWidth;
    const float H = frame.screenHeight;
    const float S = frame.displayScale * frame.interfaceScale;

    // For example, 1920 x 1080 has a ratio of about 1.78, above 1.5, so k = 1080 * 0.507 / 548 ≈
    // 0.999 with the fallback height.
    Placement p{};
    // A NaN ratio (0 x 0 screen) fails the test and takes the width branch.
    if (W / H > kWideAspect)
        p.unitScale = H * kHeightFactor / layout.scoreboardHeight;
    else
        p.unitScale = W * kWidthFactor / layout.scoreboardWidth;
    const float k = p.unitScale;

    p.centerLine = W * kHalf;
    // The min keeps the line at or left of mid-screen: with W 1920, k 1, S 1 and mutatorSize 478
    // it is min(1442, 960) = 960, so the line moves only once mutatorSize * k * S exceeds W / 2.
    if (frame.playlist == kShiftedCenterPlaylist)
        p.centerLine = std::min(W - k * layout.mutatorSize * S, W * kHalf);

    const float D = static_cast<float>(Imbalance(frame.blueCount, frame.orangeCount));
    const float yBase = D * layout.imbalanceShift * k * S + (k * layout.yOffcenterOffset * S + H * kHalf);

    p.column = (-layout.scoreboardLeft - (layout.imageWidth - kReferencePictureWidth) * kColumnFactor + kColumnOffset) *
                   k * S +
               p.centerLine;

    // Fewer than four blue players move the blue block down six layout units per missing row; two
    // players give 12.
    const float blueCorrection =
        static_cast<float>((kReferenceRows - frame.blueCount) * kBlueCorrectionPerRow);
    const float B = static_cast<float>(frame.blueCount);
    p.firstBlueRow = (blueCorrection - layout.blueBottom - B * layout.bannerDistance + kBlueOffset) * k * S + yBase;
    p.firstOrangeRow = k * layout.orangeTop * S + yBase;
    p.rowStep = layout.bannerDistance * k * S;
    // 0.48 * 2.0833333 is about 1, so the picture scale is about k * S.
    p.pictureScale = k * S * kColumnFactor * kPictureScaleFactor;
    return p;
}

}  // namespace overlay
