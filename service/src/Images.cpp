/*
 * Checks, decodes and re-encodes uploaded pictures and draws the generated ones, all as side x
 * side RGBA buffers handed to stb for PNG output. NormalizePicture sniffs the signature, reads the
 * declared size from the PNG or JPEG header, refuses anything too large before stb allocates,
 * decodes to four channels, crops the centre square and re-encodes. IdenticonPng hashes a seed
 * built from platform and id with SHA-256 and paints mirrored cells from the digest;
 * PlaceholderPng paints two overlapping circles. ContentEtag and Sha256Hex share the same OpenSSL
 * digest.
 */
#include "Images.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillframe::service {
namespace {

constexpr int channels = 4; // RGBA throughout

struct Rgba {
    std::uint8_t r, g, b, a;
};

// stb streams the PNG through the callback, which appends each chunk to png; a zero return from
// stb means failure, and the caller then sees an empty string. The row stride is side * 4 because
// the buffer is tightly packed RGBA.
std::string EncodePng(const std::vector<std::uint8_t>& pixels, int side)
{
    std::string png;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (stbi_write_png_to_func(append, &png, side, side, channels, pixels.data(), side * channels) == 0) png.clear();
    return png;
}

std::array<std::uint8_t, 32> Sha256(std::string_view bytes)
{
    // EVP_Digest fills all 32 bytes for SHA-256, so the reported length is not needed afterwards.
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

struct StbiFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// The largest centred square of a decoded picture, scaled to side x side.
std::vector<std::uint8_t> CropAndScale(const stbi_uc* pixels, int width, int height, int side)
{
    // Example: a 300x200 picture gives square 200, so the window starts at row (200 - 200) / 2 = 0
    // and column (300 - 200) / 2 = 50. The input stride stays the full row width, so stb reads the
    // window straight out of the original rows without copying them.
    const int square = std::min(width, height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    const stbi_uc* topLeft = pixels + static_cast<std::size_t>((height - square) / 2) * rowBytes
        + static_cast<std::size_t>((width - square) / 2) * channels;
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * channels);
    // Channel 3 is named as alpha so the sRGB-aware resize weights colour by alpha; the output
    // stride of 0 means tightly packed rows.
    stbir_resize_uint8_srgb(topLeft, square, square, static_cast<int>(rowBytes), scaled.data(), side, side, 0,
        channels, 3, 0);
    return scaled;
}

Rgba HueToColour(std::uint8_t hueByte)
{
    // A saturated, mid-light colour so that every identicon reads well on the scoreboard.
    const double hue = hueByte / 256.0 * 6.0;
    const double x = 1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0);
    const std::array<std::array<double, 3>, 6> sextants{{
        {1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x},
    }};
    const auto& rgb = sextants[static_cast<std::size_t>(hue) % 6];
    // Each channel maps 0..1 onto 50..220, so no colour reaches pure black or white.
    const auto channel = [](double value) { return static_cast<std::uint8_t>(50 + value * 170); };
    return {channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), 255};
}

void Fill(std::vector<std::uint8_t>& pixels, int side, int x0, int y0, int x1, int y1, Rgba colour)
{
    // The rectangle is half-open, [x0, x1) by [y0, y1), and it is clipped to the side x side
    // buffer, so callers may pass edges that lie outside it.
    for (int y = std::max(0, y0); y < std::min(side, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(side, x1); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * channels;
            pixels[at] = colour.r;
            pixels[at + 1] = colour.g;
            pixels[at + 2] = colour.b;
            pixels[at + 3] = colour.a;
        }
    }
}

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

