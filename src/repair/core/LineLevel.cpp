// Detected-line levelling: before anything is filled, long thin components of
// the mask are levelled in place (shifted back to the film beside them)
// instead of filled; bands put their strongly changed core rows back.

#include "heal/LineBand.h"
#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/Pipeline.h"
#include "repair/matching/LineRepair.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace derodedo::Inpainter {
namespace {

// Shape of one component: the centroid (mx, my), the unit vector (c, s) along its long axis, the
// variance lmin across that axis, and the length L and mean thickness T of a straight bar with the
// same spread. The brush and path rules in levelDetectedLines judge by these.
struct Moments {
    double mx = 0, my = 0, L = 0, T = 0, lmin = 0, c = 1, s = 0;
};

// The component must hold at least one pixel, since the sums are divided by its size; the caller's
// 300 px floor sees to that.
Moments momentsOf(const std::vector<int>& comp, int width) {
    Moments m;
    const double n = static_cast<double>(comp.size());
    for (int p : comp) {
        m.mx += p % width;
        m.my += p / width;
    }
    m.mx /= n;
    m.my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (int p : comp) {
        const double dx = p % width - m.mx, dy = p / width - m.my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    sxx /= n;
    syy /= n;
    sxy /= n;
    // Eigenvalues of the 2x2 covariance in closed form: mid + r is the variance along the long
    // axis, mid - r the one across it.
    const double mid = (sxx + syy) / 2, half = (sxx - syy) / 2;
    const double r = std::sqrt(half * half + sxy * sxy);
    const double lmax = mid + r;
    // Rounding can take mid - r just below zero for a very thin line; its square root would then
    // be NaN and the path rule would turn the line away.
    m.lmin = std::max(mid - r, 0.0);
    // A uniform bar of length L has variance L * L / 12, hence the 12. A single row of 300 px has
    // a variance of about 7500, which gives L = 300 and T = 1.
    m.L = std::sqrt(12 * lmax);
    m.T = n / std::max(m.L, 1.0);
    // atan2 also copes with sxx equal to syy, where a plain quotient would divide by zero.
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    m.c = std::cos(theta);
    m.s = std::sin(theta);
    return m;
}

std::string oneDecimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

// Trims a levelling already written to the output. Touched pixels within 3 px of the component, or
// listed in alsoNear, stay changed, but by one common shift for all three colours, so the
// differences between their channels survive except where clamping bites. The other touched pixels
// get their source values back. Returns the pixels that stayed changed.
PixelSet keepNear(const std::vector<int>& component, const PixelSet& leveled, const PixelSet& alsoNear, int width,
                  int height, const Bytes& rgba, const Words* rgba16, Bytes& out, Words* out16) {
    PixelSet near;
    for (int p : component) {
        const int x = p % width, y = p / width;
        for (int yy = std::max(0, y - 3); yy <= std::min(height - 1, y + 3); ++yy)
            for (int xx = std::max(0, x - 3); xx <= std::min(width - 1, x + 3); ++xx) near.insert(yy * width + xx);
    }
    // Visit in index order so the result never depends on hashing.
    std::vector<int> touched(leveled.begin(), leveled.end());
    std::sort(touched.begin(), touched.end());
    PixelSet kept;
    for (int p : touched) {
        const std::size_t k = static_cast<std::size_t>(p) * 4;
        if (near.count(p) || alsoNear.count(p)) {
            kept.insert(p);
            // The shift must be taken before the loop below overwrites out. Channel changes of -3,
            // -6 and -9 give d = -6, and each channel then becomes its source value minus 6.
            const double d = ((out[k] - rgba[k]) + (out[k + 1] - rgba[k + 1]) + (out[k + 2] - rgba[k + 2])) / 3.0;
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(std::round(rgba[k + c] + d), 0.0, 255.0);
                out[k + c] = static_cast<std::uint8_t>(v);
            }
            if (out16 && rgba16) {
                // The 16-bit shift comes from the 16-bit planes themselves, so it keeps steps
                // finer than one 8-bit level.
                const double d16 = ((static_cast<double>((*out16)[k]) - (*rgba16)[k]) +
                                    (static_cast<double>((*out16)[k + 1]) - (*rgba16)[k + 1]) +
                                    (static_cast<double>((*out16)[k + 2]) - (*rgba16)[k + 2])) /
                                   3.0;
                for (int c = 0; c < 3; ++c) {
                    const double v = std::clamp(std::round((*rgba16)[k + c] + d16), 0.0, 65535.0);
                    (*out16)[k + c] = static_cast<std::uint16_t>(v);
                }
            }
        } else {
            for (int c = 0; c < 4; ++c) out[k + c] = rgba[k + c];
            if (out16 && rgba16)
                for (int c = 0; c < 4; ++c) (*out16)[k + c] = (*rgba16)[k + c];
        }
    }
    return kept;
}

// Levels the long components of the mask and clears them from it, so that they are not filled; a
// component that is refused or ends with nothing kept stays marked. With levelling switched off
// the mask is not changed: bands are at most recorded in lineBands. The result also carries the
// pixels left changed.
LinePass levelDetectedLines(Mask& mask, Bytes& out, Words* out16, const Bytes& rgba, const Words* rgba16, int width,
                            int height, bool brushFootprint) {
    LinePass pass;
    const bool levelling = !envIs("DERODEDO_LEVEL_DETECTED_LINES", "0");
    const bool marking = !levelling && !envIs("DERODEDO_LINEBAND_TV", "1");
    if (!levelling && !marking) return pass;
    double minThick = 10.0;
    if (auto v = envValue("DERODEDO_DETECTLINE_MINTHICK"))
        if (auto parsed = parseRealText(*v)) minThick = *parsed;
    // The components are listed once, before the mask is edited, so core rows put back further
    // down are not visited as new components.
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);

