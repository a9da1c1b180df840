#pragma once
// Pictures in and out: uploaded bytes are checked, decoded and re-encoded here, and the
// generated pictures (identicons and the neutral placeholder) are drawn here.

#include <string>
#include <string_view>

namespace quillframe::service {

enum class PictureFormat { Unknown, Png, Jpeg };

// Looks at the signature only; says nothing about whether the rest decodes.
PictureFormat SniffFormat(std::string_view bytes);

enum class PictureProblem { None, NotPngOrJpeg, TooLarge, Undecodable };

struct NormalizedPicture {
    PictureProblem problem = PictureProblem::None;
    std::string png;    // square, side x side, no metadata; empty unless problem is None
    std::string detail; // for the uploader: what was wrong
};

// Any thread. Reads the declared dimensions before decoding, so a small file that claims
// a huge image is refused without allocating for it. Crops to the centre square.
// maxDeclaredSide is at most 16384, so width x height x 4 stays within int.
NormalizedPicture NormalizePicture(std::string_view bytes, int maxDeclaredSide, int side);

// The same platform and id always give the same picture.
std::string IdenticonPng(std::string_view platform, std::string_view accountId, int side);

// One neutral head-and-shoulders outline for hidden players.
std::string PlaceholderPng(int side);

// A strong validator for stored bytes: quoted, as the ETag header carries it.
std::string ContentEtag(std::string_view bytes);

std::string Sha256Hex(std::string_view bytes);

} // namespace quillframe::service
