#pragma once
// The layout document the picture service sends: up to fourteen numbers by name. A pure
// function, so that any reply can be fed to it.

#include <array>
#include <cstddef>
#include <string>

namespace overlay {

inline constexpr std::size_t kLayoutValueCount = 14;

// The members' names, in the order they are read: a bad value stops the reading there,
// so the order is part of the result.
inline constexpr std::array<const char*, kLayoutValueCount> kLayoutKeys = {
    "scoreboardLeft",   "blueBottom",      "orangeTop",      "bannerDistance", "imageWidth",
    "imageHeight",      "centerX",         "centerY",        "scoreboardHeight", "scoreboardWidth",
    "imbalanceShift",   "mutatorSize",     "skipTickShift",  "yOffcenterOffset"};

using LayoutNumbers = std::array<float, kLayoutValueCount>;  // indexed like kLayoutKeys

// Parses `body` as one JSON document and replaces each value whose key it has, in key
// order; a missing key keeps its value. Raises the JSON library's error for a body that
// is not one JSON document, a document that is not an object, or a key whose value is
// not a number (a boolean counts as 0 or 1); values replaced before that one stay.
// A number beyond the range of float is such an error too (out_of_range.406), since
// converting it would be undefined.
void ReadLayoutDocument(const std::string& body, LayoutNumbers& values);

}  // namespace overlay
