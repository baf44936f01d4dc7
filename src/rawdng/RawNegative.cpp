/*
 * Builds a linear three-channel plane from sensor samples once, in the constructor, and views it
 * through a log-space window held in lo, hi and gamma. Changing that window costs no new demosaic:
 * setWindow, balance and assignWindow rewrite the nine numbers, and soft reads them for each
 * display value. carryBack runs the same numbers in reverse, so the display pixels it is given
 * must have been made with the window still in force. Heavy loops run in parallel by row or by
 * channel, each pass writing only its own part of the output.
 */
#include "rawdng/RawNegative.h"

#include "platform/Dispatch.h"
#include "rawdng/BigArrays.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace derodedo {
namespace {

using Failure = DNGFile::Failure;

// Black subtraction can leave zero or negative values, which have no logarithm. Everything up to 1
// becomes 0, and the curve stays continuous because log(1) is 0.
inline double logValue(double v) { return v > 1 ? std::log(v) : 0.0; }

// Mirror without repeating the edge (-1 is 1, n is n - 2), kept inside planes
// too small to mirror.
inline int mirror(int i, int n) {
    // With n = 5, i = 6 becomes 8 - 6 = 2. With n = 2, i = 3 becomes -1, which the final clamp
    // brings to 0.
    if (n <= 1) return 0;
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return std::clamp(i, 0, n - 1);
}

// Element k of the values after an ascending sort (the list is reordered).
double ranked(std::vector<double>& v, std::size_t k) {
    // Only element k is put in its sorted place, which is cheaper than a full sort. k must be
    // below the size. A second call on the same list is fine, since reordering changes no rank.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// A half-open pixel rectangle in active-area coordinates. Width or height can be zero or negative
// after clamping, so users test them before reading pixels.
struct Box {
    std::int64_t x0, y0, x1, y1;
    std::int64_t w() const { return x1 - x0; }
    std::int64_t h() const { return y1 - y0; }
};

// A 100 x 80 plane gives x 25 to 75 and y 20 to 60. A plane one pixel wide or high gives an empty
// box, because 3 / 4 rounds down to 0.
Box centralHalf(int width, int height) { return {width / 4, height / 4, 3 * width / 4, 3 * height / 4}; }

// Cuts each side to the picture without swapping reversed ends, so a region wholly outside comes
// back with a width or height of zero or less.
Box clamped(const RawNegative::Region& r, int width, int height) {
    return {std::max<std::int64_t>(r.x0, 0), std::max<std::int64_t>(r.y0, 0), std::min<std::int64_t>(r.x1, width),
            std::min<std::int64_t>(r.y1, height)};
}

// The log values of one channel on a grid of the box.
std::vector<double> logGrid(const std::vector<float>& lin, int width, const Box& b, std::int64_t step, int c) {
    std::vector<double> v;
    if (b.w() <= 0 || b.h() <= 0) return v;
    // Rounds the grid counts up: a box 10 wide with step 3 visits 0, 3, 6 and 9, and (10 + 2) / 3
    // = 4.
    v.reserve(static_cast<std::size_t>(((b.w() + step - 1) / step) * ((b.h() + step - 1) / step)));
    for (std::int64_t y = b.y0; y < b.y1; y += step)
        for (std::int64_t x = b.x0; x < b.x1; x += step)
            v.push_back(logValue(lin[static_cast<std::size_t>((y * width + x) * 3 + c)]));
    return v;
}

}  // namespace

// Checks every size before it reads a sample, then linearizes, subtracts black, demosaics if
// needed and sets a first window. A failed check throws, so no half-built object remains.
RawNegative::RawNegative(std::span<const std::uint16_t> samples, const DNGFile::Layout& L,
                         const DNGFile::Calibration& calibration)
    : cal(calibration), layout(L) {
    const std::int64_t S = L.samples;
    if (S != 1 && S != 3) throw Failure::unsupported(std::to_string(S) + " samples per pixel");
    const std::int64_t W = cal.activeW, H = cal.activeH;
    // The active area must lie inside the layout and the samples must cover the whole layout,
    // because the reader below indexes them without a bounds check.
    if (W < 1 || H < 1 || cal.activeTop < 0 || cal.activeLeft < 0 || cal.activeTop + H > L.height ||
        cal.activeLeft + W > L.width || static_cast<std::int64_t>(samples.size()) < L.width * L.height * S)
        throw Failure::unsupported("raw samples do not fill the active area");
    if (S == 1 && (!cal.cfa || cal.cfa->empty() || cal.cfa->front().empty()))
        throw Failure::unsupported("CFA without a pattern");

    width = static_cast<int>(W);
    height = static_cast<int>(H);
    // Points into this object's own calibration copy, so it stays valid for the parallel loops. An
    // empty table counts as none.
    const std::vector<std::uint16_t>* table =
        cal.linearization && !cal.linearization->empty() ? &*cal.linearization : nullptr;
    auto stored = [&](std::int64_t y, std::int64_t x, std::int64_t s) -> double {
        std::uint16_t v = samples[static_cast<std::size_t>(((y + cal.activeTop) * L.width + cal.activeLeft + x) * S + s)];
        // A sample past the end takes the last entry: with 4096 entries, 5000 reads entry 4095.
        if (table) v = (*table)[std::min<std::size_t>(v, table->size() - 1)];
        // Black comes off after the table has been applied. carryBack undoes the two in the
        // opposite order.
        return static_cast<double>(v) - cal.blackAt(y, x, s, S);
    };

    const std::size_t n = static_cast<std::size_t>(W * H);
    if (S == 3) {
        auto plane = std::make_shared<std::vector<float>>(bigarray::filled(n * 3, 0.0f));
        // Each pass writes one row, so the threads never touch the same element and need no lock.
        dispatch::concurrentPerform(static_cast<std::size_t>(H), [&](std::size_t y) {
            for (std::int64_t x = 0; x < W; ++x)
                for (std::int64_t s = 0; s < 3; ++s)
                    (*plane)[(y * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(s)] =
                        static_cast<float>(stored(static_cast<std::int64_t>(y), x, s));
        });
        lin = std::move(plane);
    } else {
        const auto& pattern = *cal.cfa;
        const std::size_t rows = pattern.size();
        auto mosaic = bigarray::filled(n, 0.0f);
        auto sites = std::make_shared<std::vector<std::uint8_t>>(bigarray::filled(n, std::uint8_t{0}));
        dispatch::concurrentPerform(static_cast<std::size_t>(H), [&](std::size_t y) {
            const auto& prow = pattern[y % rows];
            // Takes the shorter of the first row and this one, so the column index stays inside
            // both.
            const std::size_t cols = std::min(pattern.front().size(), prow.size());
            for (std::int64_t x = 0; x < W; ++x) {
                const std::size_t p = y * static_cast<std::size_t>(W) + static_cast<std::size_t>(x);
                mosaic[p] = static_cast<float>(stored(static_cast<std::int64_t>(y), x, 0));
                (*sites)[p] = static_cast<std::uint8_t>(std::clamp(prow[static_cast<std::size_t>(x) % cols], 0, 2));
            }
        });
        // malvar relies on green alternating with one chroma along each row. Other pattern sizes,
        // such as six by six, go to the plain neighbourhood mean.
        const bool twoByTwo = rows == 2 && pattern.front().size() == 2;
        lin = std::make_shared<const std::vector<float>>(twoByTwo ? malvar(mosaic, *sites, width, height)
                                                                  : average(mosaic, *sites, width, height));
        // Set only for a mosaic; carryBack takes a non-null pointer as the sign that each pixel
        // holds one measured colour.
        site = std::move(sites);
    }
    // Comes last because it needs the plane and both dimensions.
    setWindow(std::optional<Region>{});
}

// ---- Demosaic

std::vector<float> RawNegative::malvar(std::span<const float> mosaic, std::span<const std::uint8_t> site, int W, int H) {
    std::vector<float> out = bigarray::filled(static_cast<std::size_t>(std::max(W, 0)) * static_cast<std::size_t>(std::max(H, 0)) * 3, 0.0f);
    // Input too short for the dimensions yields the zero-filled plane rather than a read past the
    // end.
    if (W < 1 || H < 1 || mosaic.size() < out.size() / 3 || site.size() < out.size() / 3) return out;
    // A margin of two pixels on each side lets the 5 x 5 kernels below run without edge tests.
    const int PW = W + 4;
    std::vector<float> pad = bigarray::filled(static_cast<std::size_t>(PW) * static_cast<std::size_t>(H + 4), 0.0f);
    dispatch::concurrentPerform(static_cast<std::size_t>(H + 4), [&](std::size_t py) {
        // Mirroring without repeating the edge keeps the colour pattern in step: position -1
        // copies 1 and -2 copies 2, so odd stays odd and even stays even.
        const int y = mirror(static_cast<int>(py) - 2, H);
        for (int px = 0; px < PW; ++px)
            pad[py * static_cast<std::size_t>(PW) + static_cast<std::size_t>(px)] =
                mosaic[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(mirror(px - 2, W))];
    });

    dispatch::concurrentPerform(static_cast<std::size_t>(H), [&](std::size_t yy) {
        const int y = static_cast<int>(yy);
        const std::size_t rowStart = yy * static_cast<std::size_t>(W);
        // A row holds green and one chroma, so its first two sites tell which. This decides below
        // whether red lies beside or above a green site.
        const bool redRow = site[rowStart] == 0 || (W >= 2 && site[rowStart + 1] == 0);
        for (int x = 0; x < W; ++x) {
            // Points at this pixel inside the padded plane, so offsets of up to two in either
            // direction stay within the margin.
            const float* c = pad.data() + static_cast<std::size_t>(y + 2) * static_cast<std::size_t>(PW) + static_cast<std::size_t>(x + 2);
            auto at = [&](int dx, int dy) { return c[static_cast<std::ptrdiff_t>(dy) * PW + dx]; };
            const float C = c[0];
            const float cross1 = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
            const float cross2 = at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2);
            const float diag = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
            const float horiz1 = at(-1, 0) + at(1, 0), horiz2 = at(-2, 0) + at(2, 0);
            const float vert1 = at(0, -1) + at(0, 1), vert2 = at(0, -2) + at(0, 2);
            // Green at a red or blue site; the other chroma at a red or blue site.
            const float greenAtChroma = (4 * C + 2 * cross1 - cross2) / 8;
            // The weights of each kernel add up to 8, so a flat area keeps its level: here 6 + 2 x
            // 4 - 1.5 x 4 = 8. The negative weights can overshoot at edges, and the result is not
            // clipped.
            const float chromaAtChroma = (6 * C + 2 * diag - 1.5f * cross2) / 8;
            // At a green site: the chroma whose neighbours lie left and right,
            // and the one whose neighbours lie above and below.
            const float fromHoriz = (5 * C + 4 * horiz1 - horiz2 - diag + 0.5f * vert2) / 8;
            const float fromVert = (5 * C + 4 * vert1 - vert2 - diag + 0.5f * horiz2) / 8;
            float* o = out.data() + (rowStart + static_cast<std::size_t>(x)) * 3;
            const std::uint8_t s = site[rowStart + static_cast<std::size_t>(x)];
            if (s == 0) {
                // The measured colour passes through unchanged, which lets carryBack map a site's
                // own channel straight back to its stored sample.
                o[0] = C;
                o[1] = greenAtChroma;
                o[2] = chromaAtChroma;
            } else if (s == 1) {
                o[1] = C;
                // In a red row the red neighbours of a green site lie left and right and the blue
                // ones above and below; in a blue row it is the other way round.
                o[0] = redRow ? fromHoriz : fromVert;
                o[2] = redRow ? fromVert : fromHoriz;
            } else {
                o[2] = C;
                o[1] = greenAtChroma;
                o[0] = chromaAtChroma;
            }
        }
    });
    return out;
}

// Fills each missing colour with the mean of the sites of that colour within two pixels, which
// works for any arrangement of the three colours.
std::vector<float> RawNegative::average(std::span<const float> mosaic, std::span<const std::uint8_t> site, int W, int H) {
    std::vector<float> out = bigarray::filled(static_cast<std::size_t>(std::max(W, 0)) * static_cast<std::size_t>(std::max(H, 0)) * 3, 0.0f);
    if (W < 1 || H < 1 || mosaic.size() < out.size() / 3 || site.size() < out.size() / 3) return out;
    dispatch::concurrentPerform(static_cast<std::size_t>(H), [&](std::size_t yy) {
        const int y = static_cast<int>(yy);
        for (int x = 0; x < W; ++x) {
            double sum[3] = {0, 0, 0};
            int count[3] = {0, 0, 0};
            for (int dy = -2; dy <= 2; ++dy) {
                const int ny = y + dy;
                // Neighbours outside the picture are left out rather than mirrored, so a corner
                // pixel averages over at most 3 x 3 sites.
                if (ny < 0 || ny >= H) continue;
                for (int dx = -2; dx <= 2; ++dx) {
                    const int nx = x + dx;
                    if (nx < 0 || nx >= W) continue;
                    const std::size_t q = static_cast<std::size_t>(ny) * static_cast<std::size_t>(W) + static_cast<std::size_t>(nx);
                    const int s = std::min<int>(site[q], 2);
                    sum[s] += mosaic[q];
                    ++count[s];
                }
            }
            const std::size_t p = yy * static_cast<std::size_t>(W) + static_cast<std::size_t>(x);
            const int own = std::min<int>(site[p], 2);
            // The measured colour is kept as it is. A colour with no site in the neighbourhood has
            // a count of 0 and becomes 0 instead of dividing by it.
            for (int c = 0; c < 3; ++c)
                out[p * 3 + static_cast<std::size_t>(c)] =
                    c == own ? mosaic[p] : (count[c] ? static_cast<float>(sum[c] / count[c]) : 0.0f);
        }
    });
    return out;
}

// ---- The window

void RawNegative::setWindow(const std::optional<Region>& region) {
    // Without a plane the window keeps its present values.
    if (!lin) return;
    Box b = centralHalf(width, height);
    std::int64_t step = 3;
    if (region) {
        const Box r = clamped(*region, width, height);
        // A region under 16 pixels either way is ignored, and the central half with step 3 is
        // measured instead.
        if (r.w() >= 16 && r.h() >= 16) {
            b = r;
            // Keeps the grid near or below two million values a channel: 6000 x 4000 gives
            // sqrt(12) = 3.46, so step 4 and 1.5 million values.
            step = std::max<std::int64_t>(
                1, static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(r.w() * r.h()) / 2'000'000.0))));
        }
    }
    double newLo[3], newHi[3];
    bool have[3] = {false, false, false};
    dispatch::concurrentPerform(3, [&](std::size_t c) {
        std::vector<double> v = logGrid(*lin, width, b, step, static_cast<int>(c));
        if (v.empty()) return;
        const std::size_t n = v.size();
        // Ends at the 0.1 and 99.9 percent ranks ignore stray extremes: of 1001 values, ranks 1
        // and 999. The margin of 0.05 on both sides keeps hi above lo by at least 0.1 even when
        // all values are equal.
        newLo[c] = ranked(v, static_cast<std::size_t>(std::floor((n - 1) * 0.001))) - 0.05;
        newHi[c] = ranked(v, static_cast<std::size_t>(std::floor((n - 1) * 0.999))) + 0.05;
        have[c] = true;
    });
    // A channel without values keeps its old ends; gamma is not touched here.
    for (int c = 0; c < 3; ++c) {
        if (!have[c]) continue;
        lo[static_cast<std::size_t>(c)] = newLo[c];
        hi[static_cast<std::size_t>(c)] = newHi[c];
    }
}

