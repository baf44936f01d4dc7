#pragma once
// The canvas's geometry as pure functions: one view transform (scroll,
// magnification, turn by rotation + straighten) and the rules built on it:
// zoom stops, fit, the pan limit, the straightened canvas of crop and
// straighten, ring rectangles, crop rectangle rules, the tile grids, stroke
// spacing and pen pressure. No Qt here, so every rule is tested as a table.
//
// Coordinates, all y down:
// - document: the native scan in pixels;
// - container: the bounding box of the picture turned by rotation +
//   straighten (its size is the straightened size for that angle), the
//   picture centred in it; a positive angle turns the picture clockwise on
//   screen;
// - viewport: the widget's logical pixels; viewport = (container − origin) × m.
// Straightened-canvas coordinates (crop, straighten line) are the container
// of the straighten angle alone.

#include "imaging/PictureGeometry.h"
#include "platform/graphics/BitmapContext.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::canvas {

using gfx::Rect;
using Pt = PictureGeometry::Point;
using Sz = PictureGeometry::Size;

inline constexpr double kMinMagnification = 0.02;
inline constexpr double kMaxMagnification = 32;

// ---- Rectangles
bool rectEmpty(const Rect& r);
Rect rectUnion(const Rect& a, const Rect& b);
// Null (width or height ≤ 0 → empty rect at 0) when they do not meet.
Rect rectIntersection(const Rect& a, const Rect& b);
Rect rectInset(const Rect& r, double dx, double dy);
// Grown outward to whole pixels.
Rect rectIntegral(const Rect& r);
bool rectContains(const Rect& r, Pt p);  // edges included
Rect rectSpanned(Pt a, Pt b);
Rect boundingBox(const std::vector<Pt>& points);

// ---- The one transform
struct ViewTransform {
    double docWidth = 0, docHeight = 0;  // document bounds
    int rotation = 0;                    // multiple of 90
    double straighten = 0;               // degrees
    double magnification = 1;
    Pt origin;                           // container point at the viewport's top-left
    double viewWidth = 0, viewHeight = 0;  // viewport, logical pixels

    double angle() const { return rotation + straighten; }
    Sz containerSize() const;
    Pt docToContainer(Pt p) const;
    Pt containerToDoc(Pt p) const;
    Pt containerToView(Pt p) const;
    Pt viewToContainer(Pt p) const;
    Pt docToView(Pt p) const { return containerToView(docToContainer(p)); }
    Pt viewToDoc(Pt p) const { return containerToDoc(viewToContainer(p)); }
    // The visible rectangle in container coordinates (the clip's bounds).
    Rect visible() const;
    // The visible rectangle's corners in document coordinates: (minX, minY),
    // (maxX, minY), (maxX, maxY), (minX, maxY).
    std::vector<Pt> visibleQuad() const;
};

// The pan limit: per axis the visible centre stays within max(doc, view) / 2
// of the container's centre. Non-finite proposals keep `current`.
Pt clampOrigin(const ViewTransform& t, Pt proposed, Pt current);

// ---- Zoom
extern const std::array<double, 22> kZoomLevels;
// The next stop above m × 1.001 (up) or below m × 0.999 (down); none past the ends.
std::optional<double> zoomStepTarget(double m, bool up);
// The wheel zoom factor with Alt or Ctrl: exp(0.01 δ), never ≤ 0.
double wheelZoomFactor(double delta);
// Magnification `m` set about a viewport point: the container point under
// `viewPoint` stays there.
Pt originForZoomAbout(const ViewTransform& t, double newMagnification, Pt viewPoint);

struct FitResult {
    double magnification = 1;
    Pt origin;
};
// The region (container coordinates) fitted below the top inset and centred.
std::optional<FitResult> fitRegion(const Rect& region, double viewWidth, double viewHeight, double topInset);
// On each axis where the whole picture is no larger than the view (below the
// top inset, vertically), the origin that centres `region` there as a fit
// does; the other axis keeps `origin`.
Pt centredWhereSmaller(const ViewTransform& t, Pt origin, const Rect& region, double topInset);
// The crop's bounding box in container coordinates (none without a usable crop).
std::optional<Rect> cropRegionInContainer(const ViewTransform& t, const std::optional<Rect>& crop);
// A resize keeps a fitted picture fitted: was the old magnification within 2 %
// of the fit of the old size?
bool wasAtFit(double m, double oldW, double oldH, double topInset, double contentW, double contentH);

