/*
 * Paints Dear ImGui draw data into a Picture in software. RasteriseDrawData walks every draw list
 * and command, turns each command's clip rectangle into picture pixels relative to the display
 * origin, and hands each index triple to FillTriangle. FillTriangle makes the triangle clockwise
 * and scans its bounding box cut to the clip. It keeps pixel centres by their edge functions with
 * the top-left tie rule, then interpolates vertex colour and texture coordinates barycentrically
 * before blending into the picture. Only commands that use the font texture sample the atlas; the
 * rest multiply by white.
 */
#include "GuiRaster.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "Picture.h"

namespace sim {
namespace {

// A position relative to the display origin, kept in doubles for the edge products below.
struct Point {
    double x;
    double y;
};

// Twice the signed area of (a, b, p); positive when p is on the inner side of a -> b for
// triangles wound clockwise on screen (y grows downwards).
double Edge(const Point& a, const Point& b, const Point& p) {
    // Cross product of (b - a) and (p - a): for a = (0, 0), b = (4, 0), p = (0, 2) it is 4 * 2 - 0
    // * 0 = 8, positive, and p lies below a rightward edge, inside a clockwise triangle.
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// For clockwise triangles on screen: a horizontal edge going right is a top edge, an
// edge going up is a left edge. Pixels exactly on such edges belong to this triangle.
bool IsTopLeft(const Point& a, const Point& b) { return (a.y == b.y && b.x > a.x) || b.y < a.y; }

// A centre strictly inside an edge counts; a centre exactly on it (w == 0) counts only for a top
// or left edge, so two triangles sharing that edge paint it once.
bool Inside(double w, bool topLeft) { return w > 0.0 || (w == 0.0 && topLeft); }

// Takes the 8-bit field at bit `shift` of a packed colour as 0..255; shifts 0, 8, 16 and 24 give
// the four channels in the order ImGui packs them.
float Channel(ImU32 colour, int shift) { return static_cast<float>((colour >> shift) & 0xFFu); }

// One command's clip in picture pixels, already offset by the display origin and cut to the
// picture.
struct Clip {
    int left;
    int top;
    int right;  // exclusive
    int bottom;
};

// The caller's vertex pointer array is reordered in place when the winding flips, so that v[k]
// stays paired with p[k] for the weights below.
void FillTriangle(const ImDrawVert* v[3], const Point& origin, const Clip& clip, const GuiTexture& font, bool useFont,
                  Picture& picture) {
    Point p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = Point{v[k]->pos.x - origin.x, v[k]->pos.y - origin.y};
    // Twice the signed area; zero means the three points are collinear, and nothing is painted.
    double area = Edge(p[0], p[1], p[2]);
    if (area == 0.0)
        return;
    if (area < 0.0) {  // make it clockwise; the vertex order does not matter otherwise
        std::swap(p[1], p[2]);
        std::swap(v[1], v[2]);
        area = -area;
    }
    const double minX = std::min({p[0].x, p[1].x, p[2].x});
    const double maxX = std::max({p[0].x, p[1].x, p[2].x});
    const double minY = std::min({p[0].y, p[1].y, p[2].y});
    const double maxY = std::max({p[0].y, p[1].y, p[2].y});
    // The bounding box rounds outward and is then cut to the clip: x from 2.3 to 5.6 scans columns
    // 2 to 5, with 6 as the exclusive right bound.
    const int left = std::max(clip.left, static_cast<int>(std::floor(minX)));
    const int right = std::min(clip.right, static_cast<int>(std::ceil(maxX)));
    const int top = std::max(clip.top, static_cast<int>(std::floor(minY)));
    const int bottom = std::min(clip.bottom, static_cast<int>(std::ceil(maxY)));
    // Entry k is the edge opposite vertex k, matching w[k] below, so w[k] / area is vertex k's
    // barycentric weight.
    const bool topLeft[3] = {IsTopLeft(p[1], p[2]), IsTopLeft(p[2], p[0]), IsTopLeft(p[0], p[1])};

    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const Point centre{x + 0.5, y + 0.5};
            const double w[3] = {Edge(p[1], p[2], centre), Edge(p[2], p[0], centre), Edge(p[0], p[1], centre)};
            if (!Inside(w[0], topLeft[0]) || !Inside(w[1], topLeft[1]) || !Inside(w[2], topLeft[2]))
                continue;
            float colour[4] = {0, 0, 0, 0};
            float u = 0.0f;
            float t = 0.0f;
            for (int k = 0; k < 3; ++k) {
                // Inside the triangle the three weights sum to 1; at the centroid each is 1/3.
                const float weight = static_cast<float>(w[k] / area);
                for (int c = 0; c < 4; ++c)
                    colour[c] += weight * Channel(v[k]->col, c * 8);
                u += weight * v[k]->uv.x;
                t += weight * v[k]->uv.y;
            }
            float texel[4] = {255.0f, 255.0f, 255.0f, 255.0f};
            if (useFont) {
                // Nearest-texel lookup: u is scaled by the atlas width, floored and clamped, so u
                // = 1.0 on a 512-wide atlas gives 512, clamped to 511.
                const int tx = std::clamp(static_cast<int>(std::floor(u * static_cast<float>(font.width))), 0, font.width - 1);
                const int ty = std::clamp(static_cast<int>(std::floor(t * static_cast<float>(font.height))), 0, font.height - 1);
                const unsigned char* at =
                    font.rgba + (static_cast<std::size_t>(ty) * static_cast<std::size_t>(font.width) + static_cast<std::size_t>(tx)) * 4U;
                for (int c = 0; c < 4; ++c)
                    texel[c] = static_cast<float>(at[c]);
            }
            constexpr float kMax = 255.0f;
            // Colour (0..255) times texel (0..255) over 255 stays in 0..255 for RGB; alpha is
            // divided by 255 squared to give the 0..1 coverage Blend takes, e.g. vertex alpha 255
            // with texel alpha 128 gives about 0.5.
            picture.Blend(x, y, colour[0] * texel[0] / kMax, colour[1] * texel[1] / kMax, colour[2] * texel[2] / kMax,
                          colour[3] * texel[3] / (kMax * kMax));
        }
    }
}

}  // namespace

