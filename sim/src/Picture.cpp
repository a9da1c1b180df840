/*
 * Holds a screen-sized RGBA8 buffer, rows top to bottom, and paints into it. FillRect overwrites
 * whole pixels, and Blend composites one pixel source-over. DrawTexture scales a decoded host
 * image by bilinear sampling, tints it and hands each pixel to Blend, and WritePng saves the
 * buffer. Every pixel access uses the index (y * width + x) * 4, and coordinates outside the
 * picture are cut away or ignored rather than written.
 */
#include "Picture.h"

#include <algorithm>
#include <cmath>

#include <stb_image_write.h>

namespace sim {
namespace {

constexpr float kChannelMax = 255.0f;

// Coordinates are clamped to the edge, so neighbours past the border repeat the border texel; the
// image must be at least 1 x 1, which DrawTexture checks first.
float Channel(const simhost::DecodedImage& image, int x, int y, int channel) {
    x = std::clamp(x, 0, image.width - 1);
    y = std::clamp(y, 0, image.height - 1);
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                            static_cast<std::size_t>(x)) * 4U + static_cast<std::size_t>(channel);
    return static_cast<float>(image.rgba[at]);
}

// Premultiplied bilinear sample, so that transparent texels do not darken their edges.
void Sample(const simhost::DecodedImage& image, float u, float v, float out[4]) {
    // Texel i is centred at i + 0.5, so shifting by half a texel makes floor give the upper-left
    // neighbour: u = 3.0 gives fx = 2.5, x0 = 2 and tx = 0.5, half of texel 2 and half of texel 3.
    const float fx = u - 0.5f;
    const float fy = v - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const float tx = fx - static_cast<float>(x0);
    const float ty = fy - static_cast<float>(y0);
    // The weights are in the same order as xs and ys (upper-left, upper-right, lower-left,
    // lower-right) and sum to 1.
    const float weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    const int xs[4] = {x0, x0 + 1, x0, x0 + 1};
    const int ys[4] = {y0, y0, y0 + 1, y0 + 1};
    for (int c = 0; c < 4; ++c)
        out[c] = 0.0f;
    for (int i = 0; i < 4; ++i) {
        // Colour is weighted by each texel's alpha, and out[3] becomes the weighted mean alpha in
        // 0..1.
        const float alpha = Channel(image, xs[i], ys[i], 3) / kChannelMax;
        for (int c = 0; c < 3; ++c)
            out[c] += weights[i] * Channel(image, xs[i], ys[i], c) * alpha;
        out[3] += weights[i] * alpha;
    }
    // Dividing by the mean alpha undoes the premultiplication; when all four neighbours are fully
    // transparent, RGB stays 0 and alpha 0, which Blend then skips.
    if (out[3] > 0.0f) {
        for (int c = 0; c < 3; ++c)
            out[c] /= out[3];
    }
}

// Values are clamped before rounding, so float overshoot past 255 or below 0 cannot wrap in the
// byte cast.
std::uint8_t ToByte(float value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, kChannelMax)));
}

}  // namespace

// The buffer starts zero-filled, which is transparent black until something is painted.
Picture::Picture(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      rgba_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4U, 0) {}

Rgba Picture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return Rgba{0, 0, 0, 0};
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                            static_cast<std::size_t>(x)) * 4U;
    return Rgba{rgba_[at], rgba_[at + 1], rgba_[at + 2], rgba_[at + 3]};
}

// Fill overwrites every pixel, alpha included; it does not blend.
void Picture::Fill(Rgba color) { FillRect(0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_), color); }

void Picture::FillRect(float x0, float y0, float x1, float y1, Rgba color) {
    // Each edge rounds to the nearest pixel boundary: x0 = 0.4 and x1 = 2.6 paint columns 0 to 2.
    // Reversed edges paint nothing.
    const int left = std::max(0, static_cast<int>(std::lround(x0)));
    const int top = std::max(0, static_cast<int>(std::lround(y0)));
    const int right = std::min(width_, static_cast<int>(std::lround(x1)));
    const int bottom = std::min(height_, static_cast<int>(std::lround(y1)));
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                    static_cast<std::size_t>(x)) * 4U;
            rgba_[at] = color.r;
            rgba_[at + 1] = color.g;
            rgba_[at + 2] = color.b;
            rgba_[at + 3] = color.a;
        }
    }
}

