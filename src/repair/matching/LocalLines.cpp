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

namespace derodedo::Inpainter {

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
    auto pix = [&](int line, int pos) { return rows ? line * width + pos : pos * width + line; };
    const int lo = std::clamp(span.first, 0, length - 1), hi = std::clamp(span.second, 0, length - 1);
    if (hi - lo < 60) return result;

    // Median response of a line against its neighbours 6 lines away.
    std::vector<double> responses;
    auto measure = [&](int N) {
        responses.clear();
        for (int k = lo; k <= hi; k += 2)
            responses.push_back(luma(rgba, pix(N, k)) - 0.5 * (luma(rgba, pix(N - 6, k)) + luma(rgba, pix(N + 6, k))));
        return detail::upperMedian(responses);
    };
    const std::set<int> lines(lineList.begin(), lineList.end());
    std::map<int, double> value;
    for (int N : lines)
        if (N >= 6 && N < nLines - 6) value[N] = measure(N);
    if (value.empty()) return result;

    std::vector<double> vals;
    for (const auto& kv : value) vals.push_back(kv.second);
    const double med = detail::upperMedian(vals);
    std::vector<double> dev;
    for (double v : vals) dev.push_back(std::fabs(v - med));
    const double spread = std::max(1.4826 * detail::upperMedian(dev), 0.5);
    double P = 0;
    for (const auto& kv : value)
        if (std::fabs(kv.second) > std::fabs(P)) P = kv.second;
    const double sign = P >= 0 ? 1 : -1;
    std::vector<int> picked;
    if (std::fabs(P) >= 6)
        for (const auto& kv : value)
            if (sign * kv.second >= std::max(0.35 * std::fabs(P), 5.0)) picked.push_back(kv.first);
    std::string list;
    for (int l : picked) list += (list.empty() ? "" : ", ") + std::to_string(l);
    dlog("lineleveled: " + std::to_string(value.size()) + " swept line(s), median offset " + detail::fmt("%.1f", med) +
         ", mad " + detail::fmt("%.1f", spread) + "; bad [" + list + "] (strongest " +
         detail::fmt("%.1f", std::fabs(P)) + ")");
    if (picked.empty()) return result;

    // Groups of picked lines, widened by similar neighbours.
    std::vector<std::pair<int, int>> groups;
    for (int l : picked) {
        if (!groups.empty() && l - groups.back().second <= 2)
            groups.back().second = l;
        else
            groups.push_back({l, l});
    }
    auto valueOf = [&](int l) {
        auto it = value.find(l);
        if (it != value.end()) return it->second;
        const double v = measure(l);
        value[l] = v;
        return v;
    };
    const double joinBar = std::max(0.15 * std::fabs(P), 4.0);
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
    std::set<int> excluded;
    for (const auto& g : groups)
        for (int l = g.first; l <= g.second; ++l) excluded.insert(l);

    std::vector<double> diff(static_cast<std::size_t>(length)), offset[3];
    std::vector<std::uint8_t> present(static_cast<std::size_t>(length)), covered(static_cast<std::size_t>(length));
    std::vector<double> prefix(static_cast<std::size_t>(length) + 1);
    for (const auto& g : groups) {
        const int a = g.first, b = g.second;
        std::vector<int> refs;
        for (int r : {a - 3, a - 4, a - 5, b + 3, b + 4, b + 5})
            if (r >= 0 && r < nLines && !excluded.count(r)) refs.push_back(r);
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
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < length; ++k) {
                    double m = 0;
                    for (int r : refs) m += rgba[static_cast<std::size_t>(pix(r, k)) * 4 + c];
                    diff[static_cast<std::size_t>(k)] = rgba[static_cast<std::size_t>(pix(L, k)) * 4 + c] - m / refs.size();
                }
                for (int k = 0; k < length; ++k)
                    prefix[static_cast<std::size_t>(k) + 1] = prefix[static_cast<std::size_t>(k)] + diff[static_cast<std::size_t>(k)];
                offset[c].resize(static_cast<std::size_t>(length));
                for (int k = 0; k < length; ++k) {
                    const int s = std::max(0, k - 50), e = std::min(length - 1, k + 50);
                    offset[c][static_cast<std::size_t>(k)] =
                        (prefix[static_cast<std::size_t>(e) + 1] - prefix[static_cast<std::size_t>(s)]) / (e - s + 1);
                }
            }
            for (int k = 0; k < length; ++k) {
                const std::size_t kk = static_cast<std::size_t>(k);
                present[kk] = gsign * (offset[0][kk] + offset[1][kk] + offset[2][kk]) / 3 > 3;
            }
            std::fill(covered.begin(), covered.end(), 0);
            for (int k = lo; k <= hi; ++k) {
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
            for (int k = 0; k < length; ++k) {
                if (!covered[static_cast<std::size_t>(k)]) continue;
                const int p = pix(L, k);
                const std::size_t q = static_cast<std::size_t>(p) * 4;
                for (int c = 0; c < 3; ++c) {
                    const double off = offset[c][static_cast<std::size_t>(k)];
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
    }
    if (!result.empty())
        dlog("lineleveled: " + std::to_string(picked.size()) + " line(s) of a partial scratch leveled locally, " +
             std::to_string(result.size()) + " px");
    return result;
}

}  // namespace derodedo::Inpainter
