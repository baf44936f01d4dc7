/*
 * Turns planned windows of an image into model input, runs the model on them and turns the answers
 * back into pixel colours. A worker builds colour and mask grids from a shared image and pending
 * mask, may take out or patch a soft tonal ramp, flips and pads the grid, then calls the model
 * under a permit. The answer is checked, flipped back and measured for tone offsets; sampleFill
 * later combines answer, surface and offsets for one pixel. Corrections are held in window cells
 * in the unflipped orientation, so the order of these steps matters. Permit counts are the state
 * shared across the process.
 */
#include "repair/fills/LamaWindow.h"

#include "platform/DebugLog.h"
#include "imaging/InpaintModel.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>

namespace derodedo::Inpainter {

// ---- Pending pixels ---------------------------------------------------------------------

OrderedPending::OrderedPending(std::vector<int> indices) : order_(std::move(indices)) {
    // Sorting puts equal indices side by side, which unique needs in order to drop every repeat,
    // and gives the ascending order that the cursor walks.
    std::sort(order_.begin(), order_.end());
    // A repeated pixel would keep a live entry that no removal reaches.
    order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
    alive_.assign(order_.size(), 1);
    position_.reserve(order_.size() * 2);
    for (std::size_t i = 0; i < order_.size(); ++i) position_.emplace(order_[i], i);
    remaining_ = order_.size();
}

// The cursor rests on the first live entry, or at the end of the order once nothing is left. It
// moves forward only, so all removals together step over each entry once. With order 4, 7, 9,
// removing 7 leaves the cursor at 0; removing 4 then carries it past both to 9.
void OrderedPending::remove(int pixel) {
    auto it = position_.find(pixel);
    if (it == position_.end()) return;
    if (alive_[it->second]) {
        alive_[it->second] = 0;
        --remaining_;
    }
    while (cursor_ < order_.size() && !alive_[cursor_]) ++cursor_;
}

// ---- Pixel writer and converter ------------------------------------------------------------

void writePx(Bytes& into, Words* out16, int pixel, float r, float g, float b) {
    const float c[3] = {r, g, b};
    const std::size_t k = static_cast<std::size_t>(pixel) * 4;
    for (int i = 0; i < 3; ++i) {
        // The comparison is false for a non-number, so such a value takes the 0 branch instead of
        // reaching the integer casts below.
        const float v = c[i] >= 0.0f ? std::min(c[i], 1.0f) : 0.0f;  // NaN reads as 0
        into[k + i] = static_cast<std::uint8_t>(std::round(v * 255.0f));
        // Rounding from the float keeps steps the 8-bit sample loses: 0.5 gives 32768 here, while
        // widening the 8-bit 128 by 257 would give 32896.
        if (out16) (*out16)[k + i] = static_cast<std::uint16_t>(std::round(v * 65535.0f));
    }
}

std::array<float, 3> sampleFill(const Window& w, int width, const std::vector<float>& answer,
                                const std::optional<std::vector<float>>& surface, const std::optional<RampFix>& fix,
                                int pixel) {
    const std::size_t S = lamaWindowSize;
    // Image coordinates become window coordinates. Nothing checks them here, so the pixel must lie
    // inside the window's covered area.
    const int x = pixel % width - w.ox, y = pixel / width - w.oy;
    std::array<float, 3> c{};
    // Each image pixel owns a 2 × 2 block of cells at this scale, and its colour is their mean:
    // pixel (3, 5) of the window reads columns 6 and 7 of rows 10 and 11. Surface and tone are not
    // applied here, because rampStats refuses windows whose scale is not 1 and so neither is made
    // for them.
    if (w.scale == 2) {
        const std::size_t r0 = static_cast<std::size_t>(2 * y) * S, r1 = r0 + S;
        const std::size_t c0 = static_cast<std::size_t>(2 * x), c1 = c0 + 1;
        for (std::size_t k = 0; k < 3; ++k)
            c[k] = (answer[(r0 + c0) * 3 + k] + answer[(r0 + c1) * 3 + k] + answer[(r1 + c0) * 3 + k] +
                    answer[(r1 + c1) * 3 + k]) /
                   4.0f;
    } else {
        const std::size_t m = static_cast<std::size_t>(y) * S + static_cast<std::size_t>(x);
        for (std::size_t k = 0; k < 3; ++k) {
            c[k] = answer[m * 3 + k];
            // Puts back what textureFill took out. A film value of 0.7 on a surface of 0.6 went in
            // as 0.6; the same 0.6 in the answer comes back as 0.6 + 0.6 - 0.5 = 0.7.
            if (surface) c[k] += (*surface)[m * 3 + k] - 0.5f;
        }
        // Tone offsets are keyed by window cell, not by image pixel. Cells without an entry keep
        // the model's own tone.
        if (fix)
            if (auto it = fix->tone.find(static_cast<int>(m)); it != fix->tone.end())
                for (std::size_t k = 0; k < 3; ++k) c[k] += it->second[k];
    }
    for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
    return c;
}

// Extra values past a full window are tolerated and not looked at. The size test comes first so
// that the loop stays within the vector.
bool usableAnswer(const std::vector<float>& answer) {
    const std::size_t n = static_cast<std::size_t>(lamaWindowSize) * lamaWindowSize * 3;
    if (answer.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(answer[i])) return false;
    return true;
}

Bytes toRGBA(const std::vector<float>& result, int S) {
    const std::size_t n = static_cast<std::size_t>(S) * S;
    // The fill value gives alpha its 255. It also means that pixels a short result does not reach
    // come out opaque white.
    Bytes out(n * 4, 255);
    for (std::size_t i = 0; i < n && i * 3 + 2 < result.size(); ++i)
        for (int c = 0; c < 3; ++c)
            out[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::round(result[i * 3 + c] * 255.0f), 0.0f, 255.0f));
    return out;
}

