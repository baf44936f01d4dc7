// Scanner stripes: detection of rows and columns offset from their
// neighbours (from a robust line profile and its second difference), and
// their repair by interpolation between the clean lines on either side, held
// near the line's own offset-corrected value so picture detail survives.

#include "repair/matching/Stripes.h"

#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/matching/LineRepair.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {
namespace {

// The square root of 51. The noise of a mean over 51 independent samples is smaller than that of
// one sample by this factor, which is how examine scales its threshold.
constexpr double kSqrt51 = 7.14142842854285;

// Geometry of one axis of a w × h plane.
struct Axis {
    int w, h, axis;
    int lines() const { return axis == 0 ? h : w; }
    int length() const { return axis == 0 ? w : h; }
    std::size_t at(int line, int pos) const {
        return axis == 0 ? static_cast<std::size_t>(line) * w + pos : static_cast<std::size_t>(pos) * w + line;
    }
};

// The line profile (median of every third value of each line).
std::vector<double> profileOf(const std::vector<double>& plane, const Axis& ax) {
    // A median ignores picture detail that covers less than half of the sampled positions, while
    // an offset running along the whole line shifts it fully.
    const int n = ax.lines(), L = ax.length();
    std::vector<double> p(static_cast<std::size_t>(n));
    std::vector<double> vals;
    for (int i = 0; i < n; ++i) {
        vals.clear();
        for (int j = 0; j < L; j += 3) vals.push_back(plane[ax.at(i, j)]);
        p[static_cast<std::size_t>(i)] = detail::upperMedian(vals);
    }
    return p;
}

std::vector<double> secondDifference(const std::vector<double>& p) {
    const int n = static_cast<int>(p.size());
    std::vector<double> d(p.size(), 0.0);
    for (int i = 2; i <= n - 3; ++i)
        d[static_cast<std::size_t>(i)] = p[static_cast<std::size_t>(i)] -
                                         (p[static_cast<std::size_t>(i - 2)] + p[static_cast<std::size_t>(i + 2)]) / 2;
    return d;
}

std::vector<double> lumaPlane(const Bytes& rgba, std::size_t n) {
    std::vector<double> l(n);
    for (std::size_t i = 0; i < n; ++i) l[i] = luma(rgba, static_cast<int>(i));
    return l;
}

}  // namespace