// Fits the red and blue windows to green's, so that the 10 and 90 percent points of the area fall
// at the same fractions of all three windows. Green's window is the reference and stays as it is.
void RawNegative::balance(const std::optional<Region>& region) {
    if (!lin) return;
    const Box b = region ? clamped(*region, width, height) : centralHalf(width, height);
    // Unlike setWindow, an area that is too small changes nothing; there is no fallback to the
    // central half.
    if (b.w() < 16 || b.h() < 16) return;
    const std::int64_t step = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(b.w() * b.h()) / 500'000.0))));
    double p10[3], p90[3];
    std::size_t counts[3];
    dispatch::concurrentPerform(3, [&](std::size_t c) {
        std::vector<double> v = logGrid(*lin, width, b, step, static_cast<int>(c));
        counts[c] = v.size();
        if (v.size() <= 10) return;
        const std::size_t n = v.size();
        p10[c] = ranked(v, n / 10);
        p90[c] = ranked(v, 9 * n / 10);
    });
    // All three channels must have enough values before any window is changed.
    for (std::size_t c = 0; c < 3; ++c)
        if (counts[c] <= 10) return;
    const double s = hi[1] - lo[1];
    // The share of green's window that lies on the black side of the area: below the 10 percent
    // point for a positive, above the 90 percent point for a negative.
    const double F = positiveCapture ? (p10[1] - lo[1]) / s : (hi[1] - p90[1]) / s;
    const double u = (p90[1] - p10[1]) / s;
    // Needs the area to span more than a twentieth of green's window. Written as a negation so
    // that NaN also leaves here, as when green's ends meet.
    if (!(u > 0.05) || !std::isfinite(u) || !std::isfinite(F)) return;
    for (const std::size_t c : {std::size_t{0}, std::size_t{2}}) {
        const double d = p90[c] - p10[c];
        if (!(d > 0.000001)) continue;
        // For a negative with green's window 4 to 8 and points 5 and 7, F = 0.25 and u = 0.5. Red
        // points 3 and 4 give D = 1 / 0.5 = 2, hi = 4 + 0.25 x 2 = 4.5 and lo = 2.5.
        const double D = d / u;
        if (positiveCapture) {
            lo[c] = p10[c] - F * D;
            hi[c] = lo[c] + D;
        } else {
            hi[c] = p90[c] + F * D;
            lo[c] = hi[c] - D;
        }
    }
}

