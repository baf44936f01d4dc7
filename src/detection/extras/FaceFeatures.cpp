#include "detection/extras/FaceFeatures.h"

#include "heal/MaskDistance.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace derodedo::CatchlightGuard {
namespace {

// The features' zones as shares of the face finder's box (its frontal-face
// cascade's box runs from the brow to the chin): the band of the eyes, and
// the column of the nose and mouth below it. The cheeks beside the column
// and the forehead above the band stay outside.
struct Zone {
    double x0, y0, x1, y1;
};
constexpr Zone kEyes{0.10, 0.18, 0.90, 0.55};
constexpr Zone kNoseAndMouth{0.26, 0.45, 0.74, 0.95};

// A detection covering this share of the face box (grown by kAround on each
// side) is the face or a figure, not dust on it.
constexpr double kLargeShare = 0.15;
constexpr double kAround = 0.15;

// A line across the face (a crack, a scratch, a hair) is damage on it, not
// one of its features: none of them is a line a few pixels wide that runs
// over most of the face's width or height, and a mouth or a brow that long
// is far wider than such a line. Such a detection is kept whole. kCrossing:
// its longer extent as a share of the box's width; kThinDepth: the deepest
// any of its pixels lies from its edge (a chessboard distance, so the line
// is at most about twice that wide), as a share of the box's width, and
// never under kLeastDepth: a line three or four pixels wide, narrower than
// a small face's lips.
constexpr double kCrossing = 0.6;
constexpr double kThinDepth = 0.03;
constexpr int kLeastDepth = 2;

// The net takes a small face's features for blots: they are as small as dust
// there. On a large face (kLargeFace px wide or more, as a portrait is at a
// film scanner's resolution) they are far larger, and a blot on a cheek or a
// lip is plainly dirt. There a detection of kLeastDust px or more that holds
// at most kDustShare of the face's box and that the net answers kSurePeak or
// more on is dust and stays, if it is a blot (a pixel kBlotDepth deep from
// its edge) or a hair at least kDustLine of the face's width long. A faint
// answer on a feature, or a thin piece along a lip's or a tongue's edge, is
// the feature's own.
constexpr double kDustShare = 0.02;
constexpr double kLargeFace = 250;
constexpr int kLeastDust = 30;
constexpr int kBlotDepth = 3;
constexpr float kSurePeak = 0.8f;
constexpr double kDustLine = 0.15;

struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    long long area() const { return x1 < x0 || y1 < y0 ? 0 : (long long)(x1 - x0 + 1) * (y1 - y0 + 1); }
};

Box pixels(const FaceBox& f, double x0, double y0, double x1, double y1, int W, int H) {
    Box b;
    b.x0 = std::max(0, int(std::floor(f.x + x0 * f.width)));
    b.y0 = std::max(0, int(std::floor(f.y + y0 * f.height)));
    b.x1 = std::min(W - 1, int(std::ceil(f.x + x1 * f.width)));
    b.y1 = std::min(H - 1, int(std::ceil(f.y + y1 * f.height)));
    return b;
}

// Labels the detections above cut inside `area` (4-connected, kept to the
// area): label[i] is 0 for none, else the component's number from 1.
int label(std::span<const float> prob, int W, const Box& area, float cut, std::vector<int>& labels,
          std::vector<int>& sizes) {
    const int aw = area.x1 - area.x0 + 1, ah = area.y1 - area.y0 + 1;
    labels.assign(std::size_t(aw) * std::size_t(ah), 0);
    sizes.assign(1, 0);
    std::vector<int> stack;
    auto above = [&](int x, int y) { return prob[std::size_t(area.y0 + y) * std::size_t(W) + std::size_t(area.x0 + x)] > cut; };
    int next = 0;
    for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) {
            const std::size_t seed = std::size_t(y) * std::size_t(aw) + std::size_t(x);
            if (labels[seed] || !above(x, y)) continue;
            labels[seed] = ++next;
            sizes.push_back(0);
            stack.assign(1, int(seed));
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                ++sizes[std::size_t(next)];
                const int cx = i % aw, cy = i / aw;
                const int nx[4] = {cx + 1, cx - 1, cx, cx}, ny[4] = {cy, cy, cy + 1, cy - 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= aw || ny[k] >= ah) continue;
                    const std::size_t j = std::size_t(ny[k]) * std::size_t(aw) + std::size_t(nx[k]);
                    if (labels[j] || !above(nx[k], ny[k])) continue;
                    labels[j] = next;
                    stack.push_back(int(j));
                }
            }
        }
    return next;
}

// Each pixel above cut in the area: its chessboard distance to the nearest
// pixel below cut (1 at a detection's edge), or cap where that is farther;
// 0 below cut.
std::vector<std::uint8_t> depths(std::span<const float> prob, int W, const Box& area, float cut, std::uint8_t cap) {
    const int aw = area.x1 - area.x0 + 1, ah = area.y1 - area.y0 + 1;
    std::vector<std::uint8_t> d(std::size_t(aw) * std::size_t(ah));
    for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x)
            d[std::size_t(y) * std::size_t(aw) + std::size_t(x)] =
                prob[std::size_t(area.y0 + y) * std::size_t(W) + std::size_t(area.x0 + x)] > cut ? cap : 0;
    MaskDistance::chessboard(d, aw, ah, cap);
    return d;
}