// ---- Straightened canvas (crop and straighten)
struct Straight {
    double boundsWidth = 0, boundsHeight = 0, theta = 0;
    Sz box() const;
    Pt toNative(Pt p) const;
    Pt fromNative(Pt p) const;
    std::vector<Pt> photoQuad() const;
};

// ---- Skipped-mark rings
Rect ringRect(const Rect& mark, double magnification, double boundsWidth, double boundsHeight);

// ---- Crop rules
struct CropRules {
    Straight straight;
    double ratio = 0;  // width / height; ≤ 0 free
    Rect clampCrop(const Rect& r) const;
    Rect clampKeepingRatio(const Rect& r, Pt fixed) const;
    Rect applyRatio(const Rect& r, Pt fixed) const;
    Rect applyRatioCentered(const Rect& r, Pt center) const;
};
std::array<Pt, 4> cropCorners(const Rect& r);
std::array<Pt, 4> cropEdges(const Rect& r);
// Rotate zone: outside the 12/m square of a corner, within 44/m of it.
bool inRotateZone(const std::vector<Pt>& corners, Pt p, double magnification);

enum class CropDragKind { none, corner, edge, fresh, move, rotate };
struct CropDrag {
    CropDragKind kind = CropDragKind::none;
    int index = 0;
    bool operator==(const CropDrag&) const = default;
};
// What a press at straightened point p (unclamped q for the zone) grabs.
CropDrag cropHit(const std::optional<Rect>& crop, const std::vector<Pt>& zoneCorners, Pt q, Pt a,
                 double magnification, bool cropTool = true);
// The crop after a drag to p.
Rect cropDragged(const CropRules& rules, const CropDrag& drag, const Rect& start, Pt anchor, Pt p, bool option);
// The rotate drag's new angle, or none within 24 points of the pivot.
std::optional<double> rotateDragAngle(double startAngle, double startBearing, Pt relative);

// ---- Base tiles
inline constexpr int kTileSide = 2048;
struct TileGrid {
    int cols = 0, rows = 0;
};
TileGrid tileGrid(std::int64_t width, std::int64_t height);
// The source rectangle of tile (c, r) in image pixels.
Rect tileSource(int c, int r, std::int64_t width, std::int64_t height);
struct TileRange {
    int c0 = 0, c1 = -1, r0 = 0, r1 = -1;
    bool empty() const { return c1 < c0 || r1 < r0; }
};
// The tiles under a dirty rectangle grown by 2 pixels; none when it misses the image.
std::optional<TileRange> patchRange(const Rect& dirty, std::int64_t width, std::int64_t height, TileGrid grid,
                                    Rect* grown = nullptr);

// ---- Detail overlay grid (256-pixel cells)
struct DetailGrid {
    int cols = 0, rows = 0;
    double sx = 1, sy = 1;
    std::string key;
};
DetailGrid detailGrid(std::int64_t imageWidth, std::int64_t imageHeight, const Rect& rect);
Rect detailCell(const DetailGrid& g, int col, int row, std::int64_t imageWidth, std::int64_t imageHeight);

// ---- Strokes
// The points q + (p − q)·k/n, k = 1…n, n = ⌊|p − q| / max(r/2, 1)⌋ ≥ 1.
std::vector<Pt> strokePoints(Pt q, Pt p, double radius);
// The Shift line: k = 0…n.
std::vector<Pt> shiftLinePoints(Pt a, Pt p, double radius);
// The axis lock through the press point.
Pt axisLocked(Pt p, Pt origin);
// Pen pressure: max(min(R, 2), R (0.25 + 0.75 pressure)) for a pen, else R.
double effectiveRadius(double radius, bool pressureEnabled, bool isPen, double pressure);
// The brush-sizing drag: radius and feather for a pointer offset (screen points, y down).
struct Sizing {
    double radius = 1;
    int feather = 0;
};
Sizing sizingFor(double startRadius, int startFeather, double dx, double dyDown, double magnification);
// The neutral pick's rectangle, or none when it would be empty.
std::optional<Rect> neutralRect(Pt start, Pt release, double boundsWidth, double boundsHeight);
// The clone loupe's source square, or none when it leaves the picture.
std::optional<Rect> loupeSource(Pt point, Pt source, std::optional<Sz> offset, double radius, double imageWidth,
                                double imageHeight);

}  // namespace derodedo::canvas