// ---- Window building and flips ------------------------------------------------------------------

void buildWindow(const Window& w, const Bytes& image, int width, const Mask& pending, std::vector<float>& rgb,
                 std::vector<float>& winMask) {
    const int S = lamaWindowSize;
    // The enlarged footprint must fit the grid: 2 × tw and 2 × th may not exceed S, since cells
    // are written without a bounds check. The same holds for tw and th at scale 1.
    if (w.scale == 2) {
        for (int f = 0; f < 2 * w.th; ++f) {
            // Grid row f lies at image row f / 2, so even rows copy a row and odd ones blend two:
            // f = 3 gives r0 = 1, r1 = 2 and fy = 0.5. At the last row r1 is held to r0, which
            // repeats the edge instead of reading outside the window.
            const double sy = f * 0.5;
            const int r0 = std::min(w.th - 1, static_cast<int>(std::floor(sy)));
            const int r1 = std::min(r0 + 1, w.th - 1);
            const double fy = sy - r0;
            const int mr = std::min(w.th - 1, static_cast<int>(std::round(sy)));
            for (int i = 0; i < 2 * w.tw; ++i) {
                const double sx = i * 0.5;
                const int c0 = std::min(w.tw - 1, static_cast<int>(std::floor(sx)));
                const int c1 = std::min(c0 + 1, w.tw - 1);
                const double fx = sx - c0;
                const int mc = std::min(w.tw - 1, static_cast<int>(std::round(sx)));
                auto px = [&](int r, int c) { return static_cast<std::size_t>(w.oy + r) * width + static_cast<std::size_t>(w.ox + c); };
                const std::size_t cell = static_cast<std::size_t>(f) * S + static_cast<std::size_t>(i);
                for (int ch = 0; ch < 3; ++ch) {
                    const double v = (1 - fy) * ((1 - fx) * image[px(r0, c0) * 4 + ch] + fx * image[px(r0, c1) * 4 + ch]) +
                                     fy * ((1 - fx) * image[px(r1, c0) * 4 + ch] + fx * image[px(r1, c1) * 4 + ch]);
                    rgb[cell * 3 + ch] = static_cast<float>(v / 255.0);
                }
                // The mask takes one nearest pixel rather than a blend, so it holds nothing but 0
                // and 1.
                winMask[cell] = pending[px(mr, mc)] ? 1.0f : 0.0f;
            }
        }
        return;
    }
    for (int r = 0; r < w.th; ++r)
        for (int c = 0; c < w.tw; ++c) {
            const std::size_t p = static_cast<std::size_t>(w.oy + r) * width + static_cast<std::size_t>(w.ox + c);
            const std::size_t cell = static_cast<std::size_t>(r) * S + static_cast<std::size_t>(c);
            for (int ch = 0; ch < 3; ++ch) rgb[cell * 3 + ch] = static_cast<float>(image[p * 4 + ch]) / 255.0f;
            winMask[cell] = pending[p] ? 1.0f : 0.0f;
        }
}

