/*
 * Faces are looked for on a reduced copy of the scan in four orientations, and the eye outlines
 * found are turned into boxes in full-resolution pixels. Each eye box is then flood-filled in the
 * probability map, and small, round, central marks are set to zero with a margin round them. After
 * that the marks on the faces' features are cleared, and this second pass must stay behind the
 * first because both write to the same map. One Stats object is filled along the way, and the
 * summary line reads it at whichever exit is taken.
 */
#include "detection/extras/CatchlightGuard.h"

#include "detection/extras/FaceColour.h"
#include "detection/extras/FaceFeatures.h"

#include "platform/DebugLog.h"
#include "platform/faces/FaceFinder.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace derodedo::CatchlightGuard {
namespace {

using faces::FaceFinder;
using faces::NormPoint;
using faces::NormRect;
using faces::Orientation;

// One distinct face: its box in the upright picture (normalized, origin
// lower-left) and its eye outlines in the same frame.
struct FaceRecord {
    // Compared between orientations to tell one face from two, so it must be in the upright frame
    // before it is stored.
    NormRect box;
    // One outline for each eye region the finder returned, so its size can be 0, 1 or 2.
    std::vector<std::vector<NormPoint>> eyes;
};

// A point of the turned picture back in the upright one.
NormPoint upright(Orientation o, double x, double y) {
    // Each case undoes one quarter turn on the unit square. For right, the point (0.1, 0.2) of the
    // turned picture goes to (0.8, 0.1).
    switch (o) {
        case Orientation::up: return {x, y};
        case Orientation::right: return {1 - y, x};
        case Orientation::down: return {1 - x, 1 - y};
        case Orientation::left: return {y, 1 - x};
    }
    return {x, y};
}

// Turns the box as upright() turns a point, but sorts the corners so that width and height stay
// positive. A box at (0.1, 0.2) of 0.3 by 0.1 seen under right comes back at (0.7, 0.1) of 0.1 by
// 0.3: the sides swap for the quarter turns.
NormRect uprightBox(Orientation o, const NormRect& b) {
    const double minX = b.x, maxX = b.x + b.width, minY = b.y, maxY = b.y + b.height;
    double x0 = minX, x1 = maxX, y0 = minY, y1 = maxY;
    switch (o) {
        case Orientation::up: break;
        case Orientation::right: x0 = 1 - maxY, x1 = 1 - minY, y0 = minX, y1 = maxX; break;
        case Orientation::down: x0 = 1 - maxX, x1 = 1 - minX, y0 = 1 - maxY, y1 = 1 - minY; break;
        case Orientation::left: x0 = minY, x1 = maxY, y0 = 1 - maxX, y1 = 1 - minX; break;
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// What the face search found, in full-resolution pixels.
struct Found {
    std::vector<FaceBox> faces;
    std::vector<EyeBox> eyes;
};

// The faces and eye boxes of the scan, or none when the face search cannot
// run.
std::optional<Found> search(std::span<const std::uint8_t> rgba, int width, int height) {
    // The scale is capped at 1, so a small scan is never enlarged. A 6000x4000 scan gets s = 0.341
    // and a copy of 2048x1365.
    const double s = std::min(2048.0 / double(std::max(width, height)), 1.0);
    // A very thin strip would round down to no rows at all: 5000x1 gives int(0.41) = 0, which is
    // raised to 1.
    const int dw = std::max(1, int(s * width)), dh = std::max(1, int(s * height));

    const gfx::PixelFormat format{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    const gfx::ColorSpaceRef rgb = gfx::ColorSpace::sRGB();
    auto small = gfx::BitmapContext::create(std::size_t(dw), std::size_t(dh), format, rgb);
    // The scan is wrapped, not copied; it outlives this call.
    auto scan = gfx::Image::create(std::size_t(width), std::size_t(height), std::size_t(width) * 4, format, rgb,
                                   nullptr, rgba.data(), rgba.size());
    if (!small || !scan) return std::nullopt;
    small->setInterpolation(gfx::Interpolation::low);
    small->drawWhole(*scan, gfx::Rect{0, 0, double(dw), double(dh)});

    std::vector<FaceRecord> kept;
    int failures = 0;
    // The order matters for duplicates: a face seen in two orientations keeps the box and eyes of
    // the earlier one, so upright wins over the turned views.
    for (Orientation o : {Orientation::up, Orientation::right, Orientation::down, Orientation::left}) {
        auto found = FaceFinder::landmarks(small->data(), std::size_t(dw), std::size_t(dh), small->bytesPerRow(), o);
        if (!found) {
            // A search that ran and found nobody is not a failure; only one that returned no
            // result counts here.
            ++failures;
            continue;
        }
        for (const faces::FaceLandmarks& face : *found) {
            const NormRect box = uprightBox(o, face.box);
            bool duplicate = false;
            for (const FaceRecord& k : kept) {
                const double ix0 = std::max(box.x, k.box.x), ix1 = std::min(box.x + box.width, k.box.x + k.box.width);
                const double iy0 = std::max(box.y, k.box.y), iy1 = std::min(box.y + box.height, k.box.y + k.box.height);
                if (ix1 <= ix0 || iy1 <= iy0) continue;
                const double inter = (ix1 - ix0) * (iy1 - iy0);
                // Shared area over joint area. Two boxes of 0.2 by 0.2, one shifted by 0.1, share
                // 0.02 of 0.06, which is 0.33 and so the same face.
                const double ratio = inter / (k.box.width * k.box.height + box.width * box.height - inter);
                if (ratio > 0.3) duplicate = true;
            }
            if (duplicate) continue;
            FaceRecord record{box, {}};
            for (const auto* region : {&face.leftEye, &face.rightEye}) {
                if (!*region) continue;
                std::vector<NormPoint> outline;
                // Outline points are fractions of the face's box in the turned picture. They are
                // first placed in that picture with the untransformed face.box, and only then
                // turned upright; using the upright box here would mix two frames.
                for (const NormPoint& p : **region)
                    outline.push_back(upright(o, face.box.x + p.x * face.box.width, face.box.y + p.y * face.box.height));
                record.eyes.push_back(std::move(outline));
            }
            kept.push_back(std::move(record));
        }
    }
    // One orientation that worked is enough to go on, even if it found no face. The caller then
    // gets an empty Found, not nullopt.
    if (failures == 4) return std::nullopt;

    Found found;
    for (const FaceRecord& face : kept) {
        const NormRect& b = face.box;
        // Normalized y counts from the bottom, so the top edge is 1 - y - height. Multiplying by
        // the copy's size and dividing by s leads back to full-resolution pixels.
        found.faces.push_back({b.x * dw / s, (1 - b.y - b.height) * dh / s, b.width * dw / s, b.height * dh / s,
                               static_cast<int>(face.eyes.size())});
        for (const auto& outline : face.eyes) {
            // Fewer than three points enclose no area. The face's eye count above still includes
            // such an outline.
            if (outline.size() < 3) continue;
            double minX = outline[0].x * dw, maxX = minX, minY = outline[0].y * dh, maxY = minY;
            for (const NormPoint& p : outline) {
                minX = std::min(minX, p.x * dw), maxX = std::max(maxX, p.x * dw);
                minY = std::min(minY, p.y * dh), maxY = std::max(maxY, p.y * dh);
            }
            const EyeBox box{minX / s, (dh - maxY) / s, (maxX - minX) / s, (maxY - minY) / s};
            // Sizes are in scan pixels: a box of 5x3 passes, while 4x3 or 9x2 is too small to
            // judge a highlight in.
            if (std::max(box.width, box.height) > 4 && std::min(box.width, box.height) > 2) found.eyes.push_back(box);
        }
    }
    return found;
}

// Clears the catchlights of one eye box.
void treat(const EyeBox& eye, std::span<float> prob, int W, int H, float cut, Stats& stats) {
    // The margin gives a highlight near the lid room to end inside the window, since marks that
    // reach the window's edge are left alone below. An eye of 40x20 gets 6 px on each side.
    const double pad = 0.15 * std::max(eye.width, eye.height);
    const int c0 = std::max(0, int(eye.x - pad)), c1 = std::min(W - 1, int(eye.x + eye.width + pad));
    const int r0 = std::max(0, int(eye.y - pad)), r1 = std::min(H - 1, int(eye.y + eye.height + pad));
    if (c0 >= c1 || r0 >= r1) return;
    const int rw = c1 - c0 + 1, rh = r1 - r0 + 1;
    std::vector<std::uint8_t> visited(std::size_t(rw) * std::size_t(rh), 0);
    std::vector<int> stack;
    // Takes window coordinates and returns a reference into the full map, so the window is never
    // copied.
    auto p = [&](int rx, int ry) -> float& { return prob[std::size_t(r0 + ry) * std::size_t(W) + std::size_t(c0 + rx)]; };

    for (int ry = 0; ry < rh; ++ry)
        for (int rx = 0; rx < rw; ++rx) {
            const std::size_t seed = std::size_t(ry) * std::size_t(rw) + std::size_t(rx);
            // A mark that is passed over later stays visited, so its other pixels do not start it
            // again.
            if (visited[seed] || !(p(rx, ry) > cut)) continue;
            visited[seed] = 1;
            stack.assign(1, int(seed));
            int left = rx, right = rx, top = ry, bottom = ry;
            bool touches = false;
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                const int x = i % rw, y = i / rw;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                // The picture's own border counts as the window's edge too, where the window was
                // clipped to it.
                if (x == 0 || y == 0 || x == rw - 1 || y == rh - 1) touches = true;
                const int nx[4] = {x + 1, x - 1, x, x};
                const int ny[4] = {y, y, y + 1, y - 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= rw || ny[k] >= rh) continue;
                    const std::size_t j = std::size_t(ny[k]) * std::size_t(rw) + std::size_t(nx[k]);
                    if (visited[j] || !(p(nx[k], ny[k]) > cut)) continue;
                    visited[j] = 1;
                    stack.push_back(int(j));
                }
            }
            if (touches) continue;  // a lash or hair crossing the eye

            const int cw = right - left + 1, ch = bottom - top + 1;
            const int longSide = std::max(cw, ch), shortSide = std::min(cw, ch);
            // A side ratio would be too harsh on marks one pixel thick, so those pass up to 2 px
            // long. Otherwise 7x3 (2.33) is round and 5x2 (2.5) is not.
            const bool round = shortSide <= 1 ? longSide < 2.5 : double(longSide) / double(shortSide) < 2.5;
            if (!round || longSide > 0.4 * std::max(eye.width, eye.height)) continue;

            const int cx = c0 + (left + right) / 2, cy = r0 + (top + bottom) / 2;
            // Place of the mark's middle along the eye's longer side, 0 to 1 within the unpadded
            // box. With the eye at x = 100 and 40 px wide, a mark at 104 gives 0.1 and is left as
            // a corner mark, one at 110 gives 0.25 and goes on.
            const double t = eye.width < eye.height ? (cy - eye.y) / std::max(1.0, eye.height)
                                                    : (cx - eye.x) / std::max(1.0, eye.width);
            if (t < 0.15 || t > 0.85) continue;

            int cleared = 0;
            // Three pixels more on each side take the faint rim below the cut along with the mark,
            // so a 5x4 mark clears an 11x10 area. The area is clipped to the picture, not to the
            // eye's window.
            const int x0 = std::max(0, c0 + left - 3), x1 = std::min(W - 1, c0 + right + 3);
            const int y0 = std::max(0, r0 + top - 3), y1 = std::min(H - 1, r0 + bottom + 3);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    float& v = prob[std::size_t(y) * std::size_t(W) + std::size_t(x)];
                    if (v > 0) {
                        v = 0;
                        ++cleared;
                    }
                }
            stats.kept += 1;
            stats.keptPx += cleared;
            stats.where_.push_back("mark at " + std::to_string(cx) + "," + std::to_string(cy) + " (" +
                                   std::to_string(cw) + "x" + std::to_string(ch) + " px) in eye box " +
                                   std::to_string(int(eye.x)) + "," + std::to_string(int(eye.y)) + " " +
                                   std::to_string(int(eye.width)) + "x" + std::to_string(int(eye.height)) + " +" +
                                   std::to_string(int(pad)) + " pad");
        }
}

}  // namespace