// The value is read most significant byte first from count bytes (at most 4). The caller must make
// sure at + count stays inside bytes.
std::uint32_t BigEndian(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// A PNG states its size in the IHDR chunk, which must come first.
std::optional<Size> DeclaredPngSize(std::string_view bytes)
{
    // The 8-byte signature comes first, then the chunk length at 8 and the type at 12; width and
    // height follow at 16 and 20. A PNG therefore needs at least 24 bytes before its size can be
    // read.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    return Size{BigEndian(bytes, 16, 4), BigEndian(bytes, 20, 4)};
}

// A JPEG states its size in its start-of-frame segment: walk the segment lengths to it.
// stb's own header reader refuses huge sizes without saying so, hence this walk.
std::optional<Size> DeclaredJpegSize(std::string_view bytes)
{
    std::size_t at = 2; // past the start-of-image marker
    while (at + 4 <= bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[at]) != 0xff) return std::nullopt;
        const std::uint8_t marker = static_cast<std::uint8_t>(bytes[at + 1]);
        // A run of 0xff bytes may pad the space before a marker; each one moves the walk on by a
        // single byte.
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        // These markers, TEM and RST0 through EOI, have no length field after them, so only the
        // two marker bytes are skipped.
        const bool standalone = marker == 0x01 || (marker >= 0xd0 && marker <= 0xd9);
        if (standalone) {
            at += 2;
            continue;
        }
        const std::uint32_t length = BigEndian(bytes, at + 2, 2);
        // Every marker from 0xc0 to 0xcf is a frame header except DHT (0xc4), JPG (0xc8) and DAC
        // (0xcc). After the length comes one precision byte, then the height at +5 and the width
        // at +7, so at + 9 bytes must be present.
        const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame) {
            if (length < 7 || at + 9 > bytes.size()) return std::nullopt;
            return Size{BigEndian(bytes, at + 7, 2), BigEndian(bytes, at + 5, 2)};
        }
        // The length counts itself but not the marker, hence 2 + length. Refusing lengths below 2
        // makes every step advance the walk.
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

std::string IdenticonSeed(std::string_view platform, std::string_view accountId)
{
    // '\n' cannot occur in either key, so ("a", "bc") and ("ab", "c") stay apart.
    return fmt::format("quillframe-identicon-1\n{}\n{}", platform, accountId);
}

} // namespace

PictureFormat SniffFormat(std::string_view bytes)
{
    constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);
    constexpr std::string_view jpegSignature("\xff\xd8\xff", 3);
    // For input shorter than a signature, substr returns fewer bytes, so the comparison fails
    // rather than reading past the end.
    if (bytes.substr(0, pngSignature.size()) == pngSignature) return PictureFormat::Png;
    if (bytes.substr(0, jpegSignature.size()) == jpegSignature) return PictureFormat::Jpeg;
    return PictureFormat::Unknown;
}

NormalizedPicture NormalizePicture(std::string_view bytes, int maxDeclaredSide, int side)
{
    if (SniffFormat(bytes) == PictureFormat::Unknown) {
        return {PictureProblem::NotPngOrJpeg, {}, "the file is neither a PNG nor a JPEG picture"};
    }
    // A declared width or height of zero is refused here too, so the later casts and the crop
    // never see an empty picture.
    const auto declared = SniffFormat(bytes) == PictureFormat::Png ? DeclaredPngSize(bytes) : DeclaredJpegSize(bytes);
    if (!declared || declared->width == 0 || declared->height == 0) {
        return {PictureProblem::Undecodable, {}, "the picture's header cannot be read"};
    }
    // Converting the limit to unsigned lets it be compared with the declared uint32 sizes without
    // a signed/unsigned mismatch.
    const auto maxSide = static_cast<std::uint32_t>(maxDeclaredSide);
    if (declared->width > maxSide || declared->height > maxSide) {
        return {PictureProblem::TooLarge, {}, fmt::format("the picture is {}x{}; at most {} pixels on a side are accepted",
            declared->width, declared->height, maxDeclaredSide)};
    }
    const int width = static_cast<int>(declared->width);
    const int height = static_cast<int>(declared->height);
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size()); // the body limit keeps this far below INT_MAX
    int fileChannels = 0;
    int decodedWidth = 0;
    int decodedHeight = 0;
    // stb is forced to four channels whatever the file holds. The unique_ptr frees the decoded
    // buffer on every return below.
    std::unique_ptr<stbi_uc, StbiFree> pixels(
        stbi_load_from_memory(data, length, &decodedWidth, &decodedHeight, &fileChannels, channels));
    // The decoded size must equal the size read from the header, because the size check above was
    // made against the header alone.
    if (!pixels || decodedWidth != width || decodedHeight != height) {
        return {PictureProblem::Undecodable, {}, "the picture cannot be decoded"};
    }
    std::string png = EncodePng(CropAndScale(pixels.get(), width, height, side), side);
    if (png.empty()) return {PictureProblem::Undecodable, {}, "the picture cannot be re-encoded"};
    return {PictureProblem::None, std::move(png), {}};
}

