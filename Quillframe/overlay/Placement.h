#pragma once
// Where the pictures go on a frame: one column, each team's rows from its first row on.
// Every quantity is a 32-bit float evaluated left to right exactly as written, so that
// the same inputs give the same pixels on every build.

#include <cstdint>

namespace overlay {

struct LayoutValues {
    float scoreboardLeft, blueBottom, orangeTop, bannerDistance, imageWidth;
    float scoreboardHeight, scoreboardWidth, imbalanceShift, mutatorSize, yOffcenterOffset;
};

struct FrameInputs {
    float screenWidth = 0.0f;
    float screenHeight = 0.0f;
    std::int32_t blueCount = 0;
    std::int32_t orangeCount = 0;
    std::int32_t playlist = 0;
    float interfaceScale = 1.0f;
    float displayScale = 1.0f;
};

struct Placement {
    float unitScale;     // k
    float centerLine;    // cx
    float column;        // X of every picture
    float firstBlueRow;
    float firstOrangeRow;
    float rowStep;
    float pictureScale;
};

Placement ComputePlacement(const FrameInputs& frame, const LayoutValues& layout);

// The y of the n-th row (0-based) of a block starting at `firstRow`.
inline float RowY(std::int32_t row, float rowStep, float firstRow) {
    return static_cast<float>(row) * rowStep + firstRow;
}

}  // namespace overlay
