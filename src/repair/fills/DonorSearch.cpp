// The donor search of the clone fills: for every component box, 24 shifted
// copies of the box around it, screened for masked pixels, foreign matter and
// blotches, scored by tone, texture and (optionally) structure, best first.

#include "platform/DebugLog.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/fills/CloneFills.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace derodedo::Inpainter {
namespace {

constexpr int kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};

struct Candidate {
    double score;
    int dx, dy;
};

}  // namespace

std::vector<std::vector<Offset>> donorOffsets(const Bytes& rgba, int width, int height, const Mask& mask,
                                              const std::vector<Box>& boxes, int attempt, bool) {
    const int W = width, H = height;
    std::vector<std::vector<Offset>> result(boxes.size());
    auto masked = [&](int x, int y) { return mask[static_cast<std::size_t>(y) * W + x] != 0; };
    auto lum = [&](int x, int y) { return luma(rgba, y * W + x); };
    const double sMin = structMin(), sWeight = structWeight();
    const bool foreignCheck = donorForeignCheck(), blobCheck = donorBlobCheck();

    for (std::size_t bi = 0; bi < boxes.size(); ++bi) {
        const Box& box = boxes[bi];
        const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
        if (x1 < 0 || x1 < x0 || y1 < y0 || y1 < 0 || x0 >= W || y0 >= H) {
            dlog("donor: box " + std::to_string(bi) + " outside a " + std::to_string(W) + "x" + std::to_string(H) +
                 " frame (" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" + std::to_string(x1) + "," +
                 std::to_string(y1) + ")—skipped");
            continue;
        }
        const int ya = std::max(y0 - 6, 0), yb = std::min(y1 + 6, H - 1);
        const int xa = std::max(x0 - 6, 0), xb = std::min(x1 + 6, W - 1);
        double sum = 0, texSum = 0;
        long long cnt = 0, texCnt = 0;
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                if (masked(x, y)) continue;
                const double l = lum(x, y);
                sum += l;
                ++cnt;
                if (x + 1 < W && !masked(x + 1, y)) {
                    const double d = lum(x + 1, y) - l;
                    texSum += d * d;
                    ++texCnt;
                }
            }
        const double m = cnt ? sum / static_cast<double>(cnt) : 0.0;
        const double u = texCnt ? std::sqrt(texSum / static_cast<double>(texCnt)) : 0.0;
        const FilmLevel fl = filmLevel(rgba, W, H, mask, box, 6);
        const double h = fl.spread == std::numeric_limits<double>::max() ? m : fl.level;
        std::vector<double> spreadValues;
        spreadValues.reserve(256);
        for (int y = ya; y <= yb; y += 2)
            for (int x = xa; x <= xb; x += 2)
                if (!masked(x, y)) spreadValues.push_back(lum(x, y));
        double s = 0;
        if (spreadValues.size() >= 33) {
            std::sort(spreadValues.begin(), spreadValues.end());
            const double nv = static_cast<double>(spreadValues.size());
            s = spreadValues[static_cast<std::size_t>(std::floor(0.9 * nv))] -
                spreadValues[static_cast<std::size_t>(std::floor(0.1 * nv))];
        }
        if (s > 25) continue;

        // Structure ring (only for surrounds at least structMin varied).
        std::vector<std::pair<int, int>> ring;
        double ringMean = 0;
        if (s >= sMin) {
            for (int y = ya; y <= yb; y += 2)
                for (int x = xa; x <= xb; x += 2)
                    if (!masked(x, y) && (x < x0 || x > x1 || y < y0 || y > y1)) {
                        ring.emplace_back(x, y);
                        ringMean += lum(x, y);
                    }
            if (!ring.empty()) ringMean /= static_cast<double>(ring.size());
        }
        auto inImageShifted = [&](int dx, int dy) {
            return x0 + dx - 12 >= 0 && y0 + dy - 12 >= 0 && x1 + dx + 12 < W && y1 + dy + 12 < H;
        };
        auto cleanShifted = [&](int dx, int dy) {
            for (int y = y0 + dy - 12; y <= y1 + dy + 12; y += 2)
                for (int x = x0 + dx - 12; x <= x1 + dx + 12; x += 2)
                    if (masked(x, y)) return false;
            return true;
        };
        // Structure term of an offset; pairs = number of usable pairs.
        auto structure = [&](int a, int b, int& pairs) {
            pairs = 0;
            if (ring.empty()) return 0.0;
            std::vector<std::pair<double, double>> pr;
            for (const auto& [x, y] : ring) {
                const int sx = x + a, sy = y + b;
                if (sx < 0 || sy < 0 || sx >= W || sy >= H || masked(sx, sy)) continue;
                pr.emplace_back(lum(sx, sy), lum(x, y));
            }
            pairs = static_cast<int>(pr.size());
            if (pairs <= 8) return 0.0;
            double dm = 0;
            for (const auto& q : pr) dm += q.first;
            dm /= pairs;
            double acc = 0;
            for (const auto& q : pr) {
                const double e = (q.first - dm) - (q.second - ringMean);
                acc += e * e;
            }
            return std::sqrt(acc / pairs);
        };
        // Pass-over screening; empty when the candidate passes.
        auto screen = [&](int dx, int dy) -> std::string {
            if (foreignCheck) {
                const double lim = std::max(5 * u, 25.0) + s;
                int bad = 0, n = 0;
                for (int y = y0; y <= y1; y += 2)
                    for (int x = x0; x <= x1; x += 2) {
                        if (!masked(x, y)) continue;
                        ++n;
                        if (std::fabs(lum(x + dx, y + dy) - h) > lim) ++bad;
                    }
                if (bad > 5 && 200LL * bad >= n)
                    return std::to_string(4 * bad) + " of " + std::to_string(4 * n) +
                           " px it would supply are not the film around the mark (off by more than " +
                           std::to_string(static_cast<long long>(lim)) + " levels)";
            }
            if (blobCheck) {
                std::vector<double> surround, donor;
                for (int by = std::max(y0 - 12, 0); by <= std::min(y1 + 12, H - 1); by += 8)
                    for (int bx = std::max(x0 - 12, 0); bx <= std::min(x1 + 12, W - 1); bx += 8) {
                        double acc = 0;
                        int k = 0;
                        for (int y = by; y < std::min(by + 8, H); y += 2)
                            for (int x = bx; x < std::min(bx + 8, W); x += 2)
                                if (!masked(x, y)) {
                                    acc += lum(x, y);
                                    ++k;
                                }
                        if (k >= 8) surround.push_back(acc / k);
                    }
                for (int by = std::max(y0, 0); by <= std::min(y1, H - 1); by += 8)
                    for (int bx = std::max(x0, 0); bx <= std::min(x1, W - 1); bx += 8) {
                        double acc = 0;
                        int k = 0;
                        for (int y = by; y < std::min(by + 8, H); y += 2)
                            for (int x = bx; x < std::min(bx + 8, W); x += 2)
                                if (masked(x, y)) {
                                    acc += lum(x + dx, y + dy);
                                    ++k;
                                }
                        if (k >= 8) donor.push_back(acc / k);
                    }
                if (surround.size() > 7 && donor.size() > 5) {
                    std::sort(surround.begin(), surround.end());
                    std::vector<double> sortedDonor = donor;
                    std::sort(sortedDonor.begin(), sortedDonor.end());
                    const std::size_t ns = surround.size();
                    const double E = surround[9 * ns / 10] - surround[ns / 10];
                    const double med = sortedDonor[sortedDonor.size() / 2];
                    const double F = std::max(1.5 * E, 10.0);
                    int outliers = 0;
                    for (double v : donor)
                        if (std::fabs(v - med) > F) ++outliers;
                    if (outliers > 2 && 50LL * outliers >= static_cast<long long>(donor.size()))
                        return std::to_string(outliers) + " of " + std::to_string(donor.size()) +
                               " blocks it would supply stand " + std::to_string(static_cast<long long>(F)) +
                               "+ levels from the rest (the film around the mark varies by " +
                               std::to_string(static_cast<long long>(E)) + ")";
                }
            }
            return {};
        };

        const int f = std::max(x1 - x0 + 1, y1 - y0 + 1);
        const int distances[3] = {f / 2 + 20, f + 12, 2 * f + 24};
        std::vector<Candidate> accepted;
        int passedOver = 0;
        std::string lastReason;
        const bool traceDonor = envPresent("DERODEDO_TRACE_DONOR");
        for (int d : distances)
            for (const auto& dir : kDirs) {
                int dx = d * dir[0], dy = d * dir[1];
                if (!inImageShifted(dx, dy)) continue;
                // Donor area: clean, and its tone and texture.
                bool clean = true;
                double tone = 0, tex = 0;
                long long tn = 0, xn = 0;
                for (int y = y0 + dy - 12; y <= y1 + dy + 12 && clean; y += 2)
                    for (int x = x0 + dx - 12; x <= x1 + dx + 12; x += 2) {
                        if (masked(x, y)) {
                            clean = false;
                            break;
                        }
                        const double l = lum(x, y);
                        tone += l;
                        ++tn;
                        if (x + 1 <= x1 + dx + 12 && !masked(x + 1, y)) {
                            const double e = lum(x + 1, y) - l;
                            tex += e * e;
                            ++xn;
                        }
                    }
                if (!clean) continue;
                tone = tn ? tone / static_cast<double>(tn) : 0.0;
                const double t = xn ? std::sqrt(tex / static_cast<double>(xn)) : 0.0;
                const std::string reason = screen(dx, dy);
                if (!reason.empty()) {
                    ++passedOver;
                    lastReason = "(" + std::to_string(dx) + "," + std::to_string(dy) + ") " + reason;
                    continue;
                }
                int pairs = 0;
                double o = structure(dx, dy, pairs);
                if (pairs > 8) {
                    int bestA = dx, bestB = dy;
                    double bestO = o;
                    for (int ddy = -3; ddy <= 3; ++ddy)
                        for (int ddx = -3; ddx <= 3; ++ddx) {
                            if (!ddx && !ddy) continue;
                            const int a = dx + ddx, b = dy + ddy;
                            if (!inImageShifted(a, b)) continue;
                            int tp = 0;
                            const double term = structure(a, b, tp);
                            if (tp <= 8) continue;
                            if (term < bestO - 0.05 && cleanShifted(a, b)) {
                                bestA = a;
                                bestB = b;
                                bestO = term;
                            }
                        }
                    if (bestA != dx || bestB != dy) {
                        if (screen(bestA, bestB).empty()) {
                            dx = bestA;
                            dy = bestB;
                            o = bestO;
                        }
                    }
                }
                const double T = std::fabs(tone - h);
                const double score = T + 12 * std::fabs(t - u) + sWeight * o;
                const bool ok = T < 12 && u / 2 < t && t < 2 * std::max(u, 0.4);
                if (traceDonor) {
                    char buf[256];
                    std::snprintf(buf, sizeof buf,
                                  "donorcand: box %d,%d off %d,%d tone %.1f tex %.2f/%.2f struct %.2f score %.1f %s",
                                  x0, y0, dx, dy, T, t, u, o, score, ok ? "ok" : "rejected");
                    dlog(buf);
                }
                if (ok) accepted.push_back({score, dx, dy});
            }
        if (passedOver > 0)
            dlog("donor: box " + std::to_string(x0) + "," + std::to_string(y0) + ": " + std::to_string(passedOver) +
                 " candidate(s) passed over, last " + lastReason);
        std::stable_sort(accepted.begin(), accepted.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
        std::vector<Offset>& list = result[bi];
        for (const Candidate& c : accepted) list.emplace_back(c.dx, c.dy);
        if (attempt > 0 && !list.empty()) {
            const std::size_t r = static_cast<std::size_t>(attempt) % list.size();
            std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(r), list.end());
        }
    }
    return result;
}

}  // namespace derodedo::Inpainter