void mirrorBeyondContent(std::vector<float>& rgb, std::vector<float>& winMask, int S, int columns, int rows) {
    // Without content there is nothing to mirror and fold would divide by zero; a footprint that
    // fills the grid leaves nothing to pad.
    if (columns < 1 || rows < 1 || (columns >= S && rows >= S)) return;
    // Reflects an index into 0 to n - 1 with the edge cell repeated. For n = 3 the indices 0 to 6
    // read 0, 1, 2, 2, 1, 0, 0, so padding wider than the content keeps reflecting back and forth.
    auto fold = [](int i, int n) {
        const int period = 2 * n;
        i %= period;
        return i < n ? i : period - 1 - i;
    };
    for (int r = 0; r < S; ++r) {
        const int sr = fold(r, rows);
        // Rows that hold content start after its last column, and rows below it start at 0. Writes
        // therefore stay outside the footprint while reads stay inside it, which makes working in
        // place sound without a copy.
        for (int c = r < rows ? columns : 0; c < S; ++c) {
            const std::size_t d = static_cast<std::size_t>(r) * S + c;
            const std::size_t from = static_cast<std::size_t>(sr) * S + fold(c, columns);
            for (int ch = 0; ch < 3; ++ch) rgb[d * 3 + ch] = rgb[from * 3 + ch];
            winMask[d] = winMask[from];
        }
    }
}

std::pair<bool, bool> flipVariant(int attempt) {
    // The first attempt, number 0, is unflipped. Later ones cycle through left-right, top-bottom
    // and both, so attempt 4 repeats the flip of attempt 1.
    if (attempt <= 0 || !lamaFlipReroll()) return {false, false};
    switch ((attempt - 1) % 3) {
        case 0: return {true, false};
        case 1: return {false, true};
        default: return {true, true};
    }
}

// Applying the same flip twice restores the plane, which is how the worker brings the answer back.
// Cells outside the content area stay where they are, so any padding has to be made after the
// flip.
void flipInPlace(std::vector<float>& plane, int channels, int S, int columns, int rows, bool h, bool v) {
    if (columns < 1 || rows < 1 || (!h && !v)) return;
    // Reads come from a copy because a mirrored pair would otherwise overwrite each other halfway
    // through.
    const std::vector<float> copy = plane;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int sr = v ? rows - 1 - r : r, sc = h ? columns - 1 - c : c;
            const std::size_t d = (static_cast<std::size_t>(r) * S + c) * channels;
            const std::size_t s = (static_cast<std::size_t>(sr) * S + sc) * channels;
            for (int k = 0; k < channels; ++k) plane[d + k] = copy[s + k];
        }
}

// ---- Ramp statistics and corrections ------------------------------------------------------------

