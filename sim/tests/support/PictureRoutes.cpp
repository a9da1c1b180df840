/*
 * Draws a repeatable player picture as a PNG and serves it from the test HTTPS server.
 * PlayerPicturePng fills a side-by-side RGBA buffer with a rounded tile in the platform's colour.
 * For shown players it adds a disc whose hue comes from a hash of platform and id. Both shapes get
 * soft edges through Coverage. EncodePng writes the buffer out with stb_image_write.
 * ServePlayerPictures registers a route that takes platform, id and show/hide from the path and
 * returns that picture.
 */
#include "PictureRoutes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <stb_image_write.h>

namespace simtest {
namespace {

struct Colour {
    float r;
    float g;
    float b;
};

// Components are on a 0 to 255 scale; an unrecognised platform gets neutral grey.
Colour PlatformColour(const std::string& platform) {
    if (platform == "Epic") return {52, 52, 56};
    if (platform == "Steam") return {27, 40, 56};
    if (platform == "PS4") return {0, 55, 145};
    if (platform == "XboxOne") return {16, 124, 16};
    if (platform == "Switch") return {228, 0, 15};
    return {90, 90, 90};
}

// FNV-1a, so the same id always gets the same hue.
std::uint32_t Hash(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Maps a hue angle to a fully saturated colour, then lifts each channel into 60 to 240. For
// example, at 90 degrees h is 1.5 and x is 0.5, so c is {0.5, 1, 0} and the result is {150, 240,
// 60}.
Colour Hue(float degrees) {
    const float h = std::fmod(degrees, 360.0f) / 60.0f;
    const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
    Colour c{0, 0, 0};
    if (h < 1) c = {1, x, 0};
    else if (h < 2) c = {x, 1, 0};
    else if (h < 3) c = {0, 1, x};
    else if (h < 4) c = {0, x, 1};
    else if (h < 5) c = {x, 0, 1};
    else c = {1, 0, x};
    return {60 + 180 * c.r, 60 + 180 * c.g, 60 + 180 * c.b};
}

// 1 inside, 0 outside, a pixel-wide soft edge between.
float Coverage(float distanceInside) { return std::clamp(distanceInside + 0.5f, 0.0f, 1.0f); }

std::string EncodePng(const std::vector<unsigned char>& rgba, int side) {
    std::string png;
    // The callback may run several times, and each chunk is appended. The row stride is side * 4
    // bytes because rows are packed tightly.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &png, side, side, 4, rgba.data(), side * 4);
    return png;
}

}  // namespace

std::string PlayerPicturePng(const std::string& platform, const std::string& id, bool shown, int side) {
    const Colour tile = shown ? PlatformColour(platform) : Colour{110, 110, 110};
    const Colour disc = Hue(static_cast<float>(Hash(platform + "|" + id) % 360u));
    const float half = static_cast<float>(side) * 0.5f;
    const float corner = static_cast<float>(side) * 0.18f;
    const float radius = static_cast<float>(side) * 0.3f;
    std::vector<unsigned char> rgba(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4U);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Pixel centres are measured from the image centre, so both shapes are symmetric.
            const float px = static_cast<float>(x) + 0.5f - half;
            const float py = static_cast<float>(y) + 0.5f - half;
            // Rounded square: distance to the inner rectangle, minus the corner radius.
            const float qx = std::max(std::fabs(px) - (half - corner), 0.0f);
            const float qy = std::max(std::fabs(py) - (half - corner), 0.0f);
            // corner minus the distance is positive inside the rounded square. For example, at
            // side 64, half is 32, corner 11.52 and radius 19.2.
            const float tileAlpha = Coverage(corner - std::sqrt(qx * qx + qy * qy));
            // A hidden player gets only the grey tile, with no disc.
            const float discWeight = shown ? Coverage(radius - std::sqrt(px * px + py * py)) : 0.0f;
            unsigned char* pixel = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(side) +
                                          static_cast<std::size_t>(x)) * 4U];
            pixel[0] = static_cast<unsigned char>(tile.r + (disc.r - tile.r) * discWeight);
            pixel[1] = static_cast<unsigned char>(tile.g + (disc.g - tile.g) * discWeight);
            pixel[2] = static_cast<unsigned char>(tile.b + (disc.b - tile.b) * discWeight);
            // Alpha comes from the tile alone. The disc, with radius 0.3 of the side, lies inside
            // the tile, whose half-width is 0.5 of the side.
            pixel[3] = static_cast<unsigned char>(255.0f * tileAlpha);
        }
    }
    return EncodePng(rgba, side);
}

void ServePlayerPictures(testsupport::TestHttpsServer& server, int side) {
    server.Http().Get(R"(/platform/([^/]+)/id/([^/]+)/info/(show|hide))",
                      [side](const httplib::Request& request, httplib::Response& response) {
                          // The route's pattern allows only "show" or "hide" in capture 3, and
                          // captures 1 and 2 contain no '/'.
                          const bool shown = request.matches[3] == "show";
                          response.set_content(PlayerPicturePng(request.matches[1], request.matches[2], shown, side),
                                               "image/png");
                      });
}

}  // namespace simtest
