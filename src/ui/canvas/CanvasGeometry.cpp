/*
 * Computes the canvas's coordinates, crops, tiles and brush points from the arguments alone,
 * keeping nothing between calls. A picture point reaches the screen through docToContainer and
 * then containerToView, and a pointer position comes back through the two inverses in reverse
 * order. Both rotation steps centre on containerSize(), so the two directions must go on using the
 * same box. Crops live in the straightened box of Straight: cropHit turns a press into a CropDrag,
 * and cropDragged turns that and the pointer into a rectangle held to CropRules. tileGrid must run
 * before patchRange, which limits its range by the grid.
 */
#include "ui/canvas/CanvasGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace derodedo::canvas {

namespace {
constexpr double kPi = 3.14159265358979323846;
double rad(double deg) { return deg * kPi / 180.0; }
}  // namespace

// ---- Rectangles

bool rectEmpty(const Rect& r) { return !(r.width > 0) || !(r.height > 0); }

// An empty operand is ignored rather than merged, so a union that starts from a zero rectangle
// isn't stretched to the origin.
Rect rectUnion(const Rect& a, const Rect& b) {
    if (rectEmpty(a)) return b;
    if (rectEmpty(b)) return a;
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Rectangles that only touch along an edge count as not overlapping and give the default Rect. The
// negated comparisons send NaN the same way.
Rect rectIntersection(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Negative amounts grow the rectangle. Nothing stops an inset from turning a side negative;
// rectEmpty then reports the result as empty.
Rect rectInset(const Rect& r, double dx, double dy) { return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}; }

// Rounds outward, so the result covers all of the input: x 1.5 with width 2 becomes 1 to 4, width
// 3.
Rect rectIntegral(const Rect& r) {
    const double x0 = std::floor(r.x), y0 = std::floor(r.y);
    const double x1 = std::ceil(r.x + r.width), y1 = std::ceil(r.y + r.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// All four edges are inclusive, so a point on a border shared by two rectangles is in both.
bool rectContains(const Rect& r, Pt p) {
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

Rect rectSpanned(Pt a, Pt b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)}; }

// Starts from the first point, not from zero, so the origin is never pulled in. A single point
// gives a rectangle of zero size, which rectEmpty treats as empty.
Rect boundingBox(const std::vector<Pt>& points) {
    if (points.empty()) return {};
    double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (const auto& p : points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// ---- The one transform

Sz ViewTransform::containerSize() const {
    // The quarter turn swaps the sides exactly; only the free angle goes
    // through sine and cosine (cos 90° is not 0 in doubles, and the ceiling
    // would add a pixel).
    const bool swap = ((rotation % 180) + 180) % 180 != 0;
    // Fractions of a pixel are dropped here just as in Straight::box(), so both pass the same
    // whole sides to straightenedSize.
    const auto w = static_cast<std::int64_t>(docWidth), h = static_cast<std::int64_t>(docHeight);
    return PictureGeometry::straightenedSize(swap ? h : w, swap ? w : h, straighten);
}

// Turns the point about the picture's centre, then moves that centre to the container's. With y
// pointing down, a positive angle turns clockwise: for a 400 by 300 picture at 90° in a 300 by 400
// container, the document's (0, 0) lands on (300, 0), the top right.
Pt ViewTransform::docToContainer(Pt p) const {
    const Sz box = containerSize();
    const double a = rad(angle()), c = std::cos(a), s = std::sin(a);
    const double x = p.x - docWidth / 2, y = p.y - docHeight / 2;
    return {c * x - s * y + box.width / 2, s * x + c * y + box.height / 2};
}

// Exact inverse of docToContainer: the sine changes sign and the two centres trade places. A
// change to one has to be mirrored in the other.
Pt ViewTransform::containerToDoc(Pt p) const {
    const Sz box = containerSize();
    const double a = rad(angle()), c = std::cos(a), s = std::sin(a);
    const double x = p.x - box.width / 2, y = p.y - box.height / 2;
    return {c * x + s * y + docWidth / 2, -s * x + c * y + docHeight / 2};
}

// origin is the container point shown at the view's top left corner, and magnification is view
// units per container unit.
Pt ViewTransform::containerToView(Pt p) const {
    return {(p.x - origin.x) * magnification, (p.y - origin.y) * magnification};
}

// Divides by magnification, which therefore has to be nonzero.
Pt ViewTransform::viewToContainer(Pt p) const {
    return {p.x / magnification + origin.x, p.y / magnification + origin.y};
}

Rect ViewTransform::visible() const {
    return {origin.x, origin.y, viewWidth / magnification, viewHeight / magnification};
}

// The visible area is a tilted quadrilateral in document coordinates whenever the picture is
// turned, so four corners are returned instead of a Rect. They run top left, top right, bottom
// right, bottom left as seen in the view.
std::vector<Pt> ViewTransform::visibleQuad() const {
    const Rect v = visible();
    return {containerToDoc({v.x, v.y}), containerToDoc({v.x + v.width, v.y}),
            containerToDoc({v.x + v.width, v.y + v.height}), containerToDoc({v.x, v.y + v.height})};
}

// Limits scrolling so that on each axis at least half of the smaller of picture and view stays in
// sight. A coordinate that isn't finite falls back to the current one first, because NaN would
// pass through the min and max unpredictably.
Pt clampOrigin(const ViewTransform& t, Pt proposed, Pt current) {
    if (!std::isfinite(proposed.x)) proposed.x = current.x;
    if (!std::isfinite(proposed.y)) proposed.y = current.y;
    const Sz box = t.containerSize();
    auto axis = [](double o, double doc, double view) {
        // For a picture 1000 long in a view of 400, the origin may run from -200 to 800; for a
        // picture of 100 in the same view, from -350 to 50.
        const double small = std::min(doc, view);
        const double lo = small / 2 - view, hi = doc - small / 2;
        o = std::max(o, std::min(lo, hi));
        return std::min(o, std::max(lo, hi));
    };
    return {axis(proposed.x, box.width, t.viewWidth / t.magnification),
            axis(proposed.y, box.height, t.viewHeight / t.magnification)};
}

// ---- Zoom

const std::array<double, 22> kZoomLevels{0.02,   0.03, 0.04,   0.05, 0.0625, 0.0833, 0.125, 0.1667,
                                         0.25,   0.3333, 0.5,  0.6667, 1,    2,      3,     4,
                                         6,      8,    12,     16,   24,     32};

std::optional<double> zoomStepTarget(double m, bool up) {
    if (up) {
        for (double z : kZoomLevels)
            if (z > m * 1.001) return std::clamp(z, kMinMagnification, kMaxMagnification);
        return std::nullopt;
    }
    for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
        if (*it < m * 0.999) return std::clamp(*it, kMinMagnification, kMaxMagnification);
    return std::nullopt;
}

// Being exponential, equal and opposite deltas cancel: 10 gives about 1.105, -10 about 0.905, and
// their product is 1. The factor can't reach zero or go negative.
double wheelZoomFactor(double delta) { return std::exp(0.01 * delta); }

// Finds the origin that keeps the container point under viewPoint in place. From origin 0 at
// magnification 1, zooming to 2 about x 200 gives 200 - 200 / 2 = 100, and (200 - 100) * 2 is 200
// again. The result isn't clamped here.
Pt originForZoomAbout(const ViewTransform& t, double newMagnification, Pt viewPoint) {
    const Pt c = t.viewToContainer(viewPoint);
    return {c.x - viewPoint.x / newMagnification, c.y - viewPoint.y / newMagnification};
}

// For a region of 1000 by 500 at (0, 0) in a view of 800 by 600 with a bar of 100, the
// magnification is min(500 / 500, 800 / 1000) = 0.8 and the origin is (0, -187.5). The region's
// middle then shows at y 350, halfway between 100 and 600.
std::optional<FitResult> fitRegion(const Rect& region, double viewWidth, double viewHeight, double topInset) {
    if (!(region.width > 0) || !(region.height > 0)) return std::nullopt;
    double avail = viewHeight - topInset;
    // A view no taller than its bar would otherwise give a zero or negative magnification.
    if (avail <= 1) avail = 1;
    double m = std::min(avail / region.height, viewWidth / region.width);
    m = std::min(std::max(m, kMinMagnification), kMaxMagnification);
    FitResult f;
    f.magnification = m;
    const double midX = region.x + region.width / 2, midY = region.y + region.height / 2;
    f.origin.x = midX - viewWidth / m * 0.5;
    // The region sits centred in the part of the view below the bar.
    f.origin.y = midY - (viewHeight / m + topInset / m) * 0.5;
    return f;
}

// Each axis is decided by itself: where the whole container fits in the view, the origin is set to
// centre the region with fitRegion's formula; where it doesn't, the given origin stays.
Pt centredWhereSmaller(const ViewTransform& t, Pt origin, const Rect& region, double topInset) {
    const Sz box = t.containerSize();
    const double m = t.magnification;
    if (!(m > 0)) return origin;
    if (box.width * m <= t.viewWidth) origin.x = region.x + region.width / 2 - t.viewWidth / m * 0.5;
    if (box.height * m <= std::max(t.viewHeight - topInset, 1.0))
        origin.y = region.y + region.height / 2 - (t.viewHeight / m + topInset / m) * 0.5;
    return origin;
}

std::optional<Rect> cropRegionInContainer(const ViewTransform& t, const std::optional<Rect>& crop) {
    if (!crop || !(crop->width > 0) || !(crop->height > 0)) return std::nullopt;
    // The crop is stored in straightened coordinates, so each corner goes back to the unrotated
    // picture and from there into the container. The sides are truncated to match the whole sides
    // containerSize() works with.
    const Straight st{std::trunc(t.docWidth), std::trunc(t.docHeight), t.straighten};
    std::vector<Pt> pts;
    for (const Pt& c : cropCorners(*crop)) pts.push_back(t.docToContainer(st.toNative(c)));
    // After a free turn the corners no longer form an upright rectangle, hence the bounding box.
    return boundingBox(pts);
}

// Tells from the old view size whether the picture was fitted, within 2 % of the fit. With an old
// view of 1000 by 820, a bar of 20 and content of 2000 by 1000 the fit is 0.5, so 0.495 counts and
// 0.48 doesn't.
bool wasAtFit(double m, double oldW, double oldH, double topInset, double contentW, double contentH) {
    if (!(contentW > 0) || !(contentH > 0)) return false;
    const double fit = std::min(std::max(oldH - topInset, 1.0) / contentH, oldW / contentW);
    return std::abs(m - fit) / fit < 0.02;
}

// ---- Straightened canvas

Sz Straight::box() const {
    return PictureGeometry::straightenedSize(static_cast<std::int64_t>(boundsWidth),
                                             static_cast<std::int64_t>(boundsHeight), theta);
}

// Undoes the straightening: turns by -theta about the centre of the box and moves that centre to
// the centre of the unrotated picture.
Pt Straight::toNative(Pt p) const {
    const Sz b = box();
    const double phi = -rad(theta), c = std::cos(phi), s = std::sin(phi);
    const double x = p.x - b.width / 2, y = p.y - b.height / 2;
    return {c * x - s * y + boundsWidth / 2, s * x + c * y + boundsHeight / 2};
}

// Inverse of toNative: the same phi with the sine terms' signs swapped, and the centres exchanged.
Pt Straight::fromNative(Pt p) const {
    const Sz b = box();
    const double phi = -rad(theta), c = std::cos(phi), s = std::sin(phi);
    const double x = p.x - boundsWidth / 2, y = p.y - boundsHeight / 2;
    return {c * x + s * y + b.width / 2, -s * x + c * y + b.height / 2};
}

std::vector<Pt> Straight::photoQuad() const {
    return PictureGeometry::straightenedPhotoQuad(static_cast<std::int64_t>(boundsWidth),
                                                  static_cast<std::int64_t>(boundsHeight), theta);
}

// ---- Rings

Rect ringRect(const Rect& mark, double magnification, double boundsWidth, double boundsHeight) {
    // Dividing by the magnification keeps the 6 unit gap and the 2 unit border constant on screen
    // at any zoom. The lower limit avoids a division by zero.
    const double m = std::max(magnification, 0.001);
    Rect e = rectInset(mark, -6 / m, -6 / m);
    const Rect b = rectInset(Rect{0, 0, boundsWidth, boundsHeight}, 2 / m, 2 / m);
    // A ring that crosses the border is slid back inside at full size: at magnification 1, a 10 by
    // 10 mark at (0, 0) gives a 22 by 22 ring, moved from -6 to 2. A ring too big for the bounds
    // stays where it is.
    if (e.width <= b.width && e.height <= b.height) {
        e.x = std::min(std::max(e.x, b.x), b.x + b.width - e.width);
        e.y = std::min(std::max(e.y, b.y), b.y + b.height - e.height);
    }
    return e;
}

// ---- Crop rules

Rect CropRules::clampCrop(const Rect& r) const {
    const Sz box = straight.box();
    // Edges are cut one by one, so the shape may change. The near edge goes first and leaves room
    // for 8 units: in a box 1000 wide, a crop at 998 of width 20 becomes 992 to 1000.
    const double minX = std::max(0.0, std::min(r.x, box.width - 8));
    const double minY = std::max(0.0, std::min(r.y, box.height - 8));
    const double maxX = std::min(std::max(r.x + r.width, minX + 8), box.width);
    const double maxY = std::min(std::max(r.y + r.height, minY + 8), box.height);
    Rect out{minX, minY, maxX - minX, maxY - minY};
    // On a straightened canvas the box has corners the photo doesn't cover, so the crop must also
    // be fitted into the photo's tilted outline.
    if (straight.theta != 0) out = PictureGeometry::fit(out, straight.photoQuad(), std::nullopt);
    return out;
}

// Shrinks the crop towards the fixed corner f instead of cutting its sides, which would break the
// ratio. f is expected to be a corner of r.
Rect CropRules::clampKeepingRatio(const Rect& r, Pt f) const {
    if (ratio <= 0) return clampCrop(r);
    const Sz box = straight.box();
    // The smallest factor of the sides that stick out wins. With f at (100, 100) and r at (-100,
    // 50) sized 200 by 50, the left side has room for 100 of 200, so s is 0.5 and the result is
    // 100 by 25 at (0, 75).
    double s = 1;
    auto side = [&s](double room, double extent) { s = extent <= 1 ? std::min(s, room) : std::min(s, room / extent); };
    if (r.x < 0) side(f.x, f.x - r.x);
    if (r.y < 0) side(f.y, f.y - r.y);
    if (r.x + r.width > box.width) side(box.width - f.x, r.x + r.width - f.x);
    if (r.y + r.height > box.height) side(box.height - f.y, r.y + r.height - f.y);
    Rect out = r;
    if (s < 1) {
        out.width = s * r.width;
        out.height = s * r.height;
        out.x = std::abs(r.x - f.x) < 0.5 ? f.x : f.x - out.width;
        out.y = std::abs(r.y - f.y) < 0.5 ? f.y : f.y - out.height;
    }
    if (straight.theta != 0) out = PictureGeometry::fit(out, straight.photoQuad(), f);
    return out;
}

// Reaches the ratio, width over height, by growing the side that is too short and never shrinking
// the other. At ratio 1.5, 300 by 100 becomes 300 by 200, and 100 by 200 becomes 300 by 200.
Rect CropRules::applyRatio(const Rect& r, Pt f) const {
    if (ratio <= 0) return r;
    Rect out;
    if (r.height <= r.width / ratio) {
        out.width = r.width;
        out.height = r.width / ratio;
    } else {
        out.width = r.height * ratio;
        out.height = r.height;
    }
    // If r starts at f, the crop grows right or down from it; otherwise it grows left or up. Half
    // a unit of tolerance absorbs rounding.
    out.x = std::abs(r.x - f.x) < 0.5 ? f.x : f.x - out.width;
    out.y = std::abs(r.y - f.y) < 0.5 ? f.y : f.y - out.height;
    return out;
}

Rect CropRules::applyRatioCentered(const Rect& r, Pt c) const {
    if (ratio <= 0) return r;
    double w, h;
    if (r.height <= r.width / ratio) {
        w = r.width;
        h = r.width / ratio;
    } else {
        w = r.height * ratio;
        h = r.height;
    }
    return {c.x - w / 2, c.y - h / 2, w, h};
}

// The clockwise order is relied on elsewhere: cropHit returns the position as the drag index, and
// cropDragged finds the opposite corner two places on.
std::array<Pt, 4> cropCorners(const Rect& r) {
    return {Pt{r.x, r.y}, Pt{r.x + r.width, r.y}, Pt{r.x + r.width, r.y + r.height}, Pt{r.x, r.y + r.height}};
}

// Order top, right, bottom, left, which the switches on drag.index in cropDragged depend on.
std::array<Pt, 4> cropEdges(const Rect& r) {
    const double mx = r.x + r.width / 2, my = r.y + r.height / 2;
    return {Pt{mx, r.y}, Pt{r.x + r.width, my}, Pt{mx, r.y + r.height}, Pt{r.x, my}};
}

// A ring around each corner: within 44 screen units, but outside the 24 unit square that is left
// to the resize handle.
bool inRotateZone(const std::vector<Pt>& corners, Pt p, double m) {
    const double sq = 12 / m, reach = 44 / m;
    for (const auto& c : corners) {
        const double dx = p.x - c.x, dy = p.y - c.y;
        const bool inSquare = std::abs(dx) <= sq && std::abs(dy) <= sq;
        if (!inSquare && std::hypot(dx, dy) <= reach) return true;
    }
    return false;
}

// The order decides which target wins where they overlap: rotation, then corners, then edges, then
// the inside. q is compared with zoneCorners and a with the crop, so each must be in the
// coordinates of what it is tested against. A press that hits nothing starts a new crop.
CropDrag cropHit(const std::optional<Rect>& crop, const std::vector<Pt>& zoneCorners, Pt q, Pt a, double m,
                 bool cropTool) {
    if (cropTool && inRotateZone(zoneCorners, q, m)) return {CropDragKind::rotate, 0};
    if (crop) {
        const double t = 12 / m;
        auto near = [&](Pt c) { return std::abs(a.x - c.x) <= t && std::abs(a.y - c.y) <= t; };
        const auto corners = cropCorners(*crop);
        for (int i = 0; i < 4; ++i)
            if (near(corners[i])) return {CropDragKind::corner, i};
        const auto edges = cropEdges(*crop);
        for (int i = 0; i < 4; ++i)
            if (near(edges[i])) return {CropDragKind::edge, i};
        if (rectContains(*crop, a)) return {CropDragKind::move, 0};
    }
    return {CropDragKind::fresh, 0};
}

// start is the crop as it was when the drag began and anchor the point pressed. Working from these
// and not from the last result keeps rounding from piling up, and returning the pointer undoes the
// change.
Rect cropDragged(const CropRules& rules, const CropDrag& drag, const Rect& start, Pt anchor, Pt p, bool option) {
    const Sz box = rules.straight.box();
    const Pt c{start.x + start.width / 2, start.y + start.height / 2};
    switch (drag.kind) {
    case CropDragKind::corner: {
        if (option) {
            // The pointer's distance from the centre is half the new size: a centre at 100 and a
            // pointer at 130 give a width of 60.
            const double dx = std::abs(p.x - c.x), dy = std::abs(p.y - c.y);
            return rules.clampCrop(rules.applyRatioCentered({c.x - dx, c.y - dy, 2 * dx, 2 * dy}, c));
        }
        const Pt f = cropCorners(start)[(drag.index + 2) % 4];
        const Rect r = rectSpanned(f, p);
        return rules.clampKeepingRatio(rules.applyRatio(r, f), f);
    }
    case CropDragKind::edge: {
        double x0 = start.x, y0 = start.y, x1 = start.x + start.width, y1 = start.y + start.height;
        switch (drag.index) {
        case 0:
            y0 = p.y;
            if (option) y1 = 2 * c.y - p.y;
            break;
        case 1:
            x1 = p.x;
            if (option) x0 = 2 * c.x - p.x;
            break;
        case 2:
            y1 = p.y;
            if (option) y0 = 2 * c.y - p.y;
            break;
        default:
            x0 = p.x;
            if (option) x1 = 2 * c.x - p.x;
            break;
        }
        // rectSpanned puts the sides back in order when an edge is dragged past the opposite one.
        Rect r = rectSpanned({x0, y0}, {x1, y1});
        // The dragged direction sets the size and the other side follows: at ratio 1.5, a right
        // edge pulled to width 300 gives height 200. Without option the opposite edge stays put,
        // and the side that follows is spread evenly about the old centre.
        if (rules.ratio > 0) {
            const bool horizontal = drag.index == 1 || drag.index == 3;
            double w = r.width, h = r.height;
            if (horizontal)
                h = w / rules.ratio;
            else
                w = h * rules.ratio;
            if (option) {
                r = {c.x - w / 2, c.y - h / 2, w, h};
            } else {
                switch (drag.index) {
                case 0: r = {c.x - w / 2, start.y + start.height - h, w, h}; break;
                case 1: r = {start.x, c.y - h / 2, w, h}; break;
                case 2: r = {c.x - w / 2, start.y, w, h}; break;
                default: r = {start.x + start.width - w, c.y - h / 2, w, h}; break;
                }
            }
        }
        return rules.clampCrop(r);
    }
    case CropDragKind::move: {
        Rect r{start.x + p.x - anchor.x, start.y + p.y - anchor.y, start.width, start.height};
        // Only the position is limited, so a move against the border keeps the crop's size, which
        // clampCrop would cut.
        r.x = std::min(box.width - r.width, std::max(0.0, r.x));
        r.y = std::min(box.height - r.height, std::max(0.0, r.y));
        if (rules.straight.theta != 0) r = PictureGeometry::fit(r, rules.straight.photoQuad(), std::nullopt);
        return r;
    }
    case CropDragKind::fresh: {
        const Rect r = rectSpanned(anchor, p);
        return rules.clampKeepingRatio(rules.applyRatio(r, anchor), anchor);
    }
    default: return start;
    }
}

// startBearing is in degrees, and rel is the pointer relative to the centre of rotation. Within 24
// units of it there is no answer, because a tiny movement would swing the bearing wildly.
std::optional<double> rotateDragAngle(double startAngle, double startBearing, Pt rel) {
    if (std::hypot(rel.x, rel.y) <= 24) return std::nullopt;
    const double delta = std::atan2(rel.y, rel.x) * 180 / kPi - startBearing;
    // Brings the difference into half a turn either way where the bearing jumps at ±180°. From
    // bearing 175 to -175 delta is -350, which gives -10 and not 350; the opposite way, 350 gives
    // 10.
    double r = delta < -180 ? -360 - delta : -delta;
    if (r < -180) r += 360;
    return std::clamp(startAngle + r, -45.0, 45.0);
}

// ---- Tiles

TileGrid tileGrid(std::int64_t w, std::int64_t h) {
    TileGrid g;
    // Rounds up so a partial last tile counts: a width of 5000 with tiles of 2048 gives 3 columns.
    g.cols = w > 0 ? static_cast<int>((w + kTileSide - 1) / kTileSide) : 0;
    g.rows = h > 0 ? static_cast<int>((h + kTileSide - 1) / kTileSide) : 0;
    return g;
}

// Each tile reaches 2 pixels over its inner borders, so neighbours share a strip of 4: tile 0 ends
// at 2050 and tile 1 starts at 2046. At the picture's outer edges there is no overlap, and the
// last tile is cut to the picture.
Rect tileSource(int c, int r, std::int64_t w, std::int64_t h) {
    const double x0 = c == 0 ? 0 : kTileSide * static_cast<double>(c) - 2;
    const double y0 = r == 0 ? 0 : kTileSide * static_cast<double>(r) - 2;
    const double x1 = std::min<double>(kTileSide * static_cast<double>(c) + 2050, static_cast<double>(w));
    const double y1 = std::min<double>(kTileSide * static_cast<double>(r) + 2050, static_cast<double>(h));
    return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<TileRange> patchRange(const Rect& dirty, std::int64_t w, std::int64_t h, TileGrid grid, Rect* grown) {
    // Grown by the tiles' overlap, so a neighbour that holds the changed pixels only in its border
    // is redrawn too. A change starting at x 2049 becomes 2047 and so includes tile 0, which shows
    // pixels up to 2050. grown is filled in even when nothing is returned.
    const Rect R = rectInset(dirty, -2, -2);
    if (grown) *grown = R;
    const Rect I = rectIntersection(R, Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
    if (rectEmpty(I)) return std::nullopt;
    TileRange t;
    t.c0 = static_cast<int>(static_cast<std::int64_t>(I.x) / kTileSide);
    // The far edge is exclusive, hence the minus one: an area that ends exactly at 2048 stays in
    // column 0.
    t.c1 = std::min(static_cast<int>((static_cast<std::int64_t>(std::ceil(I.x + I.width)) - 1) / kTileSide), grid.cols - 1);
    t.r0 = static_cast<int>(static_cast<std::int64_t>(I.y) / kTileSide);
    t.r1 = std::min(static_cast<int>((static_cast<std::int64_t>(std::ceil(I.y + I.height)) - 1) / kTileSide), grid.rows - 1);
    return t;
}

// ---- Detail grid

DetailGrid detailGrid(std::int64_t W, std::int64_t H, const Rect& rect) {
    DetailGrid g;
    g.cols = W > 0 ? static_cast<int>((W + 255) / 256) : 0;
    g.rows = H > 0 ? static_cast<int>((H + 255) / 256) : 0;
    g.sx = W > 0 ? rect.width / static_cast<double>(W) : 1;
    g.sy = H > 0 ? rect.height / static_cast<double>(H) : 1;
    // The key changes with the pixel size or the whole-number part of the rectangle's size; the
    // rectangle's position isn't part of it.
    g.key = std::to_string(W) + "x" + std::to_string(H) + "@" + std::to_string(static_cast<std::int64_t>(rect.width)) +
            "x" + std::to_string(static_cast<std::int64_t>(rect.height));
    return g;
}

// Cells in the last column and row may be smaller: at W 1000, column 3 is 232 wide. An index past
// the grid would give a zero or negative size.
Rect detailCell(const DetailGrid&, int col, int row, std::int64_t W, std::int64_t H) {
    const double x0 = col * 256.0, y0 = row * 256.0;
    return {x0, y0, std::min(256.0, static_cast<double>(W) - x0), std::min(256.0, static_cast<double>(H) - y0)};
}

// ---- Strokes

namespace {
// Points lie about half a radius apart, but at least 1 unit. Rounding down makes the gap slightly
// wider: a distance of 23 at radius 10 gives 4 steps of 5.75. At least one step is returned, so a
// still pointer yields a point too.
int steps(Pt a, Pt b, double radius) {
    const double n = std::floor(std::hypot(b.x - a.x, b.y - a.y) / std::max(radius * 0.5, 1.0));
    return std::max(1, static_cast<int>(n));
}
}  // namespace

// Leaves out q, the end of the previous piece, so joined pieces don't stamp it twice; the last
// point is exactly p.
std::vector<Pt> strokePoints(Pt q, Pt p, double radius) {
    const int n = steps(q, p, radius);
    std::vector<Pt> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k) out.push_back({q.x + (p.x - q.x) * k / n, q.y + (p.y - q.y) * k / n});
    return out;
}

// Unlike strokePoints, this includes the starting point, giving one point more than there are
// steps.
std::vector<Pt> shiftLinePoints(Pt a, Pt p, double radius) {
    const int n = steps(a, p, radius);
    std::vector<Pt> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    for (int k = 0; k <= n; ++k) out.push_back({a.x + (p.x - a.x) * k / n, a.y + (p.y - a.y) * k / n});
    return out;
}

// The axis with the longer travel stays free; a tie goes to the horizontal.
Pt axisLocked(Pt p, Pt o) {
    if (std::abs(p.y - o.y) <= std::abs(p.x - o.x)) return {p.x, o.y};
    return {o.x, p.y};
}

// Pressure scales the radius from a quarter to full: 20 at pressure 0.5 gives 12.5. It won't go
// below 2, or below R when R itself is smaller. Zero pressure gives the full radius.
double effectiveRadius(double R, bool pressureEnabled, bool isPen, double pressure) {
    if (pressureEnabled && isPen && pressure > 0) return std::max(std::min(R, 2.0), R * (0.25 + 0.75 * pressure));
    return R;
}

Sizing sizingFor(double startRadius, int startFeather, double dx, double dyDown, double m) {
    const double mm = std::max(m, 0.01);
    Sizing s;
    // Window y points up in the original measure: upward travel (negative
    // dyDown) hardens the edge.
    const double up = -dyDown;
    // Each full 12 units of vertical travel is one step, and truncation leaves a dead zone of the
    // same size in both directions. Travel of 30 upward lowers the feather by 2.
    s.feather = std::clamp(startFeather - static_cast<int>(std::trunc(up / 12)), 0, 8);
    // Half the horizontal travel, converted to picture units: 40 to the right at magnification 2
    // adds 10.
    s.radius = std::max(startRadius + dx / mm * 0.5, 1.0);
    return s;
}

std::optional<Rect> neutralRect(Pt start, Pt p, double bw, double bh) {
    Rect r = rectSpanned(start, p);
    // A click or a very thin drag becomes a 9 by 9 sample around the pointer. Clipping comes
    // afterwards, so near the border the sample is smaller.
    if (r.width < 3 || r.height < 3) r = {p.x - 4, p.y - 4, 9, 9};
    r = rectIntersection(r, Rect{0, 0, bw, bh});
    if (rectEmpty(r) || r.width < 1 || r.height < 1) return std::nullopt;
    return r;
}

std::optional<Rect> loupeSource(Pt point, Pt source, std::optional<Sz> offset, double r, double iw, double ih) {
    // Without a fixed offset the square centres on source itself; with one it follows the pointer
    // at that distance.
    const Sz o = offset ? *offset : Sz{point.x - source.x, point.y - source.y};
    const Rect sq = rectIntegral({point.x - o.width - r, point.y - o.height - r, 2 * r, 2 * r});
    // A square that crosses the picture's border is refused, not clipped, so a returned square
    // always lies wholly inside the picture.
    if (sq.x < 0 || sq.y < 0 || sq.x + sq.width > iw || sq.y + sq.height > ih) return std::nullopt;
    return sq;
}

}  // namespace derodedo::canvas