// Without `only`, every line is a candidate under the strict tests, and the direct neighbours of
// accepted lines get a second, looser chance. With `only`, just the listed lines are examined,
// without the strict tests. Second-pass stripes are appended at the end, so the result need not be
// in line order. Planes of 16 lines or fewer, or lines of 200 pixels or fewer, give an empty
// result.
std::vector<Stripe> findStripes(const std::vector<double>& plane, int w, int h, int axis, const std::set<int>* only,
                                double minLevels, double minSigma) {
    std::vector<Stripe> found;
    if (w <= 0 || h <= 0 || plane.size() < static_cast<std::size_t>(w) * h) return found;
    const Axis ax{w, h, axis};
    const int n = ax.lines(), L = ax.length();
    if (n <= 16 || L <= 200) return found;
    const std::vector<double> p = profileOf(plane, ax);
    std::vector<double> d = secondDifference(p);
    // The spread is taken before the block below overwrites `d`, so thresholds stay scaled to the
    // plain second difference.
    const double s = mad(d);
    // For named lines the strongest response over several distances counts, because a wide band
    // hides from a short one: in the middle of a 5-line band offset by 8, distance 2 gives 0 but
    // distance 3 gives 8. The bounds keep i ± 6 inside the profile.
    if (only)
        for (int i = 6; i <= n - 7; ++i) {
            double best = 0;
            for (int k : {2, 3, 4, 6}) {
                const double v = p[static_cast<std::size_t>(i)] -
                                 (p[static_cast<std::size_t>(i - k)] + p[static_cast<std::size_t>(i + k)]) / 2;
                if (std::fabs(v) > std::fabs(best)) best = v;
            }
            d[static_cast<std::size_t>(i)] = best;
        }
    auto D = [&](int i) { return d[static_cast<std::size_t>(i)]; };
    auto P = [&](int i) { return p[static_cast<std::size_t>(i)]; };
    std::set<int> foundSet;
    int refusals = 0;

    // Steps shared by both passes: edge test, extent, offset along the line,
    // look-alikes, visible stretch. Appends the stripe and answers true when
    // accepted; `strict` adds the consistency test and the texture refusal.
    std::vector<double> A, B, e;
    auto examine = [&](int t, bool strict) -> bool {
        // Compares the film 3 to 8 lines before with that 3 to 8 lines after, leaving out the
        // lines closest to t, which may belong to the stripe. Medians 45 or more apart mean a
        // tonal edge, where interpolating across would mix two regions.
        A.clear();
        B.clear();
        for (int i = t - 3; i >= t - 8 && i >= 0; --i)
            for (int j = 0; j < L; j += 7) A.push_back(plane[ax.at(i, j)]);
        for (int i = t + 3; i <= t + 8 && i < n; ++i)
            for (int j = 0; j < L; j += 7) B.push_back(plane[ax.at(i, j)]);
        if (A.size() < 9 || B.size() < 9) return false;
        if (!(std::fabs(detail::upperMedian(A) - detail::upperMedian(B)) < 45)) return false;

        std::vector<double> around;
        for (int i = std::max(0, t - 20); i <= t - 3; ++i) around.push_back(P(i));
        for (int i = t + 3; i <= std::min(n - 1, t + 20); ++i) around.push_back(P(i));
        const double ref = detail::upperMedian(around);
        // Searches outwards for the nearest line whose profile is back within 2.5 of the
        // surroundings, since a closer one may still carry the offset. If none qualifies, the cap
        // of 5 applies, shortened near the start so that `up` is at least 1.
        int R = std::min(5, t - 1);
        for (int r = 1; r <= std::min(4, t - 2); ++r)
            if (std::fabs(P(t - r) - ref) <= 2.5) {
                R = r;
                break;
            }
        // In the other direction the end-of-plane test comes first, so P is not read past the
        // profile and `dn` is at most n - 2.
        int Dn = 5;
        for (int r = 1; r <= 4; ++r)
            if (t + r >= n - 2 || std::fabs(P(t + r) - ref) <= 2.5) {
                Dn = r;
                break;
            }
        const int up = t - R, dn = t + Dn;
        const double k = static_cast<double>(R) / (dn - up);
        e.resize(static_cast<std::size_t>(L));
        for (int j = 0; j < L; ++j)
            e[static_cast<std::size_t>(j)] =
                plane[ax.at(t, j)] - ((1 - k) * plane[ax.at(up, j)] + k * plane[ax.at(dn, j)]);
        const std::vector<double> m = detail::runningMean(e, 25);
        const double q = mad(e);
        const double o = detail::upperMedian(m);
        // In strict mode the typical offset must stand out from the spread of the deviations along
        // the line; otherwise the difference is too uneven to be a stripe.
        if (strict && std::fabs(o) < stripeOffsetRatio * q) return false;
        int f = 0;
        // Counts lines nearby that respond more than half as strongly. Those within 3 are left out
        // because they carry the echo of this very stripe. The count is also stored in the stripe
        // for non-strict callers, who judge it themselves.
        for (int kk = std::max(3, t - stripeFieldReach); kk <= std::min(t + stripeFieldReach, n - 4); ++kk)
            if (std::abs(kk - t) >= 4 && std::fabs(D(kk)) > 0.5 * std::fabs(D(t))) ++f;
        if (strict && f >= stripeFieldMax) {
            if (refusals++ < 8)
                dlog("destripe: line " + std::to_string(t) + " (axis " + std::to_string(axis) + ") refused, " +
                     std::to_string(f) + " rows around it look alike -- picture structure, not a scanner line");
            return false;
        }
        // The threshold is the larger of the noise level and a third of the offset. With q = 7,
        // the noise term is about 2.94; an offset of 6 gives 1.98, so 2.94 applies, while an
        // offset of 12 raises it to 3.96.
        const double g = 3 * q / kSqrt51;
        const double thr = std::max(g, 0.33 * std::fabs(o));
        std::vector<bool> bad(static_cast<std::size_t>(L), false);
        for (int j = 0; j < L; ++j) {
            const double mj = m[static_cast<std::size_t>(j)];
            // When the overall offset exceeds the noise, only deviations of the same sign belong
            // to the stripe. When it is below the noise its sign means nothing, so either sign is
            // accepted.
            bad[static_cast<std::size_t>(j)] = std::fabs(mj) > thr && (std::fabs(o) < g || mj * o > 0);
        }
        int last = -1;
        for (int j = 0; j < L; ++j) {
            if (!bad[static_cast<std::size_t>(j)]) continue;
            // Joins flagged runs separated by up to 50 unflagged positions, so a stripe that fades
            // briefly stays in one piece.
            if (last >= 0 && j - last <= 51)
                for (int i = last + 1; i < j; ++i) bad[static_cast<std::size_t>(i)] = true;
            last = j;
        }
        // The 4-position widening goes into a second vector; done in place, each newly set
        // position would be widened again and the run would spread to the end of the line. Fewer
        // than 200 positions after widening is not a stripe.
        std::vector<bool> wide(static_cast<std::size_t>(L), false);
        int count = 0;
        for (int j = 0; j < L; ++j)
            if (bad[static_cast<std::size_t>(j)])
                for (int i = std::max(0, j - 4); i <= std::min(L - 1, j + 4); ++i) wide[static_cast<std::size_t>(i)] = true;
        for (bool b : wide) count += b ? 1 : 0;
        if (count < 200) return false;
        found.push_back(Stripe{t, std::move(wide), up, dn, f});
        foundSet.insert(t);
        return true;
    };

    for (int t = 3; t <= n - 4; ++t) {
        if (only && !only->count(t)) continue;
        if (foundSet.count(t)) continue;
        // A candidate must clear both a limit relative to the profile's own spread and an absolute
        // one in levels, so a very even picture does not turn tiny ripples into stripes.
        if (!(std::fabs(D(t)) > minSigma * s && std::fabs(D(t)) >= minLevels)) continue;
        examine(t, only == nullptr);
    }
    if (!only) {
        // The line numbers are copied first because examine appends to `found`, which could
        // invalidate an iterator over it.
        std::vector<int> firstPass;
        for (const Stripe& st : found) firstPass.push_back(st.line);
        for (int line : firstPass)
            for (int off : {-2, -1, 1, 2}) {
                const int c = line + off;
                if (c < 3 || c > n - 4 || foundSet.count(c)) continue;
                // Next to an accepted line a weaker response is enough, twice the spread and 2.5
                // levels, and the strict tests are dropped. This picks up the fainter edges of a
                // stripe several lines wide.
                if (!(std::fabs(D(c)) > 2 * s && std::fabs(D(c)) >= 2.5)) continue;
                examine(c, false);
            }
    }
    return found;
}

