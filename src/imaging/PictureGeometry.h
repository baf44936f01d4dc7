#pragma once
// The one geometry of a scan that the canvas, the thumbnails, the document,
// the raw view and export share: quarter turns, a free straighten angle and a
// crop. Angles are in degrees, positive turning the picture clockwise as seen.
// Crops are unit rectangles (0…1) of the straightened canvas, origin at the
// top-left, y down. Canvas coordinates are pixels, x right, y down.

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace derodedo::PictureGeometry {

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The smallest axis-aligned box that holds a width × height picture turned
// about its centre; the picture's own size for |angle| ≤ 0.001 or NaN.
Size straightenedSize(std::int64_t width, std::int64_t height, double straighten);

// The picture's corners, each moved inwards by `inset`, turned about the
// canvas centre: top-left, top-right, bottom-right, bottom-left.
std::vector<Point> straightenedPhotoQuad(std::int64_t width, std::int64_t height, double straighten,
                                         double inset = 1);

// Whether the quad (its first four points, either winding) holds every corner
// of the rectangle; points within 0.01 of an edge count as inside.
bool quadContains(const std::vector<Point>& quad, const gfx::Rect& rect);

// The rectangle itself when the quad holds it, else the largest copy scaled
// about `about` (the rectangle's centre when none) that it holds.
gfx::Rect fit(const gfx::Rect& rect, const std::vector<Point>& quad, std::optional<Point> about);

// The picture turned clockwise by a multiple of 90 degrees (any sign), in its
// own depth and colour space; the picture itself for 0. Null when no bitmap of
// its depth (8 or 16 bits) and space with alpha can be made.
gfx::ImageRef rotated(const gfx::ImageRef& image, int clockwiseDegrees);

// The picture turned by a free angle onto its straightened canvas, in its own
// depth and colour space; the corners outside the photo are transparent. The
// picture itself for |degrees| ≤ 0.001.
gfx::ImageRef rotatedArbitrary(const gfx::ImageRef& image, double clockwiseDegrees);

// The crop of the picture straightened by `straighten`, always 8-bit sRGB.
gfx::ImageRef straightenedCrop(const gfx::ImageRef& image, double straighten, const gfx::Rect& crop);

// What the filmstrip shows: the picture itself without a crop; the
// straightened crop with an angle; the cut-out (same depth and profile) at
// angle 0. The uncropped picture when a crop cannot be made.
gfx::ImageRef finishedPicture(const gfx::ImageRef& image, const std::optional<gfx::Rect>& crop, double straighten);

}  // namespace derodedo::PictureGeometry