// The deepest a line across the face may lie from its edge.
int thinLineDepth(const FaceBox& face) {
    return std::clamp(int(std::lround(kThinDepth * face.width)), kLeastDepth, 254);
}

// Each detection's shape in the area (by its label): its longer extent, the
// deepest any of its pixels lies from its edge, and its highest answer.
struct Shape {
    int extent = 0;
    int depth = 0;
    float peak = 0;
};

std::vector<Shape> shapes(const FaceBox& face, std::span<const float> prob, int W, const Box& area, float cut,
                          const std::vector<int>& labels, int count) {
    const int aw = area.x1 - area.x0 + 1, ah = area.y1 - area.y0 + 1;
    // Depths are told apart only up to one past the thinnest line's or a
    // blot's least, which a byte holds.
    const std::vector<std::uint8_t> d =
        depths(prob, W, area, cut, std::uint8_t(std::max(thinLineDepth(face), kBlotDepth) + 1));
    std::vector<int> x0(std::size_t(count) + 1, aw), x1(std::size_t(count) + 1, -1), y0(x0.size(), ah),
        y1(x0.size(), -1);
    std::vector<Shape> out(x0.size());
    for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(aw) + std::size_t(x);
            const std::size_t l = std::size_t(labels[i]);
            if (!l) continue;
            x0[l] = std::min(x0[l], x), x1[l] = std::max(x1[l], x);
            y0[l] = std::min(y0[l], y), y1[l] = std::max(y1[l], y);
            out[l].depth = std::max(out[l].depth, int(d[i]));
            out[l].peak = std::max(out[l].peak, prob[std::size_t(area.y0 + y) * std::size_t(W) + std::size_t(area.x0 + x)]);
        }
    for (std::size_t l = 1; l < out.size(); ++l) out[l].extent = std::max(x1[l] - x0[l], y1[l] - y0[l]) + 1;
    return out;
}

// A thin line reaching across the face's box.
bool lineAcross(const FaceBox& face, const Shape& s) {
    return s.extent >= kCrossing * face.width && s.depth <= thinLineDepth(face);
}

// Dust on a large face: far smaller than its features, answered surely, and
// a blot or a hair's length, not a sliver along a feature's edge.
bool dustOnLargeFace(const FaceBox& face, const Shape& s, int size) {
    if (face.width < kLargeFace || size < kLeastDust || size > kDustShare * face.width * face.height) return false;
    if (s.peak < kSurePeak) return false;
    return s.depth >= kBlotDepth || s.extent >= kDustLine * face.width;
}

}  // namespace

FeatureClearing clearFeatures(const FaceBox& face, std::span<float> prob, int W, int H, float cut) {
    FeatureClearing out;
    if (!(face.width >= 1 && face.height >= 1)) return out;
    const Box area = pixels(face, -kAround, -kAround, 1 + kAround, 1 + kAround, W, H);
    if (area.area() == 0) return out;
    const Box eyes = pixels(face, kEyes.x0, kEyes.y0, kEyes.x1, kEyes.y1, W, H);
    const Box column = pixels(face, kNoseAndMouth.x0, kNoseAndMouth.y0, kNoseAndMouth.x1, kNoseAndMouth.y1, W, H);

    std::vector<int> labels, sizes;
    const int count = label(prob, W, area, cut, labels, sizes);
    if (count == 0) return out;
    const std::vector<Shape> shape = shapes(face, prob, W, area, cut, labels, count);
    std::vector<char> kept(std::size_t(count) + 1, 0);
    for (int l = 1; l <= count; ++l)
        kept[std::size_t(l)] = lineAcross(face, shape[std::size_t(l)]) ||
                               dustOnLargeFace(face, shape[std::size_t(l)], sizes[std::size_t(l)]);
    const double large = kLargeShare * double(area.area());
    std::vector<char> touched(std::size_t(count) + 1, 0);
    const int aw = area.x1 - area.x0 + 1;
    for (int y = area.y0; y <= area.y1; ++y)
        for (int x = area.x0; x <= area.x1; ++x) {
            const int l = labels[std::size_t(y - area.y0) * std::size_t(aw) + std::size_t(x - area.x0)];
            if (l && kept[std::size_t(l)]) continue;
            const bool feature = eyes.contains(x, y) || column.contains(x, y);
            if (!feature && !(l && sizes[std::size_t(l)] >= large)) continue;
            // On the features the faint slopes go too, so that a lower
            // threshold finds nothing there either.
            float& v = prob[std::size_t(y) * std::size_t(W) + std::size_t(x)];
            if (v > cut) ++out.px;
            v = 0;
            if (l) touched[std::size_t(l)] = 1;
        }
    for (char t : touched) out.marks += t;
    return out;
}

}  // namespace derodedo::CatchlightGuard
