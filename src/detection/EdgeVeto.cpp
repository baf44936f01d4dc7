/*
 * Clears marks from a probability map where they are sparse in their box and lie mostly on the
 * picture's strong edges, and looks in a file's metadata for signs of a camera scan. The veto
 * shrinks the picture to a quarter, smooths it twice and takes its gradient, which sets a bar for
 * this frame. It then flood-fills the marks at full size, counts the pixels of each that lie on
 * cells over the bar, and writes zeros into M in place.
 */
#include "detection/DetectionEngine.h"

#include "platform/DebugLog.h"
#include "imaging/ScanImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo {
namespace {

// The weights sum to 1, so a flat area keeps its level.
constexpr float kKernel[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};

// One smoothing: along rows, then along columns; neighbours beyond the plane
// take the nearest edge value.
void smooth(std::vector<float>& q, std::vector<float>& tmp, int qw, int qh) {
    auto at = [](int i, int n) { return std::clamp(i, 0, n - 1); };
    const std::size_t w = static_cast<std::size_t>(qw);
    for (int y = 0; y < qh; ++y) {
        const float* src = q.data() + static_cast<std::size_t>(y) * w;
        float* dst = tmp.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < qw; ++x) {
            float s = 0;
            for (int k = -2; k <= 2; ++k) s += kKernel[k + 2] * src[at(x + k, qw)];
            dst[x] = s;
        }
    }
    // The column pass reads what the row pass left in tmp, so the result ends up back in q and tmp
    // is free again.
    for (int y = 0; y < qh; ++y) {
        float* dst = q.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < qw; ++x) {
            float s = 0;
            for (int k = -2; k <= 2; ++k)
                s += kKernel[k + 2] * tmp[static_cast<std::size_t>(at(y + k, qh)) * w + static_cast<std::size_t>(x)];
            dst[x] = s;
        }
    }
}

}  // namespace