namespace {

// Two box passes weigh near cells more than far ones, roughly a tent, and so leave fewer blocky
// steps than one box would. That matters because slopes are taken from the result.
std::vector<float> blurTwice(const std::vector<float>& plane, int S, int radius) {
    return boxBlur(boxBlur(plane, S, S, radius), S, S, radius);
}

std::vector<std::uint8_t> dilateByBlur(const std::vector<std::uint8_t>& set, int S, int radius) {
    std::vector<float> ind(set.size());
    for (std::size_t i = 0; i < set.size(); ++i) ind[i] = set[i] ? 1.0f : 0.0f;
    const std::vector<float> b = boxBlur(ind, S, S, radius);
    std::vector<std::uint8_t> out(set.size());
    // Any positive average means that a set cell lies within the box, so the set grows by the
    // radius in a square shape.
    for (std::size_t i = 0; i < set.size(); ++i) out[i] = b[i] > 0.0f;
    return out;
}

std::string fmt(const char* f, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

}  // namespace

// Decides whether the film round the hole is a soft ramp: a wide spread of tone with gentle local
// slopes. Any failed test returns nothing, and the worker then leaves the window uncorrected.
std::optional<RampStats> rampStats(const Window& w, const Bytes& image, int width, const Mask& hole) {
    if (w.scale != 1) return std::nullopt;
    const int S = lamaWindowSize;
    const std::size_t n = static_cast<std::size_t>(S) * S;
    RampStats st;
    st.grey.assign(n, 0.0f);
    st.weight.assign(n, 0.0f);
    st.hole.assign(n, 0);
    st.ring.assign(n, 0);
    for (int r = 0; r < w.th; ++r)
        for (int c = 0; c < w.tw; ++c) {
            const std::size_t p = static_cast<std::size_t>(w.oy + r) * width + static_cast<std::size_t>(w.ox + c);
            const std::size_t cell = static_cast<std::size_t>(r) * S + c;
            st.grey[cell] =
                (static_cast<float>(image[p * 4]) + static_cast<float>(image[p * 4 + 1]) + static_cast<float>(image[p * 4 + 2])) / 3.0f;
            st.hole[cell] = hole[p] ? 1 : 0;
            // Weight is 1 on known film and stays 0 both in holes and beyond the content. Dividing
            // by the blurred weight later keeps those cells from dragging an average toward black.
            st.weight[cell] = hole[p] ? 0.0f : 1.0f;
        }
    // Two passes of 12 reach up to 24 cells from the hole; taking the hole out again leaves a ring
    // of known film.
    const std::vector<std::uint8_t> wide = dilateByBlur(dilateByBlur(st.hole, S, 12), S, 12);
    std::vector<float> ringGrey;
    for (int r = 0; r < w.th; ++r)
        for (int c = 0; c < w.tw; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r) * S + c;
            if (wide[cell] && !st.hole[cell]) {
                st.ring[cell] = 1;
                ringGrey.push_back(st.grey[cell]);
            }
        }
    // Percentiles of a handful of cells would say little, and the test also rules out indexing an
    // empty list.
    if (ringGrey.size() <= 200) return std::nullopt;
    std::sort(ringGrey.begin(), ringGrey.end());
    const std::size_t rn = ringGrey.size();
    // The spread runs from the 10th to the 90th percentile, so a few specks or highlights do not
    // count. With 1000 ring cells it is entry 900 minus entry 100.
    st.range = ringGrey[9 * rn / 10] - ringGrey[rn / 10];
    if (st.range < 40) return std::nullopt;
    // A light blur first, so that grain is not measured as slope.
    const std::vector<float> b = blurTwice(st.grey, S, 2);
    std::vector<float> grads;
    for (int r = 1; r <= w.th - 2; ++r)
        for (int c = 1; c <= w.tw - 2; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r) * S + c;
            if (!st.ring[cell]) continue;
            const float gx = b[cell + 1] - b[cell - 1], gy = b[cell + S] - b[cell - S];
            // The differences span two cells, hence the half. Neighbours of 100 and 108 on either
            // side, with no vertical change, give a slope of 4 grey levels a pixel.
            grads.push_back(0.5f * std::sqrt(gx * gx + gy * gy));
        }
    if (grads.size() <= 100) return std::nullopt;
    std::sort(grads.begin(), grads.end());
    st.grad90 = grads[9 * grads.size() / 10];
    // A steep 90th percentile means real edges in the ring, which a smooth surface could not
    // follow.
    if (st.grad90 > 6) return std::nullopt;
    return st;
}