void Picture::Blend(int x, int y, float r, float g, float b, float a) {
    // A pixel outside the picture, or zero or negative coverage, leaves the buffer untouched;
    // coverage above 1 is clamped.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || a <= 0.0f)
        return;
    a = std::min(a, 1.0f);
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                            static_cast<std::size_t>(x)) * 4U;
    const float source[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const float below = static_cast<float>(rgba_[at + static_cast<std::size_t>(c)]);
        // Source-over per channel: red 255 at a = 0.5 over black gives 127.5, which rounds to 128.
        rgba_[at + static_cast<std::size_t>(c)] = ToByte(source[c] * a + below * (1.0f - a));
    }
    const float belowAlpha = static_cast<float>(rgba_[at + 3]) / kChannelMax;
    // Alpha composes as a + below * (1 - a), so an opaque pixel stays 255 whatever is blended over
    // it.
    rgba_[at + 3] = ToByte((a + belowAlpha * (1.0f - a)) * kChannelMax);
}

void Picture::DrawTexture(const simhost::DecodedImage& image, float x, float y, float scale, const LinearColor& tint) {
    // Written as !(scale > 0) so that a NaN scale is rejected as well.
    if (image.width <= 0 || image.height <= 0 || !(scale > 0.0f))
        return;
    const float drawnWidth = static_cast<float>(image.width) * scale;
    const float drawnHeight = static_cast<float>(image.height) * scale;
    // The pixel range rounds outward and is cut to the picture; the centre tests below decide
    // which pixels are painted.
    const int left = std::max(0, static_cast<int>(std::floor(x)));
    const int top = std::max(0, static_cast<int>(std::floor(y)));
    const int right = std::min(width_, static_cast<int>(std::ceil(x + drawnWidth)));
    const int bottom = std::min(height_, static_cast<int>(std::ceil(y + drawnHeight)));
    const float tintRgb[3] = {tint.R / kChannelMax, tint.G / kChannelMax, tint.B / kChannelMax};
    // Tint RGB becomes a 0..1 multiplier without clamping; only tint alpha is clamped to 0..1.
    const float tintAlpha = std::clamp(tint.A / kChannelMax, 0.0f, 1.0f);
    for (int py = top; py < bottom; ++py) {
        // Pixel centres that fall inside the drawn rectangle are painted.
        const float cy = static_cast<float>(py) + 0.5f;
        if (cy < y || cy >= y + drawnHeight)
            continue;
        for (int px = left; px < right; ++px) {
            const float cx = static_cast<float>(px) + 0.5f;
            if (cx < x || cx >= x + drawnWidth)
                continue;
            float texel[4];
            // The pixel centre maps back into source texels: at scale 2, a centre 3.5 pixels right
            // of x gives u = 1.75.
            Sample(image, (cx - x) / scale, (cy - y) / scale, texel);
            Blend(px, py, texel[0] * tintRgb[0], texel[1] * tintRgb[1], texel[2] * tintRgb[2], texel[3] * tintAlpha);
        }
    }
}

bool Picture::WritePng(const std::filesystem::path& path) const {
    // An empty picture writes no file and reports false, as a failed write does.
    if (width_ == 0 || height_ == 0)
        return false;
    // stb's default effort takes about a second for a full-HD frame; the flat backdrops
    // compress nearly as well at the lowest.
    stbi_write_png_compression_level = 1;
    // Rows are width * 4 bytes apart; stb returns nonzero on success.
    return stbi_write_png(path.string().c_str(), width_, height_, 4, rgba_.data(), width_ * 4) != 0;
}

}  // namespace sim
