// The figures among the large marks: a mark whose solid body covers a large
// share of the frame is a person, a face or a shape of the picture that the
// net took for one blot, never dust; its thin branches (the cracks that led
// into it) are kept.

#include "detection/Verifier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace derodedo::Verifier {
namespace {

// Minimum (erode) or maximum (dilate) over a square of side 2r+1, run as a
// row pass then a column pass on a w x h mask.
void squarePass(std::vector<std::uint8_t>& m, std::vector<std::uint8_t>& tmp, int w, int h, int r, bool erode) {
    tmp.assign(m.size(), 0);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = m.data() + std::size_t(y) * std::size_t(w);
        std::uint8_t* out = tmp.data() + std::size_t(y) * std::size_t(w);
        // Running count of set pixels in the window: no per-pixel scan of it.
        int set = 0;
        for (int x = 0; x <= std::min(w - 1, r); ++x) set += row[x];
        for (int x = 0; x < w; ++x) {
            const int lo = x - r, hi = x + r;
            const int inside = std::min(w - 1, hi) - std::max(0, lo) + 1;
            // Past the box's edge counts as unset: the mark ends there.
            out[x] = erode ? std::uint8_t(set == 2 * r + 1 && inside == 2 * r + 1) : std::uint8_t(set > 0);
            if (lo >= 0) set -= row[lo];
            if (hi + 1 < w) set += row[hi + 1];
        }
    }
    for (int x = 0; x < w; ++x) {
        int set = 0;
        for (int y = 0; y <= std::min(h - 1, r); ++y) set += tmp[std::size_t(y) * std::size_t(w) + std::size_t(x)];
        for (int y = 0; y < h; ++y) {
            const int lo = y - r, hi = y + r;
            const int inside = std::min(h - 1, hi) - std::max(0, lo) + 1;
            m[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                erode ? std::uint8_t(set == 2 * r + 1 && inside == 2 * r + 1) : std::uint8_t(set > 0);
            if (lo >= 0) set -= tmp[std::size_t(lo) * std::size_t(w) + std::size_t(x)];
            if (hi + 1 < h) set += tmp[std::size_t(hi + 1) * std::size_t(w) + std::size_t(x)];
        }
    }
}

}  // namespace

int figureRadius(int width, int height) {
    // Cracks and hairs are up to some 5 px wide on a print scanned at a
    // modest size and wider on a finer scan of it: none survives this opening.
    return std::max(3, static_cast<int>(std::lround(std::max(width, height) / 500.0)));
}

std::vector<int> figureBody(const Candidate& c, int width, int height) {
    std::vector<int> body;
    const int r = figureRadius(width, height);
    const long long total = static_cast<long long>(width) * height;
    const double least = std::max(figureShare * static_cast<double>(total), static_cast<double>(figureMinPx));
    if (static_cast<double>(c.pixels.size()) < least) return body;
    // The box grown by the last dilation's reach, so the body's rim is whole.
    const int grow = r + figureRim;
    const int x0 = std::max(0, c.x0 - grow), y0 = std::max(0, c.y0 - grow);
    const int x1 = std::min(width - 1, c.x1 + grow), y1 = std::min(height - 1, c.y1 + grow);
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    std::vector<std::uint8_t> mark(std::size_t(w) * std::size_t(h), 0), opened, tmp;
    for (int p : c.pixels) mark[std::size_t(p / width - y0) * std::size_t(w) + std::size_t(p % width - x0)] = 1;
    opened = mark;
    squarePass(opened, tmp, w, h, r, true);
    squarePass(opened, tmp, w, h, grow, false);
    long long solid = 0;
    for (std::size_t i = 0; i < opened.size(); ++i) solid += opened[i] && mark[i];
    if (static_cast<double>(solid) < least) return body;
    body.reserve(static_cast<std::size_t>(solid));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (opened[std::size_t(y) * std::size_t(w) + std::size_t(x)]) body.push_back((y0 + y) * width + x0 + x);
    return body;
}

}  // namespace derodedo::Verifier