// Replaces each stripe's span by interpolation between two reference lines, reading from `rgba`
// and writing to `into`, and adds every written pixel to `claimed`. Wrongly sized buffers are
// refused before any write.
void fillStripes(Bytes& into, Words* out16, const Bytes& rgba, int width, int height,
                 const std::vector<Stripe>& stripes, int axis, PixelSet& claimed) {
    const std::size_t npx = detail::pixelCount(width, height);
    if (npx == 0 || into.size() != 4 * npx || rgba.size() != 4 * npx || (out16 && out16->size() != 4 * npx)) {
        dlog("destripe: REFUSED—buffers do not hold the frame");
        return;
    }
    const Axis ax{width, height, axis};
    const int n = ax.lines(), L = ax.length();
    std::set<int> S;
    for (const Stripe& st : stripes) S.insert(st.line);
    std::vector<double> o(static_cast<std::size_t>(L));
    for (const Stripe& st : stripes) {
        if (st.line < 0 || st.line >= n || static_cast<int>(st.bad.size()) != L) continue;
        int u = std::clamp(st.up, 0, n - 1), v = std::clamp(st.dn, 0, n - 1);
        while (u >= 1 && S.count(u)) --u;
        while (v < n - 1 && S.count(v)) ++v;
        // Equal references would make the division below divide by zero.
        if (u == v) continue;
        const double k = static_cast<double>(st.line - u) / (v - u);
        // The repair runs from the first to the last flagged position, including unflagged
        // positions in between, so there are no seams inside the span.
        int first = -1, last = -1;
        for (int j = 0; j < L; ++j)
            if (st.bad[static_cast<std::size_t>(j)]) {
                if (first < 0) first = j;
                last = j;
            }
        if (first < 0) continue;
        auto sample = [&](int line, int j, int c) { return static_cast<double>(rgba[ax.at(line, j) * 4 + c]); };
        for (int c = 0; c < 3; ++c) {
            // `o` is what the line lacks against the interpolation at each position. Its running
            // mean keeps the slowly changing scanner offset and averages out fine picture detail.
            for (int j = 0; j < L; ++j)
                o[static_cast<std::size_t>(j)] = (1 - k) * sample(u, j, c) + k * sample(v, j, c) - sample(st.line, j, c);
            const std::vector<double> sm = detail::runningMean(o, 50);
            for (int j = first; j <= last; ++j) {
                const double interp = (1 - k) * sample(u, j, c) + k * sample(v, j, c);
                // `a` is the original value with the local offset removed. For a line value of 90
                // and an offset of 10, a = 100; an interpolation of 130 is then held to 100 +
                // stripeClip if that is lower. Detail present only on this line is thus not
                // flattened completely.
                const double a = sample(st.line, j, c) + sm[static_cast<std::size_t>(j)];
                const double value = std::clamp(std::clamp(interp, a - stripeClip, a + stripeClip), 0.0, 255.0);
                const std::size_t p = ax.at(st.line, j);
                into[p * 4 + c] = static_cast<std::uint8_t>(std::round(value));
                // 255 × 257 = 65535, so the full range maps exactly. The unrounded value is used,
                // which keeps fractions: 100.4 is stored as 100 in 8 bits but as 25803 in 16 bits.
                if (out16) (*out16)[p * 4 + c] = static_cast<std::uint16_t>(std::round(value * 257));
                if (c == 0) claimed.insert(static_cast<int>(p));
            }
        }
        if (out16)
            for (int j = first; j <= last; ++j) (*out16)[ax.at(st.line, j) * 4 + 3] = 65535;
    }
}