void DetectionEngine::edgeVeto(std::span<float> M, std::span<const std::uint8_t> rgba, int W, int H,
                               bool onlyForCameraScan) {
    if (onlyForCameraScan) dlog("edgeveto: on for this frame\u2014it is a camera scan");
    if (W < 36 || H < 36) return;
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    if (M.size() < n || rgba.size() < n * 4) return;
    const int qw = W / 4, qh = H / 4;
    const std::size_t qwz = static_cast<std::size_t>(qw);
    const std::size_t w = static_cast<std::size_t>(W);

    // Quarter-scale luma: the mean over each 4 × 4 block.
    std::vector<float> q(qwz * static_cast<std::size_t>(qh));
    for (int y = 0; y < qh; ++y) {
        for (int x = 0; x < qw; ++x) {
            float s = 0;
            for (int yy = 0; yy < 4; ++yy) {
                const std::uint8_t* p = rgba.data() + ((static_cast<std::size_t>(4 * y + yy)) * w + 4 * static_cast<std::size_t>(x)) * 4;
                for (int xx = 0; xx < 4; ++xx, p += 4) s += 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
            }
            q[static_cast<std::size_t>(y) * qwz + static_cast<std::size_t>(x)] = s * (1.0f / 16.0f);
        }
    }
    std::vector<float> tmp(q.size());
    smooth(q, tmp, qw, qh);
    smooth(q, tmp, qw, qh);

    // Sobel magnitude; the outermost ring stays 0.
    std::vector<float>& G = tmp;
    // G reuses tmp, whose smoothing values are no longer needed. It must be cleared, since the
    // loop below skips the outer ring while the histogram counts those cells too.
    std::fill(G.begin(), G.end(), 0.0f);
    float gmax = 0;
    auto S = [&](int x, int y) { return q[static_cast<std::size_t>(y) * qwz + static_cast<std::size_t>(x)]; };
    for (int y = 1; y <= qh - 2; ++y) {
        for (int x = 1; x <= qw - 2; ++x) {
            const float gx = (S(x + 1, y - 1) + 2 * S(x + 1, y) + S(x + 1, y + 1)) -
                             (S(x - 1, y - 1) + 2 * S(x - 1, y) + S(x - 1, y + 1));
            const float gy = (S(x - 1, y + 1) + 2 * S(x, y + 1) + S(x + 1, y + 1)) -
                             (S(x - 1, y - 1) + 2 * S(x, y - 1) + S(x + 1, y - 1));
            const float g = std::sqrt(gx * gx + gy * gy);
            G[static_cast<std::size_t>(y) * qwz + static_cast<std::size_t>(x)] = g;
            gmax = std::max(gmax, g);
        }
    }
    // A picture without any gradient has no edges to veto on, and the histogram below divides by
    // gmax.
    if (!(gmax > 0)) return;

    // The bar: the gradient below which 98 % of the cells lie.
    std::vector<int> hist(1024, 0);
    for (float g : G) hist[static_cast<std::size_t>(std::min(1023, static_cast<int>(g / gmax * 1023)))] += 1;
    const long long target = static_cast<long long>(0.98 * qw * qh);
    float bar = 0;
    if (target >= 1) {
        long long running = 0;
        int b = 0;
        // Walks up the bins until they hold the target count, then takes the upper end of that
        // bin: with gmax 100 and b 204 the bar is 100 × 205 / 1023, about 20. Stopping at 1022
        // keeps the bar from rising above gmax.
        for (;; ++b) {
            running += hist[static_cast<std::size_t>(b)];
            if (running >= target || b == 1022) break;
        }
        bar = gmax * static_cast<float>(b + 1) / 1023.0f;
    }
    if (bar == 0) return;

    // Marks: 4-connected regions over thresholdFloor, in row-major order.
    const long long frameLimit = static_cast<long long>(n) / 50;
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<std::size_t> stack, pixels;
    int marks = 0, vetoed = 0;
    long long vetoedPx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (visited[i] || !(M[i] > thresholdFloor)) continue;
        ++marks;
        pixels.clear();
        visited[i] = 1;
        stack.push_back(i);
        long long e = 0;
        int minX = W, maxX = -1, minY = H, maxY = -1;
        while (!stack.empty()) {
            const std::size_t j = stack.back();
            stack.pop_back();
            pixels.push_back(j);
            const int x = static_cast<int>(j % w), y = static_cast<int>(j / w);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            // The quarter scale drops up to three columns and rows, and the clamp gives them to
            // the last cell: in a width of 39 there are 9 cells, and x = 38 reads cell 8.
            const int cx = std::min(x / 4, qw - 1), cy = std::min(y / 4, qh - 1);
            if (G[static_cast<std::size_t>(cy) * qwz + static_cast<std::size_t>(cx)] > bar) ++e;
            auto visit = [&](std::size_t k) {
                if (!visited[k] && M[k] > thresholdFloor) {
                    // Marked when pushed, not when popped, so a pixel with several neighbours in
                    // the region is stacked and counted once.
                    visited[k] = 1;
                    stack.push_back(k);
                }
            };
            if (x > 0) visit(j - 1);
            if (x < W - 1) visit(j + 1);
            if (y > 0) visit(j - w);
            if (y < H - 1) visit(j + w);
        }
        const long long count = static_cast<long long>(pixels.size());
        const long long box = static_cast<long long>(maxX - minX + 1) * (maxY - minY + 1);
        // More than half the pixels must lie on an edge (51 of 100, not 50), and the mark must
        // fill at most half its box. A slanted stroke of 100 pixels in a 40 × 30 box passes that
        // last test; a solid 10 × 10 blot or a straight upright bar fills its box and is kept.
        if (count < 2 * e && count >= 60 && count < frameLimit && box >= 2 * count) {
            for (std::size_t j : pixels) M[j] = 0;
            ++vetoed;
            vetoedPx += count;
        }
    }
    char line[160];
    std::snprintf(line, sizeof line, "edgeveto: bar %.2f, %d of %d marks on an edge vetoed (%d px)",
                  static_cast<double>(bar), vetoed, marks, static_cast<int>(vetoedPx));
    dlog(line);
}

// One of the EXIF keys is enough, and its value is not read; XMP is asked for only when none is
// present. An empty result means neither sign was found.
std::optional<std::string> DetectionEngine::cameraScanReason(const std::filesystem::path& url) {
    if (auto props = ScanImage::sourceProperties(url); props && props->exif) {
        for (const char* key : {"FNumber", "ExposureTime", "ISOSpeedRatings", "LensModel"})
            if (props->exif->count(key)) return std::string("camera EXIF");
    }
    if (auto xmp = ScanImage::sourceXMP(url); xmp && xmp->find("tarvo.dock") != std::string::npos)
        return std::string("Tarvo dock XMP");
    return std::nullopt;
}

}  // namespace derodedo