void RasteriseDrawData(const ImDrawData& data, const GuiTexture& font, Picture& picture) {
    // Without a usable atlas, every command paints plain vertex colour.
    const bool haveFont = font.rgba != nullptr && font.width > 0 && font.height > 0;
    const Point origin{data.DisplayPos.x, data.DisplayPos.y};
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawCmd& command : list.CmdBuffer) {
            if (command.UserCallback != nullptr)
                continue;  // a renderer callback: nothing to paint here
            // ClipRect holds (x1, y1, x2, y2), so z and w are the right and bottom edges; both are
            // rounded outward and cut to the picture.
            const Clip clip{
                std::max(0, static_cast<int>(std::floor(command.ClipRect.x - data.DisplayPos.x))),
                std::max(0, static_cast<int>(std::floor(command.ClipRect.y - data.DisplayPos.y))),
                std::min(picture.Width(), static_cast<int>(std::ceil(command.ClipRect.z - data.DisplayPos.x))),
                std::min(picture.Height(), static_cast<int>(std::ceil(command.ClipRect.w - data.DisplayPos.y)))};
            if (clip.left >= clip.right || clip.top >= clip.bottom)
                continue;
            // Only commands bound to the atlas's id read texels.
            const bool useFont = haveFont && command.GetTexID() == font.id;
            // Indices are taken three at a time, and a tail of fewer than three is skipped; the
            // form i + 2 < ElemCount cannot wrap around as an unsigned subtraction could.
            for (unsigned int i = 0; i + 2 < command.ElemCount; i += 3) {
                const ImDrawVert* triangle[3];
                for (unsigned int k = 0; k < 3; ++k) {
                    // IdxOffset locates the command's indices, and VtxOffset is added to each
                    // index to find its vertex.
                    const ImDrawIdx index = list.IdxBuffer[static_cast<int>(command.IdxOffset + i + k)];
                    triangle[k] = &list.VtxBuffer[static_cast<int>(command.VtxOffset + index)];
                }
                FillTriangle(triangle, origin, clip, font, useFont, picture);
            }
        }
    }
}

}  // namespace sim