    if (!levelling) {
        for (const auto& comp : comps) {
            if (comp.size() < 300) continue;
            if (isLineBand(comp, width, minThick)) {
                pass.lineBands.insert(comp.begin(), comp.end());
                dlog("lineband: " + std::to_string(comp.size()) + " px band filled, keeps its LaMa fill (no TV)");
            }
        }
        return pass;
    }

    const bool bandLevelForBrush = envIs("DERODEDO_BRUSH_BANDLEVEL", "1");
    // How far past either end of a band, in pixels along it, levelled pixels may stay changed. At
    // 0 or less only those within 3 px of the component stay.
    long long reach = 400;
    if (auto v = envValue("DERODEDO_LINE_REACH"))
        if (auto parsed = parseIntegerText(*v)) reach = *parsed;
    const bool coreFill = !envIs("DERODEDO_BAND_COREFILL", "0");
    int lines = 0;
    long long px = 0;

    for (const auto& comp : comps) {
        const int n = static_cast<int>(comp.size());
        if (n < 300) continue;
        const Moments m = momentsOf(comp, width);
        // Bands are handled as whole rows or whole columns, whichever lies nearer the long axis:
        // across gives the row or column number, along the position in it.
        const bool horizontal = std::fabs(m.s) < std::fabs(m.c);
        auto across = [&](int p) { return horizontal ? p / width : p % width; };
        auto along = [&](int p) { return horizontal ? p % width : p / width; };
        const std::string where = std::to_string(static_cast<long long>(m.mx)) + "," +
                                  std::to_string(static_cast<long long>(m.my));
        const std::string lenText = std::to_string(static_cast<long long>(m.L));
        // For a brush mask the band rule is off unless its switch is "1". A long thick stroke then
        // goes to the fill at once, while other strokes can still meet the path rule.
        if (brushFootprint && !bandLevelForBrush) {
            if (m.L >= 150 && m.T >= minThick) {
                dlog("detectline: " + std::to_string(n) + " px brush stroke, len " + lenText + " thick " +
                     oneDecimal(m.T) + "—a footprint, not a band; filled");
                continue;
            }
        } else if (isLineBand(comp, width, minThick)) {
            int a0 = across(comp[0]), a1 = a0, g0 = along(comp[0]), g1 = g0;
            for (int p : comp) {
                a0 = std::min(a0, across(p));
                a1 = std::max(a1, across(p));
                g0 = std::min(g0, along(p));
                g1 = std::max(g1, along(p));
            }
            std::vector<int> lineList;
            for (int a = std::max(a0 - 2, 0); a <= a1 + 2; ++a) lineList.push_back(a);
            const PixelSet touched = levelLocalLines(out, out16, rgba, width, height, horizontal ? 0 : 1, lineList,
                                                     {g0, g1});
            // Touched pixels along the band and up to reach beyond its ends count as near. A band
            // from 1000 to 2000 with a reach of 400 keeps changes from 600 to 2400.
            PixelSet alsoNear;
            if (reach > 0)
                for (int p : touched) {
                    const long long g = along(p);
                    if (g >= g0 - reach && g <= g1 + reach) alsoNear.insert(p);
                }
            const PixelSet kept = keepNear(comp, touched, alsoNear, width, height, rgba, rgba16, out, out16);
            // When nothing was kept, keepNear has put every touched pixel back, and the component
            // goes on to the path rule with its mask intact.
            if (!kept.empty()) {
                for (int p : comp) mask[static_cast<std::size_t>(p)] = 0;
                ++lines;
                px += static_cast<long long>(kept.size());
                pass.leveled.insert(kept.begin(), kept.end());
                int core = 0;
                if (coreFill) {
                    // The extremes are sure to be replaced, since kept is not empty here.
                    int h0 = std::numeric_limits<int>::max(), h1 = std::numeric_limits<int>::min();
                    for (int p : kept) {
                        h0 = std::min(h0, along(p));
                        h1 = std::max(h1, along(p));
                    }
                    std::map<int, int> counts;
                    for (int p : kept) {
                        const std::size_t k = static_cast<std::size_t>(p) * 4;
                        const double change =
                            ((out[k] - rgba[k]) + (out[k + 1] - rgba[k + 1]) + (out[k + 2] - rgba[k + 2])) / 3.0;
                        // Counts, for each row or column, the pixels that the levelling moved by
                        // more than 1.5 levels on average over the channels.
                        if (std::fabs(change) > 1.5) ++counts[across(p)];
                    }
                    const int len = std::max(h1 - h0 + 1, 1);
                    const int acrossMax = horizontal ? height - 1 : width - 1;
                    // A row is core when over a fifth of the kept span changed strongly: on a span
                    // of 1000 px, 201 such pixels qualify and 200 do not. It returns to the mask
                    // with its neighbour on either side over the whole span, so film the mask did
                    // not cover before may join it. These pixels also remain in pass.leveled.
                    for (const auto& [a, cnt] : counts) {
                        if (static_cast<double>(cnt) / len <= 0.2) continue;
                        for (int aa = std::max(a - 1, 0); aa <= std::min(a + 1, acrossMax); ++aa)
                            for (int g = h0; g <= h1; ++g) {
                                const int p = horizontal ? aa * width + g : g * width + aa;
                                // Neighbouring core rows overlap, so testing the mask first counts
                                // each pixel once.
                                if (!mask[static_cast<std::size_t>(p)]) {
                                    mask[static_cast<std::size_t>(p)] = 1;
                                    ++core;
                                }
                            }
                    }
                }
                dlog("detectline: " + std::to_string(n) + " px band at " + where + " len " + lenText + " thick " +
                     oneDecimal(m.T) + "—its lines leveled (" + std::to_string(kept.size()) + " px), not filled; " +
                     std::to_string(core) + " px of scratch core back to the fill");
                continue;
            }
        }
        // Path rule.
        if (!(m.L >= 150 && m.T <= 7 && std::sqrt(m.lmin) <= 2.5)) continue;
        // Only long, thin and nearly straight components get here: a straight bar 7 px thick has a
        // deviation of 2 across its axis and passes, while a bow in the line raises that figure.
        // Projecting the pixels on the axis finds the two ends of the path.
        double tmin = 0, tmax = 0;
        bool first = true;
        for (int p : comp) {
            const double t = m.c * (p % width - m.mx) + m.s * (p / width - m.my);
            if (first) {
                tmin = tmax = t;
                first = false;
            } else {
                tmin = std::min(tmin, t);
                tmax = std::max(tmax, t);
            }
        }
        const std::vector<PathPoint> path = {{m.mx + m.c * tmin, m.my + m.s * tmin},
                                             {m.mx + m.c * tmax, m.my + m.s * tmax}};
        std::optional<LineRefusal> refusal;
        const PixelSet touched =
            levelAlongPathImpl(out, out16, rgba, width, height, path, std::max(m.T, 3.0), false, refusal);
        PixelSet kept;
        // No alsoNear set is given here, so changes more than 3 px from the component are undone.
        // After a refusal this step is skipped and the mask stays set.
        if (!refusal) kept = keepNear(comp, touched, {}, width, height, rgba, rgba16, out, out16);
        if (!refusal && !kept.empty()) {
            for (int p : comp) mask[static_cast<std::size_t>(p)] = 0;
            ++lines;
            px += static_cast<long long>(kept.size());
            pass.leveled.insert(kept.begin(), kept.end());
            dlog("detectline: " + std::to_string(n) + " px line at " + where + " len " + lenText + " thick " +
                 oneDecimal(m.T) + "—leveled " + std::to_string(kept.size()) + " px (" +
                 std::to_string(touched.size() - kept.size()) + " off the mark put back), not filled");
        } else {
            // The text "nil" means the path was not refused but no changed pixel was kept.
            dlog("detectline: " + std::to_string(n) + " px line at " + where + " len " + lenText + " refused (" +
                 (refusal ? lineRefusalName(*refusal) : "nil") + ")—filled as before");
        }
    }
    if (lines > 0)
        dlog("detectline: " + std::to_string(lines) + " line(s) leveled, " + std::to_string(px) + " px");
    return pass;
}

}  // namespace derodedo::Inpainter
