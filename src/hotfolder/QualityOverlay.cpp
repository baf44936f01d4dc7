// The traces an unattended frame leaves: a small picture of its marks,
// ringed where the second look left marks alone, the note for the quality
// log, and the positions of those marks in the delivered frame.

#include "hotfolder/HotFolderEngine.h"

#include <algorithm>
#include <cmath>

namespace derodedo {

// Shrinks a frame to a small opaque picture with its marked pixels painted over, then draws yellow
// frames on such a picture, words a count of skipped repairs, and turns pixel boxes into fractions
// of the rotated frame. The methods work from their arguments alone. ring needs a filled buffer,
// so it comes after overlayRGBA and takes both the small and the full size to scale between them.
// Boxes are left, top, right, bottom in full-size pixels.
HotFolderEngine::Overlay HotFolderEngine::overlayRGBA(const std::uint8_t* rgba, int width, int height, const float* prob,
                                                      float threshold, int maxDim) {
    Overlay o;
    if (width <= 0 || height <= 0 || maxDim <= 0) return o;
    // Point sampling by a whole step: a block is painted when any of its
    // pixels is marked, else it shows its top-left pixel.
    const int f = std::max(1, static_cast<int>(std::ceil(static_cast<double>(std::max(width, height)) / maxDim)));
    // Whole blocks only: a remainder at the right or bottom edge is not sampled, and a side
    // shorter than f gives 0 and an empty buffer.
    o.w = width / f;
    o.h = height / f;
    // The fill also sets alpha to 255; the loop below writes colour only.
    o.rgba.assign(static_cast<std::size_t>(o.w) * o.h * 4, 255);
    for (int i = 0; i < o.h; ++i)
        for (int j = 0; j < o.w; ++j) {
            bool marked = false;
            const int y1 = std::min(height, f * i + f), x1 = std::min(width, f * j + f);
            for (int y = f * i; y < y1 && !marked; ++y) {
                const float* row = prob + static_cast<std::size_t>(y) * width;
                for (int x = f * j; x < x1; ++x)
                    if (row[x] > threshold) {
                        marked = true;
                        break;
                    }
            }
            std::uint8_t* px = o.rgba.data() + (static_cast<std::size_t>(i) * o.w + j) * 4;
            if (marked) {
                px[0] = 190, px[1] = 63, px[2] = 0;
            } else {
                const std::uint8_t* src = rgba + (static_cast<std::size_t>(f * i) * width + f * j) * 4;
                px[0] = src[0], px[1] = src[1], px[2] = src[2];
            }
        }
    return o;
}

void HotFolderEngine::ring(const std::vector<std::vector<int>>& boxes, std::vector<std::uint8_t>& rgba, int w, int h,
                           int imageW, int imageH) {
    if (imageW <= 0 || imageH <= 0 || w <= 0 || h <= 0) return;
    if (rgba.size() < static_cast<std::size_t>(w) * h * 4) return;
    const double sx = static_cast<double>(w) / imageW, sy = static_cast<double>(h) / imageH;
    for (const auto& b : boxes) {
        if (b.size() != 4) continue;
        // At scale 0.25, a box from x 400 to 480 becomes 100 to 120, then 94 to 126 with the
        // margin, leaving the mark itself uncovered.
        const long ox0 = static_cast<long>(std::trunc(sx * b[0])) - 6, oy0 = static_cast<long>(std::trunc(sy * b[1])) - 6;
        const long ox1 = static_cast<long>(std::trunc(sx * b[2])) + 6, oy1 = static_cast<long>(std::trunc(sy * b[3])) + 6;
        for (long y = std::max(0L, oy0); y <= std::min<long>(h - 1, oy1); ++y)
            for (long x = std::max(0L, ox0); x <= std::min<long>(w - 1, ox1); ++x) {
                // Measured from the unclipped edges, so a ring running past the picture is cut off
                // there, not redrawn along the border.
                const bool band = x - ox0 < 3 || ox1 - x < 3 || y - oy0 < 3 || oy1 - y < 3;
                if (!band) continue;
                std::uint8_t* px = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                px[0] = 255, px[1] = 214, px[2] = 10;
            }
    }
}

std::string HotFolderEngine::lookNote(int count) {
    // Empty for zero, so it can be appended to a log line unconditionally.
    if (count == 0) return "";
    return " -- " + std::to_string(count) + " repair" + (count == 1 ? "" : "s") +
           " skipped (second look: part of the picture)";
}

std::vector<HotFolderEngine::Box> HotFolderEngine::fractions(const std::vector<std::vector<int>>& boxes, int w, int h,
                                                             int turned) {
    std::vector<Box> out;
    if (w <= 0 || h <= 0) return out;
    int turn = turned % 360;
    // The remainder keeps its sign in C++: -90 becomes 270.
    if (turn < 0) turn += 360;
    for (const auto& b : boxes) {
        // Skipped boxes leave no placeholder, so results may not line up with the input by index.
        if (b.size() != 4) continue;
        const double fx = static_cast<double>(b[0]) / w, fy = static_cast<double>(b[1]) / h;
        // Right and bottom are inclusive, hence the +1: 20 to 39 is 20 pixels wide.
        const double fw = static_cast<double>(b[2] - b[0] + 1) / w, fh = static_cast<double>(b[3] - b[1] + 1) / h;
        switch (turn) {
            // Clockwise quarter turn, swapping width and height: (0.1, 0.1, 0.1, 0.2) becomes
            // (0.7, 0.1, 0.2, 0.1).
            case 90: out.push_back({1 - fy - fh, fx, fh, fw}); break;
            case 180: out.push_back({1 - fx - fw, 1 - fy - fh, fw, fh}); break;
            case 270: out.push_back({fy, 1 - fx - fw, fh, fw}); break;
            default: out.push_back({fx, fy, fw, fh}); break;
        }
    }
    return out;
}

}  // namespace derodedo
