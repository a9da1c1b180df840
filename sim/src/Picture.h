#pragma once
// A software picture of the screen: what the --png frames are painted into. Plain RGBA
// bytes, 8 bits a channel, rows top to bottom, always opaque once a backdrop is painted.
//
// Threads: driver thread only, like the frames it shows.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "SimHost.h"

namespace sim {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
};

class Picture {
public:
    Picture(int width, int height);  // negative sizes count as 0

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<std::uint8_t>& Pixels() const { return rgba_; }
    Rgba At(int x, int y) const;  // transparent black outside

    void Fill(Rgba color);
    // Paints [x0, x1) x [y0, y1), rounded to whole pixels and cut to the picture.
    void FillRect(float x0, float y0, float x1, float y1, Rgba color);
    // Blends one pixel over what is there ("source over"); coverage 0..1 scales its alpha.
    void Blend(int x, int y, float r, float g, float b, float a);
    // A host canvas texture: top-left at (x, y), scale times its size, every texel
    // multiplied by `tint` (0..255 a channel, as the host's canvas takes it), alpha
    // included, and blended over the picture. Sampled bilinearly so that a scale near 1
    // does not drop rows.
    void DrawTexture(const simhost::DecodedImage& image, float x, float y, float scale, const LinearColor& tint);

    // False when the file cannot be written.
    bool WritePng(const std::filesystem::path& path) const;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> rgba_;
};

}  // namespace sim