namespace {

// The texture fill: the window's smooth film surface taken out of the input.
std::optional<std::vector<float>> textureFill(const Window& w, const RampStats& st, const Bytes& image, int width,
                                              std::vector<float>& rgb) {
    const int S = lamaWindowSize;
    const std::size_t n = static_cast<std::size_t>(S) * S;
    // The surface is a blur of known film divided by the equally blurred weight. Where half the
    // weight falls on film of 0.6, the sums are 0.3 and 0.5 and the quotient is 0.6 again, so the
    // surface runs on across the hole without taking the hole's colours.
    const std::vector<float> wsm = blurTwice(st.weight, S, 12);
    std::vector<float> surface(n * 3, 0.5f);
    std::vector<float> D(n);
    for (int c = 0; c < 3; ++c) {
        std::fill(D.begin(), D.end(), 0.0f);
        for (int r = 0; r < w.th; ++r)
            for (int x = 0; x < w.tw; ++x) {
                const std::size_t cell = static_cast<std::size_t>(r) * S + x;
                if (st.hole[cell]) continue;
                const std::size_t p = static_cast<std::size_t>(w.oy + r) * width + static_cast<std::size_t>(w.ox + x);
                D[cell] = static_cast<float>(image[p * 4 + c]) / 255.0f;
            }
        const std::vector<float> dsm = blurTwice(D, S, 12);
        // Too far from any film the quotient would divide by almost nothing, so a neutral 0.5
        // stands in, which leaves the input there unchanged.
        for (std::size_t i = 0; i < n; ++i) surface[i * 3 + c] = wsm[i] > 0.001f ? dsm[i] / wsm[i] : 0.5f;
    }
    dlog(fmt("lamasurface: window %d,%d hole %d px range %.0f grad90 %.1f -> texture fill", w.ox, w.oy,
             static_cast<int>(w.covered.size()), static_cast<double>(st.range), static_cast<double>(st.grad90)));
    // Leaves the texture centred on mid-grey, within the range the grid uses. The surface is
    // returned because sampleFill has to add the same values back.
    for (std::size_t i = 0; i < n * 3; ++i) rgb[i] = std::clamp(rgb[i] - surface[i] + 0.5f, 0.0f, 1.0f);
    return surface;
}

// Finds where the smoothed grey surface slopes, and near holes there hands a rim of known film to
// the model as well. It is built from the image and not from the model grid, so it does not depend
// on whether textureFill has changed that grid.
RampFix prepareRampFix(const Window& w, const RampStats& st, int patchRadius, std::vector<float>& winMask) {
    const int S = lamaWindowSize;
    const std::size_t n = static_cast<std::size_t>(S) * S;
    std::vector<float> B(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        if (!st.hole[i]) B[i] = st.grey[i];
    const std::vector<float> wsm = blurTwice(st.weight, S, 12), bsm = blurTwice(B, S, 12);
    RampFix fix;
    fix.surface.resize(n);
    for (std::size_t i = 0; i < n; ++i) fix.surface[i] = wsm[i] > 0.001f ? bsm[i] / wsm[i] : 128.0f;
    fix.zone.assign(n, 0);
    int k = 0;
    for (int r = 1; r <= w.th - 2; ++r)
        for (int c = 1; c <= w.tw - 2; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r) * S + c;
            const float gx = (fix.surface[cell + 1] - fix.surface[cell - 1]) * 0.5f;
            const float gy = (fix.surface[cell + S] - fix.surface[cell - S]) * 0.5f;
            // A cell belongs to the ramp zone from one grey level a pixel upward. The count k
            // takes in hole cells alone, and with none of them in the zone no patch is made.
            if (std::sqrt(gx * gx + gy * gy) >= 1.0f) {
                fix.zone[cell] = 1;
                if (st.hole[cell]) ++k;
            }
        }
    if (patchRadius >= 1 && k >= 1) {
        std::vector<std::uint8_t> patch(n, 0);
        const int R = patchRadius;
        for (int r = 1; r <= w.th - 2; ++r)
            for (int c = 1; c <= w.tw - 2; ++c) {
                const std::size_t cell = static_cast<std::size_t>(r) * S + c;
                if (!fix.zone[cell] || !st.hole[cell]) continue;
                for (int dy = -R; dy <= R; ++dy)
                    for (int dx = -R; dx <= R; ++dx) {
                        // Keeps the patch a disc: with R = 2 the offset (1, 1) is in, since 2 is
                        // not above 4, but (2, 1) is out with 5.
                        if (dx * dx + dy * dy > R * R) continue;
                        const int x = c + dx, y = r + dy;
                        if (x < 0 || y < 0 || x >= w.tw || y >= w.th) continue;
                        const std::size_t q = static_cast<std::size_t>(y) * S + x;
                        if (!st.hole[q]) patch[q] = 1;
                    }
            }
        // Discs of neighbouring hole cells overlap. Collecting from the marked grid lists each
        // patch cell once and in ascending order.
        for (std::size_t i = 0; i < n; ++i)
            if (patch[i]) fix.extras.push_back(static_cast<int>(i));
    }
    dlog(fmt("ramppatch: window %d,%d hole %d px (%d in the ramp zone) range %.0f grad90 %.1f -> +%d px patch", w.ox,
             w.oy, static_cast<int>(w.covered.size()), k, static_cast<double>(st.range),
             static_cast<double>(st.grad90), static_cast<int>(fix.extras.size())));
    // The patch goes into this window's mask and not into the shared pending mask, which other
    // workers may be reading.
    for (int e : fix.extras) winMask[static_cast<std::size_t>(e)] = 1.0f;
    return fix;
}

// Works out, for each filled cell in the ramp zone, how far the model's local tone is from the
// film's tone on the same level line. The answer itself is left alone; the offsets go into the
// fix. It must already be flipped back, since it is compared cell by cell with the image.
void rampTone(const Window& w, RampFix& fix, const std::vector<float>& answer, const Bytes& image, int width,
              const Mask& pending) {
    const int S = lamaWindowSize;
    const std::size_t n = static_cast<std::size_t>(S) * S;
    std::vector<std::uint8_t> h0(n, 0);
    for (int r = 0; r < w.th; ++r)
        for (int c = 0; c < w.tw; ++c) {
            const std::size_t p = static_cast<std::size_t>(w.oy + r) * width + static_cast<std::size_t>(w.ox + c);
            if (pending[p]) h0[static_cast<std::size_t>(r) * S + c] = 1;
        }
    // Patch cells were repainted too, so they are re-toned like the hole and may not serve as
    // reference film.
    for (int e : fix.extras) h0[static_cast<std::size_t>(e)] = 1;
    // Film within about 6 cells of the repainted area is left out of the reference, so that the
    // hole's rim does not tint it.
    const std::vector<std::uint8_t> wideH = dilateByBlur(dilateByBlur(h0, S, 3), S, 3);
    std::vector<float> wf(n, 0.0f);
    for (int r = 0; r < w.th; ++r)
        for (int c = 0; c < w.tw; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r) * S + c;
            if (!h0[cell] && !wideH[cell]) wf[cell] = 1.0f;
        }
    const std::vector<float> nb = boxBlur(wf, S, S, 3);
    std::array<std::vector<float>, 3> F, M;
    std::vector<float> plane(n);
    for (int ch = 0; ch < 3; ++ch) {
        std::fill(plane.begin(), plane.end(), 0.0f);
        for (int r = 0; r < w.th; ++r)
            for (int c = 0; c < w.tw; ++c) {
                const std::size_t cell = static_cast<std::size_t>(r) * S + c;
                const std::size_t p = static_cast<std::size_t>(w.oy + r) * width + static_cast<std::size_t>(w.ox + c);
                plane[cell] = wf[cell] * static_cast<float>(image[p * 4 + ch]) / 255.0f;
            }
        const std::vector<float> num = boxBlur(plane, S, S, 3);
        F[static_cast<std::size_t>(ch)].resize(n);
        // A non-number marks cells with no reference film in reach. It depends on the weights and
        // not on the channel, so testing channel 0 later covers all three.
        for (std::size_t i = 0; i < n; ++i)
            F[static_cast<std::size_t>(ch)][i] = nb[i] > 0.001f ? num[i] / nb[i] : std::numeric_limits<float>::quiet_NaN();
        std::fill(plane.begin(), plane.end(), 0.0f);
        for (int r = 0; r < w.th; ++r)
            for (int c = 0; c < w.tw; ++c) {
                const std::size_t cell = static_cast<std::size_t>(r) * S + c;
                plane[cell] = answer[cell * 3 + static_cast<std::size_t>(ch)];
            }
        // The model's tone is blurred with the same radius as the film, so the offset compares
        // local averages and leaves the fill's grain in place.
        M[static_cast<std::size_t>(ch)] = boxBlur(plane, S, S, 3);
    }
    int retoned = 0;
    for (int y = 1; y < w.th - 1; ++y)
        for (int x = 1; x < w.tw - 1; ++x) {
            const std::size_t cell = static_cast<std::size_t>(y) * S + x;
            if (!h0[cell] || !fix.zone[cell]) continue;
            const float gx = fix.surface[cell + 1] - fix.surface[cell - 1];
            const float gy = fix.surface[cell + S] - fix.surface[cell - S];
            if (gx == 0.0f && gy == 0.0f) continue;
            const float norm = std::sqrt(gx * gx + gy * gy);
            // This direction is at right angles to the slope, where a ramp keeps its tone. A slope
            // of (3, 4) gives (-0.8, 0.6), and their product is -2.4 + 2.4 = 0.
            const float dx = -gy / norm, dy = gx / norm;
            float sum[3] = {0, 0, 0};
            int hits = 0;
            // Walks up to 40 steps each way and takes the first usable film cell on that side.
            // Cells near the hole are stepped over, while the window's edge ends that side.
            for (int s : {1, -1})
                for (int t = 1; t <= 40; ++t) {
                    const int sx = static_cast<int>(std::round(x + s * dx * t));
                    const int sy = static_cast<int>(std::round(y + s * dy * t));
                    if (sx < 0 || sy < 0 || sx >= w.tw || sy >= w.th) break;
                    const std::size_t q = static_cast<std::size_t>(sy) * S + sx;
                    if (wideH[q] || h0[q] || std::isnan(F[0][q])) continue;
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += F[static_cast<std::size_t>(ch)][q];
                    ++hits;
                    break;
                }
            // With no film found either way there is nothing to compare with, so the cell keeps
            // the model's tone.
            if (hits == 0) continue;
            std::array<float, 3> offset;
            // One or two samples are averaged. Film of 0.62 and 0.58 gives 0.60, and a model tone
            // of 0.55 there yields an offset of +0.05.
            for (int ch = 0; ch < 3; ++ch)
                offset[static_cast<std::size_t>(ch)] = sum[ch] / static_cast<float>(hits) - M[static_cast<std::size_t>(ch)][cell];
            fix.tone[static_cast<int>(cell)] = offset;
            ++retoned;
        }
    dlog("ramptone: window " + std::to_string(w.ox) + "," + std::to_string(w.oy) + " re-toned " +
         std::to_string(retoned) + " px");
}

}  // namespace