// An unset variable leaves the guard on.
bool enabled() {
    const char* v = std::getenv("DERODEDO_CATCHLIGHT");
    return !(v && std::string(v) == "0");
}

Stats protect(std::span<float> prob, std::span<const std::uint8_t> rgba, int width, int height,
              const Options& options) {
    const float cut = options.cut;
    const auto start = std::chrono::steady_clock::now();
    Stats stats;
    // Captures stats by reference, so it reports the counts as they stand when it is called. Every
    // return path below calls it once.
    auto summary = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        dlog("catchlight: " + std::to_string(stats.faces) + " face(s), " + std::to_string(stats.eyes) + " eye(s), " +
             std::to_string(stats.kept) + " kept, " + std::to_string(stats.featurePx) + " px kept off features" +
             (stats.notSkin ? " (" + std::to_string(stats.notSkin) + " face(s) not of skin left alone)"
                            : std::string()) +
             " in " + std::to_string(ms.count()) + " ms (" + std::to_string(width) + "x" + std::to_string(height) +
             ")");
    };
    // Widened before multiplying, so that a large scan does not overflow int. Zero stands for
    // unusable sizes.
    const std::size_t n = width > 0 && height > 0 ? std::size_t(width) * std::size_t(height) : 0;
    // The map must match the picture exactly, while the RGBA buffer may be longer than needed.
    if (!enabled() || n == 0 || prob.size() != n || rgba.size() < n * 4) {
        summary();
        return stats;
    }

    const auto found = search(rgba, width, height);
    if (!found) {
        summary();
        return stats;
    }
    stats.faces = int(found->faces.size());
    stats.eyes = int(found->eyes.size());

    // The catchlights first: they are told by their place in the eye, which
    // the features' clearing would leave nothing of to report.
    for (const EyeBox& eye : found->eyes) treat(eye, prob, width, height, cut, stats);
    if (options.features && !found->faces.empty()) {
        // Judged once for the whole picture: where it holds one tone only, skin colour can tell
        // nothing and no face is turned away for it.
        const bool toned = oneTone(rgba, width, height);
        for (const FaceBox& face : found->faces) {
            // Two eyes found are proof enough of a face. The skin test runs only for a face with
            // fewer eyes in a picture that is not of one tone.
            if (!toned && face.eyes < 2 && !skinAtMiddle(face, rgba, width, height)) {
                ++stats.notSkin;
                continue;
            }
            const FeatureClearing c = clearFeatures(face, prob, width, height, cut);
            stats.featureMarks += c.marks;
            stats.featurePx += c.px;
        }
    }
    if (stats.kept > 0) {
        std::string detail = "catchlight: " + std::to_string(stats.kept) + " mark(s) in " + std::to_string(stats.eyes) +
                             " eye(s) kept as catchlights, " + std::to_string(stats.keptPx) + " px: ";
        for (std::size_t i = 0; i < stats.where_.size(); ++i) {
            if (i) detail += "; ";
            detail += stats.where_[i];
        }
        dlog(detail);
    }
    summary();
    return stats;
}

}  // namespace derodedo::CatchlightGuard
