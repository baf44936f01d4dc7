/*
 * Measures the chroma, each channel minus luma, of the unmasked pixels around a set of indices,
 * either as a smooth field with one value per index or as a table over 16 bands of luma. Both
 * forms take their box from the same helper, which also checks the input, and keep nothing between
 * calls. Each answers none when the surroundings give too little to measure, and the regrain then
 * moves on from the field to the table and from there to a plain mean. Since luma is taken out
 * here, the caller adds the filled pixel's own luma back.
 */
#include "repair/fills/RingChroma.h"

#include "platform/DebugLog.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>

namespace derodedo::Inpainter {
namespace {

// A box in image coordinates by corner and size; its last column is x0 + bw − 1.
struct Region {
    int x0 = 0, y0 = 0, bw = 0, bh = 0;
};

// The indices' bounding box grown by 24, clipped; none when no index lies in
// the image, the buffers are short, or the box exceeds 8,000,000 pixels.
std::optional<Region> regionOf(const Bytes& rgba, int width, int height, const Mask& mask,
                               const std::vector<int>& indices) {
    const long long n = static_cast<long long>(width) * height;
    if (indices.empty() || width < 1 || height < 1 || static_cast<long long>(rgba.size()) < 4 * n ||
        static_cast<long long>(mask.size()) < n)
        return std::nullopt;
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int p : indices) {
        if (p < 0 || p >= n) {
            dlog("ringchroma: REFUSED—index " + std::to_string(p) + " outside a " + std::to_string(width) + "x" +
                 std::to_string(height) + " image");
            return std::nullopt;
        }
        x0 = std::min(x0, p % width);
        x1 = std::max(x1, p % width);
        y0 = std::min(y0, p / width);
        y1 = std::max(y1, p / width);
    }
    Region r;
    // Clipping comes before the size is taken: in an image 100 wide, indices spanning columns 10
    // to 90 give x0 = 0 and bw = 99 − 0 + 1 = 100.
    r.x0 = std::max(x0 - 24, 0);
    r.y0 = std::max(y0 - 24, 0);
    r.bw = std::min(x1 + 24, width - 1) - r.x0 + 1;
    r.bh = std::min(y1 + 24, height - 1) - r.y0 + 1;
    // The limit also bounds the four float planes of localRingChroma, at 128 MB together.
    if (static_cast<long long>(r.bw) * r.bh > 8'000'000) return std::nullopt;
    return r;
}

}  // namespace

// The answers follow the order of `indices`. Masked pixels stay 0 in the chroma planes and in the
// weight plane, so they add nothing to the quotient taken after the blur.
std::optional<std::vector<Chroma>> localRingChroma(const Bytes& rgba, int width, int height, const Mask& mask,
                                                   const std::vector<int>& indices) {
    const auto r = regionOf(rgba, width, height, mask, indices);
    if (!r) return std::nullopt;
    const std::size_t bn = static_cast<std::size_t>(r->bw) * static_cast<std::size_t>(r->bh);
    std::vector<float> cr(bn, 0.0f), cg(bn, 0.0f), cb(bn, 0.0f), wt(bn, 0.0f);
    for (int y = 0; y < r->bh; ++y)
        for (int x = 0; x < r->bw; ++x) {
            const std::size_t p = static_cast<std::size_t>(r->y0 + y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(r->x0 + x);
            if (mask[p]) continue;
            const std::size_t b = static_cast<std::size_t>(y) * static_cast<std::size_t>(r->bw) + static_cast<std::size_t>(x);
            const float R = rgba[p * 4], G = rgba[p * 4 + 1], B = rgba[p * 4 + 2];
            const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
            cr[b] = R - Y;
            cg[b] = G - Y;
            cb[b] = B - Y;
            wt[b] = 1.0f;
        }
    // All four planes need the same blur, or the division below would not cancel the missing
    // weight: where half the weight lies on pixels with R − Y = 12, cr is 6, wt is 0.5 and the
    // result 12.
    for (auto* plane : {&cr, &cg, &cb, &wt}) blurGaussianF(*plane, r->bw, r->bh, 8.0f);
    std::vector<Chroma> out;
    out.reserve(indices.size());
    for (int p : indices) {
        const std::size_t b = static_cast<std::size_t>(p / width - r->y0) * static_cast<std::size_t>(r->bw) +
                              static_cast<std::size_t>(p % width - r->x0);
        // One index with almost no unmasked ground in reach refuses the whole field, so a fill
        // never mixes chroma from the field with chroma from another source.
        if (!(wt[b] > 0.001f)) return std::nullopt;
        out.push_back({cr[b] / wt[b], cg[b] / wt[b], cb[b] / wt[b]});
    }
    return out;
}

// Here `indices` serve to place the box; the table itself is keyed by luma, 16 levels to a band,
// and is read with the luma of the filled pixel.
std::optional<std::array<std::optional<Chroma>, 16>> ringChromaByLuma(const Bytes& rgba, int width, int height,
                                                                      const Mask& mask,
                                                                      const std::vector<int>& indices) {
    const auto r = regionOf(rgba, width, height, mask, indices);
    if (!r) return std::nullopt;
    std::array<Chroma, 16> sums{};
    std::array<long long, 16> counts{};
    long long total = 0;
    for (int y = r->y0; y < r->y0 + r->bh; ++y)
        for (int x = r->x0; x < r->x0 + r->bw; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            if (mask[p]) continue;
            const float R = rgba[p * 4], G = rgba[p * 4 + 1], B = rgba[p * 4 + 2];
            const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
            // Luma 100 falls into band 6. The caller computes its band by the same formula, so the
            // two must change together.
            const std::size_t band = static_cast<std::size_t>(std::min(15, static_cast<int>(Y) / 16));
            sums[band][0] += R - Y;
            sums[band][1] += G - Y;
            sums[band][2] += B - Y;
            ++counts[band];
            ++total;
        }
    if (total < 200) return std::nullopt;
    std::array<std::optional<Chroma>, 16> bands;
    // A band needs 40 pixels of its own for a mean. The total of 200 does not ensure one: spread
    // evenly, it leaves 12 or 13 to a band.
    for (std::size_t b = 0; b < 16; ++b)
        if (counts[b] >= 40)
            bands[b] = Chroma{sums[b][0] / counts[b], sums[b][1] / counts[b], sums[b][2] / counts[b]};
    for (int b = 0; b < 16; ++b) {
        if (bands[static_cast<std::size_t>(b)]) continue;
        for (int d = 1; d <= 15; ++d) {
            if (b - d >= 0 && bands[static_cast<std::size_t>(b - d)]) {
                bands[static_cast<std::size_t>(b)] = bands[static_cast<std::size_t>(b - d)];
                break;
            }
            if (b + d <= 15 && bands[static_cast<std::size_t>(b + d)]) {
                bands[static_cast<std::size_t>(b)] = bands[static_cast<std::size_t>(b + d)];
                break;
            }
        }
    }
    // Either every band holds a value or none does, since a distance of up to 15 reaches across
    // the whole table from a single measured band. With none, the caller uses the mean of the
    // ring.
    return bands;
}

}  // namespace derodedo::Inpainter