// ---- Model permits -----------------------------------------------------------------------------------

namespace {
struct PermitState {
    std::mutex mutex;
    std::condition_variable released;
    // Calls now running for each model. An entry appears at 0 on first use and stays in the map
    // afterwards.
    std::unordered_map<const InpaintModel*, int> inFlight;
};
PermitState& permits() {
    static PermitState s;
    return s;
}
}  // namespace

ModelPermit::ModelPermit(InpaintModel& model) : model_(&model) {
    PermitState& s = permits();
    std::unique_lock lock(s.mutex);
    // A model that reports no lanes still gets one, as otherwise its callers would wait for ever.
    // The count is raised under the same lock that tested it, so two threads cannot take the last
    // lane together.
    s.released.wait(lock, [&] { return s.inFlight[model_] < std::max(1, model_->concurrentLanes()); });
    ++s.inFlight[model_];
}

ModelPermit::~ModelPermit() {
    PermitState& s = permits();
    {
        std::lock_guard lock(s.mutex);
        --s.inFlight[model_];
    }
    // Waiters for every model share one condition variable, so waking a single thread might pick
    // one whose model is still full. The lock is already released, which lets the woken threads
    // take it at once.
    s.released.notify_all();
}

std::optional<std::vector<float>> callModel(InpaintModel& model, const std::vector<float>& rgb,
                                            const std::vector<float>& mask) {
    // Declared outside the try block and freed on return, so the lane is given back whether the
    // model answers or throws.
    ModelPermit permit(model);
    try {
        return model.inpaint(rgb, mask);
    } catch (...) {
        return std::nullopt;
    }
}