// Detects on luma first and then on each colour channel, because an offset in a single channel may
// be too weak in luma. Detection reads `rgba` for both axes, so row repairs do not influence the
// column search. Returns the pixels written.
PixelSet removeScannerLines(Bytes& into, Words* out16, const Bytes& rgba, int width, int height) {
    PixelSet result;
    const std::size_t npx = detail::pixelCount(width, height);
    if (npx == 0 || into.size() != 4 * npx || rgba.size() != 4 * npx || (out16 && out16->size() != 4 * npx)) {
        dlog("destripe: REFUSED—buffers do not hold the frame");
        return result;
    }
    const std::vector<double> lum = lumaPlane(rgba, npx);
    std::vector<double> channel(npx);
    for (int axis = 0; axis < 2; ++axis) {
        const Axis ax{width, height, axis};
        std::vector<Stripe> merged = findStripes(lum, width, height, axis, nullptr, stripeMinLevels, stripeSigma);
        // Marks where the luma stripes end in `merged`; entries after it come from single
        // channels, and the two groups are compared differently below.
        const std::size_t lumaCount = merged.size();
        std::vector<double> d[3];
        std::vector<Stripe> own[3];
        for (int c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < npx; ++i) channel[i] = rgba[i * 4 + static_cast<std::size_t>(c)];
            d[c] = secondDifference(profileOf(channel, ax));
            own[c] = findStripes(channel, width, height, axis, nullptr, stripeMinLevels, stripeSigma);
        }
        // A separate loop, because the comparison needs the second differences of all three
        // channels.
        for (int c = 0; c < 3; ++c)
            for (Stripe& st : own[c]) {
                bool drop = false;
                // A luma stripe within two lines already covers this one; among channel finds only
                // the same line is a duplicate.
                for (std::size_t i = 0; i < lumaCount && !drop; ++i)
                    if (std::abs(merged[i].line - st.line) <= 2) drop = true;
                for (std::size_t i = lumaCount; i < merged.size() && !drop; ++i)
                    if (merged[i].line == st.line) drop = true;
                if (!drop && static_cast<std::size_t>(st.line) < d[c].size()) {
                    const double mine = std::fabs(d[c][static_cast<std::size_t>(st.line)]);
                    // A response in another channel above half of this one means the offset is not
                    // confined to one channel. With 8 in red, 5 in green drops the line, while 3
                    // in green and 2 in blue keep it.
                    for (int o = 0; o < 3; ++o)
                        if (o != c && std::fabs(d[o][static_cast<std::size_t>(st.line)]) > 0.5 * mine) drop = true;
                }
                if (drop) continue;
                dlog("destripe: line " + std::to_string(st.line) + " (axis " + std::to_string(axis) +
                     ") found in channel " + std::string(1, "RGB"[c]) + " only");
                merged.push_back(std::move(st));
            }
        if (!merged.empty()) fillStripes(into, out16, rgba, width, height, merged, axis, result);
    }
    return result;
}