std::string IdenticonPng(std::string_view platform, std::string_view accountId, int side)
{
    // A 5x5 grid mirrored left to right, in one colour, on a light background; the
    // digest's first bytes pick the colour, the next ones the 15 free cells.
    const auto digest = Sha256(IdenticonSeed(platform, accountId));
    const Rgba background{240, 240, 240, 255};
    // The colour comes from digest byte 0 and the cell bits from bytes 1 and 2: bit n is bit n % 8
    // of byte 1 + n / 8, so bit 9 is bit 1 of byte 2 and bits 0..14 are used.
    const Rgba foreground = HueToColour(digest[0]);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * channels);
    Fill(pixels, side, 0, 0, side, side, background);
    // Example for side 48: margin 4 and cell (48 - 8) / 5 = 8, so the grid covers pixels 4 to 44.
    // Any remainder of the division is left as background.
    const int margin = side / 10;
    const int cell = (side - 2 * margin) / 5;
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 3; ++column) {
            const int bit = row * 3 + column;
            if ((digest[1 + static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1) == 0) continue;
            // Each of columns 0..2 is painted at x and 4 - x; column 2 maps onto itself and is
            // simply filled twice.
            for (const int x : {column, 4 - column}) {
                Fill(pixels, side, margin + x * cell, margin + row * cell, margin + (x + 1) * cell,
                    margin + (row + 1) * cell, foreground);
            }
        }
    }
    return EncodePng(pixels, side);
}

std::string PlaceholderPng(int side)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * channels);
    const Rgba background{200, 200, 200, 255};
    const Rgba figure{150, 150, 150, 255};
    Fill(pixels, side, 0, 0, side, side, background);
    // Distances are measured from pixel centres (+0.5). For side 48 the head has radius 8.64
    // around y 18.24, and the shoulder circle has radius 16.32 around y 47.04, so only its upper
    // part (from y 30.72 down) falls inside the picture.
    const double centre = side / 2.0;
    const double headRadius = side * 0.18;
    const double headCentreY = side * 0.38;
    const double shoulderRadius = side * 0.34;
    const double shoulderCentreY = side * 0.98;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double dx = x + 0.5 - centre;
            const bool inHead = std::hypot(dx, y + 0.5 - headCentreY) <= headRadius;
            const bool inShoulders = std::hypot(dx, y + 0.5 - shoulderCentreY) <= shoulderRadius;
            if (inHead || inShoulders) Fill(pixels, side, x, y, x + 1, y + 1, figure);
        }
    }
    return EncodePng(pixels, side);
}

std::string ContentEtag(std::string_view bytes)
{
    // The first 32 hex digits are 128 bits of the SHA-256 digest, placed in quotes, so the tag is
    // 34 characters long.
    return fmt::format("\"{}\"", Sha256Hex(bytes).substr(0, 32));
}

std::string Sha256Hex(std::string_view bytes)
{
    std::string hex;
    // Two lowercase hex digits per byte give 64 characters.
    for (const auto byte : Sha256(bytes)) hex += fmt::format("{:02x}", byte);
    return hex;
}

} // namespace quillframe::service
