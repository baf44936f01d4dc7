// Local levelling of partial scratch lines: a bundle of neighbouring rows or
// columns offset against the lines beside them over part of their length.
// Candidate lines are measured against their neighbours 6 lines away; the
// lines that stand out with the sign of the strongest are grouped, widened
// by similar neighbours, and each loses its smoothed offset against clean
// reference lines, only over the stretch where that offset is clearly there.

#include "platform/DebugLog.h"
#include "repair/core/PixelToolkit.h"
#include "repair/matching/LineRepair.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace derodedo::Inpainter {
namespace {

// The lines of one axis: rows (axis 0) or columns, and the measurement of
// a line against its neighbours 6 lines away over the span.
struct LineFrame {
    const Bytes& rgba;
    int width;
    bool rows;
    int length, nLines;
    int lo, hi;
    std::vector<double> responses;

    int pix(int line, int pos) const { return rows ? line * width + pos : pos * width + line; }
    // Median response of a line against its neighbours 6 lines away.
    double measure(int N) {
        responses.clear();
        for (int k = lo; k <= hi; k += 2)
            responses.push_back(luma(rgba, pix(N, k)) - 0.5 * (luma(rgba, pix(N - 6, k)) + luma(rgba, pix(N + 6, k))));
        return detail::upperMedian(responses);
    }
};

// The lines that stand out with the sign of the strongest.
struct Picked {
    std::vector<int> lines;
    double P = 0;     // the strongest line's value
    double sign = 1;  // its sign
};

Picked pickLines(const std::map<int, double>& value) {
    std::vector<double> vals;
    for (const auto& kv : value) vals.push_back(kv.second);
    const double med = detail::upperMedian(vals);
    std::vector<double> dev;
    for (double v : vals) dev.push_back(std::fabs(v - med));
    const double spread = std::max(1.4826 * detail::upperMedian(dev), 0.5);
    Picked pk;
    double& P = pk.P;
    for (const auto& kv : value)
        if (std::fabs(kv.second) > std::fabs(P)) P = kv.second;
    pk.sign = P >= 0 ? 1 : -1;
    if (std::fabs(P) >= 6)
        for (const auto& kv : value)
            if (pk.sign * kv.second >= std::max(0.35 * std::fabs(P), 5.0)) pk.lines.push_back(kv.first);
    std::string list;
    for (int l : pk.lines) list += (list.empty() ? "" : ", ") + std::to_string(l);
    dlog("lineleveled: " + std::to_string(value.size()) + " swept line(s), median offset " + detail::fmt("%.1f", med) +
         ", mad " + detail::fmt("%.1f", spread) + "; bad [" + list + "] (strongest " +
         detail::fmt("%.1f", std::fabs(P)) + ")");
    return pk;
}

// Runs of picked lines at most 2 apart, each widened (down, then up) by
// neighbours of the same sign while it spans at most 13 lines.
std::vector<std::pair<int, int>> lineGroups(const Picked& pk, std::map<int, double>& value, LineFrame& fr) {
    std::vector<std::pair<int, int>> groups;
    for (int l : pk.lines) {
        if (!groups.empty() && l - groups.back().second <= 2)
            groups.back().second = l;
        else
            groups.push_back({l, l});
    }
    auto valueOf = [&](int l) {
        auto it = value.find(l);
        if (it != value.end()) return it->second;
        const double v = fr.measure(l);
        value[l] = v;
        return v;
    };
    const double sign = pk.sign;
    const int nLines = fr.nLines;
    const double joinBar = std::max(0.15 * std::fabs(pk.P), 4.0);
    for (auto& g : groups) {
        while (g.second - g.first <= 11) {
            const int l = g.first - 1;
            if (l < 6 || l > nLines - 7 || !(sign * valueOf(l) >= joinBar)) break;
            g.first = l;
        }
        while (g.second - g.first <= 11) {
            const int l = g.second + 1;
            if (l < 6 || l > nLines - 7 || !(sign * valueOf(l) >= joinBar)) break;
            g.second = l;
        }
    }
    return groups;
}

// Per-line buffers of the levelling, allocated once a call.
struct LevelBuffers {
    std::vector<double> diff, offset[3], prefix;
    std::vector<std::uint8_t> present, covered;
    explicit LevelBuffers(int length)
        : diff(static_cast<std::size_t>(length)),
          prefix(static_cast<std::size_t>(length) + 1),
          present(static_cast<std::size_t>(length)),
          covered(static_cast<std::size_t>(length)) {}
};

// Each channel's offset of line L against the mean of its reference lines,
// smoothed over ±50 positions.
void lineOffsets(const LineFrame& fr, int L, const std::vector<int>& refs, LevelBuffers& b) {
    const int length = fr.length;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < length; ++k) {
            double m = 0;
            for (int r : refs) m += fr.rgba[static_cast<std::size_t>(fr.pix(r, k)) * 4 + c];
            b.diff[static_cast<std::size_t>(k)] =
                fr.rgba[static_cast<std::size_t>(fr.pix(L, k)) * 4 + c] - m / refs.size();
        }
        for (int k = 0; k < length; ++k)
            b.prefix[static_cast<std::size_t>(k) + 1] =
                b.prefix[static_cast<std::size_t>(k)] + b.diff[static_cast<std::size_t>(k)];
        b.offset[c].resize(static_cast<std::size_t>(length));
        for (int k = 0; k < length; ++k) {
            const int s = std::max(0, k - 50), e = std::min(length - 1, k + 50);
            b.offset[c][static_cast<std::size_t>(k)] =
                (b.prefix[static_cast<std::size_t>(e) + 1] - b.prefix[static_cast<std::size_t>(s)]) / (e - s + 1);
        }
    }
}

