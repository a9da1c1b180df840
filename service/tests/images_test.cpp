/*
 * Checks the picture pipeline. NormalizePicture takes uploaded bytes, judges PNG or JPEG by
 * signature, and refuses oversized declared dimensions before any decoding. What it accepts is
 * re-encoded as a square PNG of a fixed side, with metadata such as text chunks dropped. The tests
 * also check that identicons and the placeholder are deterministic, sized as asked and distinct
 * where their inputs differ. DecodePicture reads back the size of a produced PNG.
 */
#include "Images.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace quillframe::service {
namespace {

using test::DecodePicture;
using test::MakeJpeg;
using test::MakePng;
using test::MakePngHeaderOnly;

// A JPEG start, a comment segment, then a baseline frame header declaring the size.
std::string JpegDeclaring(std::uint16_t width, std::uint16_t height)
{
    // Height is written before width, each as two big-endian bytes, followed by ten filler bytes.
    // A picture built this way can pass or fail the size check but never decodes.
    std::string jpeg("\xff\xd8\xff\xfe\x00\x04hi\xff\xc0\x00\x11\x08", 13);
    for (const std::uint16_t value : {height, width}) {
        jpeg.push_back(static_cast<char>(value >> 8));
        jpeg.push_back(static_cast<char>(value & 0xff));
    }
    return jpeg + std::string(10, '\x01');
}

// One row: a name for failure messages, the input bytes and the problem expected.
struct PictureCase {
    std::string name;
    std::string bytes;
    PictureProblem problem;
};

TEST(Images, NormalizeRefusesWhatIsNotASmallPngOrJpeg)
{
    const std::string png = MakePng(40, 30);
    // GIF, BMP, text and empty input are all NotPngOrJpeg. A declared side above 4096 is TooLarge
    // even when no pixels follow, so size is checked before decoding. A zero width, a missing
    // pixel stream or a truncated file is Undecodable.
    const std::vector<PictureCase> cases{
        {"png", png, PictureProblem::None},
        {"jpeg", MakeJpeg(64, 48), PictureProblem::None},
        {"largest accepted side", MakePng(4096, 1), PictureProblem::None},
        {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", PictureProblem::NotPngOrJpeg},
        {"text", "hello, I am not a picture", PictureProblem::NotPngOrJpeg},
        {"empty", "", PictureProblem::NotPngOrJpeg},
        {"bmp", "BM" + std::string(60, '\0'), PictureProblem::NotPngOrJpeg},
        {"declares 50000x50000", MakePngHeaderOnly(50000, 50000), PictureProblem::TooLarge},
        {"declares 4097 wide", MakePngHeaderOnly(4097, 10), PictureProblem::TooLarge},
        {"jpeg declaring 60000 high", JpegDeclaring(100, 60000), PictureProblem::TooLarge},
        {"jpeg declaring 0 wide", JpegDeclaring(0, 10), PictureProblem::Undecodable},
        {"header without pixels", MakePngHeaderOnly(100, 100), PictureProblem::Undecodable},
        {"truncated png", png.substr(0, png.size() / 2), PictureProblem::Undecodable},
        {"signature only", std::string("\x89PNG\r\n\x1a\n", 8), PictureProblem::Undecodable},
        {"jpeg signature then junk", std::string("\xff\xd8\xff", 3) + std::string(200, 'j'), PictureProblem::Undecodable},
    };
    for (const auto& [name, bytes, problem] : cases) {
        // 4096 is the largest accepted side of the source and 64 the side of the output.
        const NormalizedPicture result = NormalizePicture(bytes, 4096, 64);
        EXPECT_EQ(result.problem, problem) << name << ": " << result.detail;
        // Output and problem exclude each other: png is filled only on success and detail only on
        // failure.
        EXPECT_EQ(result.png.empty(), problem != PictureProblem::None) << name;
        EXPECT_EQ(result.detail.empty(), problem == PictureProblem::None) << name;
    }
}

TEST(Images, NormalizeMakesAFixedSizeSquarePngWithoutExtraChunks)
{
    // A text chunk, as cameras and phones leave location data, must not survive.
    std::string withText = MakePng(300, 200);
    // Type, keyword, NUL and text make 14 bytes. The length field counts only the ten data bytes
    // after the type.
    const std::string textData = std::string("tEXtGPS\0secret", 14);
    std::string textChunk = std::string("\x00\x00\x00\x0a", 4) + textData;
    // The CRC covers type and data, so the inserted chunk is well formed, and its removal is the
    // normalizer's doing, not a decode error.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(textData.data()), static_cast<uInt>(textData.size()));
    for (int shift = 24; shift >= 0; shift -= 8) textChunk.push_back(static_cast<char>((crc >> shift) & 0xff));
    // The 8-byte signature plus the 25-byte IHDR chunk (length, type, 13 data bytes, CRC) end at
    // offset 33.
    withText.insert(33, textChunk); // right after the IHDR chunk
    // Both a 300x200 PNG and a 200x300 JPEG must come out as 96x96.
    for (const auto& source : {withText, MakeJpeg(200, 300)}) {
        const NormalizedPicture result = NormalizePicture(source, 4096, 96);
        ASSERT_EQ(result.problem, PictureProblem::None) << result.detail;
        EXPECT_EQ(SniffFormat(result.png), PictureFormat::Png);
        const auto decoded = DecodePicture(result.png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 96);
        EXPECT_EQ(decoded->height, 96);
        // Neither the text nor the chunk type survives re-encoding.
        EXPECT_EQ(result.png.find("secret"), std::string::npos);
        EXPECT_EQ(result.png.find("tEXt"), std::string::npos);
    }
}

TEST(Images, IdenticonsAreStablePerPlatformAndId)
{
    const std::string steam = IdenticonPng("Steam", "76561198000000000", 64);
    EXPECT_EQ(steam, IdenticonPng("Steam", "76561198000000000", 64));
    EXPECT_NE(steam, IdenticonPng("Epic", "76561198000000000", 64));
    EXPECT_NE(steam, IdenticonPng("Steam", "76561198000000001", 64));
    // Platform and id are combined without ambiguity: "a" with "bc" and "ab" with "c" draw
    // differently.
    EXPECT_NE(IdenticonPng("a", "bc", 64), IdenticonPng("ab", "c", 64));
    const auto decoded = DecodePicture(steam);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 64);
    EXPECT_EQ(decoded->height, 64);
}

TEST(Images, PlaceholderIsAPictureOfTheRequestedSize)
{
    const auto decoded = DecodePicture(PlaceholderPng(128));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 128);
    // The placeholder is byte-stable for a given side, so its tag is stable across calls, and
    // different sides give different tags.
    EXPECT_EQ(ContentEtag(PlaceholderPng(128)), ContentEtag(PlaceholderPng(128)));
    EXPECT_NE(ContentEtag(PlaceholderPng(128)), ContentEtag(PlaceholderPng(64)));
}

} // namespace
} // namespace quillframe::service