// ---- The worker ---------------------------------------------------------------------------------------

void runWindowWorker(const WindowJob& job, std::size_t index) {
    // Workers may run side by side because each writes to the slots of its own index. The three
    // slot vectors must already be large enough, as nothing here resizes them.
    const Window& w = (*job.windows)[index];
    const int S = lamaWindowSize;
    const std::size_t n = static_cast<std::size_t>(S) * S;
    std::vector<float> rgb(n * 3, 0.0f), winMask(n, 0.0f);
    buildWindow(w, *job.image, job.width, *job.pending, rgb, winMask);
    std::optional<std::vector<float>> surface;
    std::optional<RampFix> fix;
    // Surface and patch are worked out before the flip, in the orientation of the image, so that
    // sampleFill can look them up without knowing about the flip.
    if (job.surfaceOn)
        if (auto st = rampStats(w, *job.image, job.width, *job.pending))
            surface = textureFill(w, *st, *job.image, job.width, rgb);
    if (job.rampPatch > 0 || job.rampTone)
        if (auto st = rampStats(w, *job.image, job.width, *job.pending))
            fix = prepareRampFix(w, *st, job.rampPatch, winMask);
    const auto [h, v] = flipVariant(job.attempt);
    const int columns = w.tw * w.scale, rows = w.th * w.scale;
    const bool flipped = (h || v) && w.tw >= 1 && w.th >= 1;
    if (flipped) {
        flipInPlace(rgb, 3, S, columns, rows, h, v);
        flipInPlace(winMask, 1, S, columns, rows, h, v);
    }
    // Padding follows the flip, so it mirrors the content as the model will see it. Done earlier,
    // it would no longer meet the flipped edge.
    mirrorBeyondContent(rgb, winMask, S, columns, rows);
    // The wave's permit is taken before the model's own. An exception from the model ends inside
    // callModel as an empty result, so the release below is still reached.
    if (job.wavePermits) job.wavePermits->acquire();
    std::optional<std::vector<float>> result = callModel(*job.lama, rgb, winMask);
    if (job.wavePermits) job.wavePermits->release();
    // Checked before the flip back and the toning, since both index a full window and would read
    // past the end of a short answer.
    if (result && !usableAnswer(*result)) {
        dlog("lamawindow: window " + std::to_string(w.ox) + "," + std::to_string(w.oy) +
             " answered a short window or values that are not numbers—no answer taken");
        result.reset();
    }
    // Repeating the flip undoes it, which rampTone and sampleFill rely on to match cells with
    // image pixels.
    if (result && flipped) flipInPlace(*result, 3, S, columns, rows, h, v);
    if (job.rampTone && result && fix) rampTone(w, *fix, *result, *job.image, job.width, *job.pending);
    (*job.results)[index] = std::move(result);
    (*job.surfaces)[index] = std::move(surface);
    (*job.fixes)[index] = std::move(fix);
}

}  // namespace derodedo::Inpainter
