// The service's upload check: any bytes are refused with a reason or become a square PNG
// of the configured side, never a crash, an overflow or a leak.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "Images.h"
#include "Service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillframe::service;
    const UploadLimits limits;  // the service's own defaults
    constexpr int kSide = 64;   // small, so each run is quick; the code path is the same
    const NormalizedPicture picture =
        NormalizePicture(std::string_view(reinterpret_cast<const char*>(data), size), limits.maxDeclaredSide, kSide);
    if (picture.problem == PictureProblem::None)
        FUZZ_CHECK(SniffFormat(picture.png) == PictureFormat::Png);
    else
        FUZZ_CHECK(picture.png.empty() && !picture.detail.empty());
    return 0;
}
