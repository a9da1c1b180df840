#pragma once
// Plain value types that cross the host boundary.

#include <cstdint>

struct Vector2 {
    int X = 0;
    int Y = 0;
};

struct Vector2F {
    float X = 0.0f;
    float Y = 0.0f;
};

// Canvas colours are on the host's 0..255 scale, alpha included.
struct LinearColor {
    float R = 0.0f;
    float G = 0.0f;
    float B = 0.0f;
    float A = 0.0f;
};

namespace host {
// Address of a game object as the host lays it out in memory. 0 means "no object".
using Address = std::uintptr_t;
// Opaque handle of a host-side resource (image, canvas, window). 0 means "none".
using Handle = std::uint64_t;
}  // namespace host