// Uses the order that assignWindow reads, so the list can be handed back to it.
std::vector<double> RawNegative::window() const {
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], gamma[0], gamma[1], gamma[2]};
}

void RawNegative::assignWindow(const std::vector<double>& w) {
    if (w.size() != 9 && w.size() != 6) return;
    // All values are checked before the first is stored, so a rejected list leaves the window
    // whole.
    for (const double v : w)
        if (!std::isfinite(v)) return;
    for (std::size_t c = 0; c < 3; ++c) {
        lo[c] = w[c];
        hi[c] = w[3 + c];
    }
    // One exponent of zero or less resets all three to 1. carryBack divides by these exponents, so
    // zero must not get in.
    const bool exponents = w.size() == 9 && w[6] > 0 && w[7] > 0 && w[8] > 0;
    for (std::size_t c = 0; c < 3; ++c) gamma[c] = exponents ? w[6 + c] : 1.0;
}

// ---- The display positive

double RawNegative::soft(std::size_t p, int c) const {
    const std::size_t k = static_cast<std::size_t>(c);
    const double L = logValue((*lin)[p * 3 + k]);
    // A negative is turned over here: the highest log value shows as 0 and the lowest as 1.
    double t = positiveCapture ? (L - lo[k]) / (hi[k] - lo[k]) : (hi[k] - L) / (hi[k] - lo[k]);
    // A window whose ends meet gives no number: it shows as black.
    if (!(t > 0)) t = 0;
    // Values beyond the window are clipped and can't be told apart afterwards, one reason
    // carryBack leaves unchanged pixels alone.
    if (t > 1) t = 1;
    if (gamma[k] != 1) t = std::pow(t, gamma[k]);
    return t;
}