// The stretch where the offset is clearly there: every present position of
// the span walked outward over gaps of up to 40, then widened by 20.
void coveredStretch(const LineFrame& fr, double gsign, LevelBuffers& b) {
    const int length = fr.length;
    std::vector<std::uint8_t>& present = b.present;
    std::vector<std::uint8_t>& covered = b.covered;
    for (int k = 0; k < length; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        present[kk] = gsign * (b.offset[0][kk] + b.offset[1][kk] + b.offset[2][kk]) / 3 > 3;
    }
    std::fill(covered.begin(), covered.end(), 0);
    for (int k = fr.lo; k <= fr.hi; ++k) {
        if (!present[static_cast<std::size_t>(k)]) continue;
        int left = k, misses = 0;
        for (int j = k - 1; j >= 0; --j) {
            if (present[static_cast<std::size_t>(j)]) {
                misses = 0;
            } else if (++misses > 40) {
                break;
            }
            left = j;
        }
        int right = k;
        misses = 0;
        for (int j = k + 1; j < length; ++j) {
            if (present[static_cast<std::size_t>(j)]) {
                misses = 0;
            } else if (++misses > 40) {
                break;
            }
            right = j;
        }
        for (int j = std::max(0, left - 20); j <= std::min(length - 1, right + 20); ++j)
            covered[static_cast<std::size_t>(j)] = 1;
        k = right;
    }
}

// Line L loses its offset over the covered stretch.
void levelLine(Bytes& into, Words* out16, const LineFrame& fr, int L, const LevelBuffers& b, PixelSet& result) {
    for (int k = 0; k < fr.length; ++k) {
        if (!b.covered[static_cast<std::size_t>(k)]) continue;
        const int p = fr.pix(L, k);
        const std::size_t q = static_cast<std::size_t>(p) * 4;
        for (int c = 0; c < 3; ++c) {
            const double off = b.offset[c][static_cast<std::size_t>(k)];
            const double v8 = into[q + c] - off;
            into[q + c] = v8 <= 0 ? 0 : static_cast<std::uint8_t>(std::round(std::min(255.0, v8)));
            if (out16) {
                const double v16 = (*out16)[q + c] - 257 * off;
                (*out16)[q + c] = v16 <= 0 ? 0 : static_cast<std::uint16_t>(std::round(std::min(65535.0, v16)));
            }
        }
        result.insert(p);
    }
}

// Each group's lines levelled against their clean reference lines (3 to 5
// beyond the group, outside every group), with the group's own sign.
void levelGroups(Bytes& into, Words* out16, const LineFrame& fr, const std::vector<std::pair<int, int>>& groups,
                 const std::map<int, double>& value, PixelSet& result) {
    std::set<int> excluded;
    for (const auto& g : groups)
        for (int l = g.first; l <= g.second; ++l) excluded.insert(l);
    LevelBuffers buffers(fr.length);
    for (const auto& g : groups) {
        const int a = g.first, b = g.second;
        std::vector<int> refs;
        for (int r : {a - 3, a - 4, a - 5, b + 3, b + 4, b + 5})
            if (r >= 0 && r < fr.nLines && !excluded.count(r)) refs.push_back(r);
        // The group's sign: that of its member of largest magnitude (lines
        // never measured count as 0).
        double strongest = 0;
        for (int l = a; l <= b; ++l) {
            auto it = value.find(l);
            const double v = it != value.end() ? it->second : 0;
            if (std::fabs(v) > std::fabs(strongest)) strongest = v;
        }
        const double gsign = strongest < 0 ? -1 : 1;
        if (refs.size() < 2) continue;
        for (int L = a; L <= b; ++L) {
            lineOffsets(fr, L, refs, buffers);
            coveredStretch(fr, gsign, buffers);
            levelLine(into, out16, fr, L, buffers, result);
        }
    }
}

}  // namespace

PixelSet levelLocalLines(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, int axis,
                         const std::vector<int>& lineList, std::pair<int, int> span) {
    PixelSet result;
    const std::size_t npx = detail::pixelCount(width, height);
    if (npx == 0 || into.size() != 4 * npx || rgba.size() != 4 * npx || (out16 && out16->size() != 4 * npx)) {
        dlog("lineleveled: REFUSED—buffers do not hold the frame");
        return result;
    }
    const bool rows = axis == 0;
    const int length = rows ? width : height;
    const int nLines = rows ? height : width;
    const int lo = std::clamp(span.first, 0, length - 1), hi = std::clamp(span.second, 0, length - 1);
    if (hi - lo < 60) return result;
    LineFrame fr{rgba, width, rows, length, nLines, lo, hi, {}};

    // Every candidate line measured against its neighbours, then picked.
    const std::set<int> lines(lineList.begin(), lineList.end());
    std::map<int, double> value;
    for (int N : lines)
        if (N >= 6 && N < nLines - 6) value[N] = fr.measure(N);
    if (value.empty()) return result;
    const Picked picked = pickLines(value);
    if (picked.lines.empty()) return result;

    // Groups, widened by similar neighbours, and their levelling.
    const std::vector<std::pair<int, int>> groups = lineGroups(picked, value, fr);
    levelGroups(into, out16, fr, groups, value, result);
    if (!result.empty())
        dlog("lineleveled: " + std::to_string(picked.lines.size()) + " line(s) of a partial scratch leveled locally, " +
             std::to_string(result.size()) + " px");
    return result;
}

}  // namespace derodedo::Inpainter
