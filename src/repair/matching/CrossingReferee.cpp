// The crossing referee: a section of a long mark is judged as a line. From
// every pixel it walks across the line on both sides to the nearest unmarked
// film and predicts the pixel by straight interpolation between the two
// sides. The first repair is kept only when the brush answer is clearly
// further from that prediction (or changes the film beside the mark).

#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/SectionReheal.h"

#include <array>
#include <cmath>
#include <unordered_map>

namespace derodedo::Inpainter {

std::optional<RefereeVerdict> crossingReferee(const std::vector<int>& section, int w, int h, const Mask& mask,
                                              const Bytes& original, const std::uint8_t* first,
                                              const std::vector<LiveHeal::Patch8>& brush, int x0, int y0,
                                              int cw) {
    const std::size_t n = detail::pixelCount(w, h);
    const int count = static_cast<int>(section.size());
    if (n == 0 || mask.size() != n || original.size() != 4 * n || !first || cw <= 0) {
        dlog("referee: REFUSED—buffers do not hold the frame");
        return std::nullopt;
    }
    if (count < 24) {
        dlog("referee: " + std::to_string(count) + " px, too short");
        return std::nullopt;
    }
    for (int p : section)
        if (p < 0 || static_cast<std::size_t>(p) >= n) {
            dlog("referee: REFUSED—section pixel outside the frame");
            return std::nullopt;
        }

    // Line axis from the second moments of the section.
    double mx = 0, my = 0;
    for (int p : section) {
        mx += p % w;
        my += p / w;
    }
    mx /= count;
    my /= count;
    double sxx = 0, syy = 0, sxy = 0;
    for (int p : section) {
        const double dx = p % w - mx, dy = p / w - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const double m = (sxx + syy) / 2;
    const double r = std::sqrt(std::max(0.0, (sxx + syy) * (sxx + syy) / 4 - (sxx * syy - sxy * sxy)));
    const double l1 = m + r, l2 = m - r;
    if (!(l1 > 0) || !(l2 / l1 < 0.15)) {
        dlog(detail::fmt("referee: not elongated (axis ratio %.2f, %d px)", l1 > 0 ? l2 / l1 : -1.0, count));
        return std::nullopt;
    }
    const double theta = std::atan2(2 * sxy, sxx - syy) / 2;
    const double s = std::sin(theta), c = std::cos(theta);

    // The brush answer by image pixel; a later entry replaces an earlier one.
    std::unordered_map<int, std::array<double, 3>> brushAt;
    brushAt.reserve(brush.size() * 2);
    std::vector<int> brushOrder;
    for (const auto& e : brush) {
        if (e.index < 0) continue;
        const long long bx = x0 + e.index % cw, by = y0 + e.index / cw;
        if (bx < 0 || by < 0 || bx >= w || by >= h) continue;
        const int p = static_cast<int>(by * w + bx);
        auto [it, fresh] = brushAt.insert_or_assign(p, std::array<double, 3>{double(e.r), double(e.g), double(e.b)});
        if (fresh) brushOrder.push_back(p);
    }

    // Walks across the line from (x, y) along (dx, dy) per step; the first
    // unmarked pixel within 12 steps, or none.
    auto walk = [&](int x, int y, double dx, double dy, int& dist) -> int {
        for (int k = 1; k <= 12; ++k) {
            const double fx = std::round(x + k * dx), fy = std::round(y + k * dy);
            if (fx < 0 || fy < 0 || fx >= w || fy >= h) return -1;
            const int q = static_cast<int>(fy) * w + static_cast<int>(fx);
            if (mask[static_cast<std::size_t>(q)]) continue;
            dist = k;
            return q;
        }
        return -1;
    };

    double firstSum = 0, brushSum = 0;
    int measured = 0, firstWrong = 0, brushWrong = 0;
    for (int p : section) {
        const int x = p % w, y = p / w;
        int a = 0, b = 0;
        const int A = walk(x, y, -s, c, a);
        if (A < 0) continue;
        const int B = walk(x, y, s, -c, b);
        if (B < 0) continue;
        double firstErr = 0, brushErr = 0;
        const auto it = brushAt.find(p);
        for (int ch = 0; ch < 3; ++ch) {
            const double va = original[static_cast<std::size_t>(A) * 4 + ch];
            const double vb = original[static_cast<std::size_t>(B) * 4 + ch];
            const double E = va + (vb - va) * a / (a + b);
            const double f = first[static_cast<std::size_t>(p) * 4 + ch];
            firstErr = std::max(firstErr, std::fabs(f - E));
            const double bv = it != brushAt.end() ? it->second[static_cast<std::size_t>(ch)] : f;
            brushErr = std::max(brushErr, std::fabs(bv - E));
        }
        firstSum += firstErr;
        brushSum += brushErr;
        ++measured;
        if (firstErr > 15) ++firstWrong;
        if (brushErr > 15) ++brushWrong;
    }
    if (measured < count / 2 || measured < 16) {
        dlog("referee: bridged " + std::to_string(measured) + " of " + std::to_string(count) + " px, too wide");
        return std::nullopt;
    }

    // Writes beside the mark that move the film.
    for (int p : brushOrder) {
        if (mask[static_cast<std::size_t>(p)]) continue;
        const auto& v = brushAt[p];
        bool brushOff = false, firstOff = false;
        for (int ch = 0; ch < 3; ++ch) {
            const double o = original[static_cast<std::size_t>(p) * 4 + ch];
            if (std::fabs(v[static_cast<std::size_t>(ch)] - o) > 15) brushOff = true;
            if (std::fabs(first[static_cast<std::size_t>(p) * 4 + ch] - o) > 15) firstOff = true;
        }
        if (brushOff) ++brushWrong;
        if (firstOff) ++firstWrong;
    }

    double ratio = 3;
    if (auto v = envValue("DERODEDO_REHEAL_REFEREE_RATIO"))
        if (auto parsed = parseRealText(*v)) ratio = *parsed;
    RefereeVerdict verdict;
    verdict.firstWins = brushWrong >= 12 && ratio * firstWrong < brushWrong;
    verdict.firstErr = firstSum / measured;
    verdict.brushErr = brushSum / measured;
    verdict.n = measured;
    dlog(detail::fmt("referee: first %.1f, brush %.1f levels off the line across (%d of %d px); > 15 levels wrong in "
                     "any channel: first %d px, brush %d -> %s",
                     verdict.firstErr, verdict.brushErr, measured, count, firstWrong, brushWrong,
                     verdict.firstWins ? "first" : "brush"));
    return verdict;
}

}  // namespace derodedo::Inpainter