// Repairs only the rows and columns named in the options. Each axis is decided on its own:
// whole-line interpolation, local levelling over the given span, or interpolation of the less
// crowded stripes. The returned set joins the pixels of both axes.
PixelSet destripeLines(Bytes& into, Words* out16, const Bytes& rgba, int width, int height,
                       const DestripeOptions& options) {
    const bool scannerOnly = options.scannerOnly;
    PixelSet result;
    const std::size_t npx = detail::pixelCount(width, height);
    if (npx == 0 || into.size() != 4 * npx || rgba.size() != 4 * npx || (out16 && out16->size() != 4 * npx)) {
        dlog("linetool: REFUSED—buffers do not hold the frame");
        return result;
    }
    const std::vector<double> lum = lumaPlane(rgba, npx);
    for (int axis = 0; axis < 2; ++axis) {
        const std::set<int>& set = axis == 0 ? options.rows : options.cols;
        const auto& span = axis == 0 ? options.rowSpan : options.colSpan;
        if (set.empty()) continue;
        const int L = Axis{width, height, axis}.length();
        const std::vector<Stripe> stripes =
            findStripes(lum, width, height, axis, &set, stripeBrushMinLevels, stripeBrushSigma);
        bool whole = false;
        int longest = 0;
        std::string fields;
        std::vector<Stripe> covering, quiet;
        for (const Stripe& st : stripes) {
            const int bad = static_cast<int>(std::count(st.bad.begin(), st.bad.end(), true));
            longest = std::max(longest, bad);
            // Stripes with few look-alikes nearby are `quiet`; those that also cover at least 70 %
            // of the line, 700 of 1000 pixels, are `covering` and prove a scanner line.
            if (st.field < stripeFieldMax) quiet.push_back(st);
            if (bad >= 0.7 * L) {
                fields += (fields.empty() ? "" : ", ") + std::to_string(st.field);
                if (st.field < stripeFieldMax) {
                    whole = true;
                    covering.push_back(st);
                }
            }
        }
        if (span)
            dlog("linetool: axis " + std::to_string(axis) + ", " + std::to_string(stripes.size()) +
                 " stripe(s) over the full line, longest bad run " + std::to_string(longest) + " of " +
                 std::to_string(L) + " px, field [" + fields + "] -> " +
                 (whole ? "scanner line, whole-line repair" : "partial, local leveling"));
        // One covering stripe decides for the whole axis. Then all found stripes are repaired,
        // crowded ones included, unless scannerOnly limits the repair to the covering ones. With
        // scannerOnly and no covering stripe, the axis is left unchanged.
        if (whole) {
            fillStripes(into, out16, rgba, width, height, scannerOnly ? covering : stripes, axis, result);
        } else if (!scannerOnly) {
            bool levelled = false;
            if (span) {
                const std::vector<int> lines(set.begin(), set.end());
                const PixelSet px = levelLocalLines(into, out16, rgba, width, height, axis, lines, *span);
                if (!px.empty()) {
                    result.insert(px.begin(), px.end());
                    levelled = true;
                }
            }
            // Interpolation is the fallback when there is no span or levelling changed no pixel,
            // and it leaves out stripes that look like picture structure.
            if (!levelled) fillStripes(into, out16, rgba, width, height, quiet, axis, result);
        }
    }
    return result;
}

}  // namespace derodedo::Inpainter