namespace {

// One pass over the plane into preallocated buffers; `rgba` may be null.
void positiveInto(const RawNegative& n, std::uint8_t* rgba, std::uint16_t* rgba16) {
    // Writes only the three colours. Alpha must already be filled in by the caller.
    dispatch::concurrentPerform(static_cast<std::size_t>(n.height), [&](std::size_t y) {
        const std::size_t start = y * static_cast<std::size_t>(n.width);
        for (std::size_t p = start; p < start + static_cast<std::size_t>(n.width); ++p)
            for (int c = 0; c < 3; ++c) {
                // Rounds to the nearest step: 0.5 gives floor(32767.5 + 0.5) = 32768. The 8-bit
                // value is the high byte of it, here 128, so both buffers agree.
                const auto q = static_cast<std::uint16_t>(std::floor(n.soft(p, c) * 65535 + 0.5));
                rgba16[p * 4 + static_cast<std::size_t>(c)] = q;
                if (rgba) rgba[p * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(q >> 8);
            }
    });
}

}  // namespace

RawNegative::Positive RawNegative::softPositive() const {
    Positive out;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The fill makes every pixel opaque. Without a plane the picture stays white.
    out.rgba = bigarray::filled(n * 4, std::uint8_t{255});
    out.rgba16 = bigarray::filled(n * 4, std::uint16_t{65535});
    if (lin && n > 0) positiveInto(*this, out.rgba.data(), out.rgba16.data());
    return out;
}

// Runs the same pass as softPositive without the 8-bit buffer, so the same window gives the same
// 16-bit values.
std::vector<std::uint16_t> RawNegative::softPositive16() const {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint16_t> out = bigarray::filled(n * 4, std::uint16_t{65535});
    if (lin && n > 0) positiveInto(*this, nullptr, out.data());
    return out;
}

// ---- Carrying a repair back

int RawNegative::inverse(std::span<const std::uint16_t> table, double value) {
    const std::size_t n = table.size();
    if (n < 2) return 0;
    // The search needs a table that never falls. For {0, 10, 20, 40} and 16 it stops at index 2,
    // and 20 is nearer than 10, so the answer is 2. For 15 the distances tie and the lower index,
    // 1, wins.
    std::size_t a = 0, b = n;  // first entry not below the value
    while (a < b) {
        const std::size_t mid = (a + b) / 2;
        if (table[mid] < value)
            a = mid + 1;
        else
            b = mid;
    }
    // A value above every entry leaves a at n, which is no valid index, so the last entry is
    // compared instead.
    const std::size_t i = a == n ? n - 1 : a;
    if (i == 0) return 0;
    return std::fabs(value - table[i - 1]) <= std::fabs(table[i] - value) ? static_cast<int>(i - 1)
                                                                           : static_cast<int>(i);
}

// Undoes the display steps in reverse for changed values only: exponent, window, logarithm, black,
// then table. The window must be the one that produced `positive`, or the samples land at the
// wrong level.
RawNegative::Carried RawNegative::carryBack(std::span<const std::uint16_t> positive,
                                            std::span<const std::uint16_t> repaired,
                                            std::vector<std::uint16_t>& into) const {
    Carried out;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::int64_t S = layout.samples;
    // Buffers that are too short, or a layout without tile sizes, return an empty result before
    // anything is written.
    if (n == 0 || positive.size() < n * 4 || repaired.size() < n * 4 ||
        static_cast<std::int64_t>(into.size()) < layout.width * layout.height * S || layout.tileW < 1 ||
        layout.tileH < 1)
        return out;
    const std::vector<std::uint16_t>* table =
        cal.linearization && !cal.linearization->empty() ? &*cal.linearization : nullptr;
    const bool mosaic = site != nullptr;
    for (std::size_t p = 0; p < n; ++p) {
        const std::int64_t y = static_cast<std::int64_t>(p) / width, x = static_cast<std::int64_t>(p) % width;
        // At a mosaic site only the measured colour has a stored sample. Changes to the two
        // interpolated colours are passed over.
        const int first = mosaic ? (*site)[p] : 0;
        const int last = mosaic ? first : 2;
        for (int c = first; c <= last; ++c) {
            const std::size_t k = p * 4 + static_cast<std::size_t>(c);
            // An unchanged value keeps its exact sample; sending it through the rounded and
            // clipped display value could alter it.
            if (repaired[k] == positive[k]) continue;
            const std::size_t ci = static_cast<std::size_t>(c);
            double b = repaired[k] / 65535.0;
            if (gamma[ci] != 1) b = std::pow(b, 1 / gamma[ci]);
            // The inverse of soft: for a negative with window 4 to 8, a display value of 0.25
            // gives 8 - 0.25 x 4 = 7.
            const double L = positiveCapture ? lo[ci] + b * (hi[ci] - lo[ci]) : hi[ci] - b * (hi[ci] - lo[ci]);
            const std::int64_t s = mosaic ? 0 : c;
            // Black goes back on before the table is searched, because the table's entries still
            // include it.
            double v = std::exp(L) + cal.blackAt(y, x, s, S);
            if (table) v = inverse(*table, v);
            v = std::round(v);
            // A channel without a white level of its own gets the full 16-bit range, and a higher
            // level is cut to what a sample can hold.
            const double white = s < static_cast<std::int64_t>(cal.white.size()) ? cal.white[static_cast<std::size_t>(s)] : 65535;
            const double limit = white > 65535 ? 65535 : white;
            // The negated test also turns NaN into 0. It is repeated after the limit in case the
            // limit itself is below zero.
            if (!(v > 0)) v = 0;
            if (v > limit) v = limit;
            if (!(v > 0)) v = 0;
            const std::int64_t sy = cal.activeTop + y, sx = cal.activeLeft + x;
            into[static_cast<std::size_t>((sy * layout.width + sx) * S + s)] = static_cast<std::uint16_t>(v);
            // Tiles are numbered row by row over the full layout, not the active area. With 256 x
            // 256 tiles, 10 across, row 300 and column 600 fall in tile 1 x 10 + 2 = 12. The set
            // keeps each number once.
            out.tiles.insert((sy / layout.tileH) * layout.across + sx / layout.tileW);
            // Counts samples rather than pixels, so one pixel with three stored channels can add
            // three.
            ++out.sites;
        }
    }
    return out;
}

}  // namespace derodedo
