// The rebate edge model: when the film around a stroke is a frame border of
// one or two straight edges between flat rebate and the picture, the stroke is
// rebuilt from the measured ramp across the edge plus real grain taken at the
// same distance from the edge elsewhere in the crop.

#include "repair/live/LiveHeal.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/MaskOps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

namespace derodedo::LiveHeal {
namespace {

constexpr std::uint64_t kLcgMul = 6364136223846793005ULL;
constexpr std::uint64_t kLcgAdd = 1442695040888963407ULL;

// Knuth's MMIX generator; a draw is (state >> 33) mod count after a step.
struct Mmix {
    std::uint64_t state;
    std::size_t draw(std::size_t count) {
        state = state * kLcgMul + kLcgAdd;
        return static_cast<std::size_t>((state >> 33) % count);
    }
};

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The upper middle of a sorted copy; none for an empty list.
template <typename T>
std::optional<T> median(std::vector<T> v) {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Pt {
    double x, y;
};

EdgeLine fitLine(const std::vector<Pt>& pts) {
    double mx = 0, my = 0;
    for (const Pt& p : pts) {
        mx += p.x;
        my += p.y;
    }
    mx /= static_cast<double>(pts.size());
    my /= static_cast<double>(pts.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (const Pt& p : pts) {
        sxx += (p.x - mx) * (p.x - mx);
        syy += (p.y - my) * (p.y - my);
        sxy += (p.x - mx) * (p.y - my);
    }
    const double theta = std::atan2(2 * sxy, sxx - syy) / 2;
    EdgeLine l;
    l.nx = -std::sin(theta);
    l.ny = std::cos(theta);
    l.c = l.nx * mx + l.ny * my;
    return l;
}

inline double distTo(const EdgeLine& l, double x, double y) { return l.nx * x + l.ny * y - l.c; }

// The combined distance under a corner mode and the line that gives it.
inline std::pair<double, int> distK(const std::vector<EdgeLine>& lines, double x, double y, int mode) {
    const double d0 = distTo(lines[0], x, y);
    if (lines.size() < 2) return {d0, 0};
    const double d1 = distTo(lines[1], x, y);
    if (mode == 0) return d1 < d0 ? std::make_pair(d1, 1) : std::make_pair(d0, 0);
    return d1 > d0 ? std::make_pair(d1, 1) : std::make_pair(d0, 0);
}

inline long long roundAway(double v) { return static_cast<long long>(std::round(v)); }

}  // namespace

std::optional<RebateModel> rebateModel(const Bytes& pic, const Words* pic16, const Mask& hole, const Mask& stroke,
                                       float side, float bar, int cw, int ch, std::optional<FullScan> full,
                                       const std::optional<std::vector<EdgeLine>>& fixedLines) {
    if (cw < 4 || ch < 4) return std::nullopt;
    const std::size_t len = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    if (pic.size() < len * 4 || hole.size() < len || stroke.size() < len || (pic16 && pic16->size() < len * 4) ||
        !std::isfinite(side) || !std::isfinite(bar)) {
        dlog("rebatemodel: REFUSED—buffers do not fit a " + std::to_string(cw) + "x" + std::to_string(ch) + " crop");
        return std::nullopt;
    }
    auto colOf = [cw](std::size_t i) { return static_cast<int>(i % static_cast<std::size_t>(cw)); };
    auto rowOf = [cw](std::size_t i) { return static_cast<int>(i / static_cast<std::size_t>(cw)); };
    auto at = [cw](long long x, long long y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(cw) + static_cast<std::size_t>(x); };
    auto inCrop = [cw, ch](long long x, long long y) { return x >= 0 && y >= 0 && x < cw && y < ch; };

    // ---- 1. Luminance and its median background.
    std::vector<float> lum(len);
    for (std::size_t i = 0; i < len; ++i)
        lum[i] = (static_cast<float>(pic[i * 4]) + pic[i * 4 + 1] + pic[i * 4 + 2]) / 3.0f;
    const std::vector<float> smooth = LintRoller::medianBackground(lum, cw, ch, 3);

    // ---- 2. The ring: film round the stroke, off everything that changes.
    Mask holeOrStroke(len, 0);
    for (std::size_t i = 0; i < len; ++i) holeOrStroke[i] = hole[i] || stroke[i];
    const Mask near = Inpainter::dilate(holeOrStroke, cw, ch, 4);
    const Mask far = Inpainter::dilate(stroke, cw, ch, 80);
    Mask ring(len, 0);
    std::vector<float> picture;
    for (std::size_t i = 0; i < len; ++i) {
        ring[i] = far[i] && !near[i];
        if (ring[i] && std::fabs(smooth[i] - side) > bar) picture.push_back(smooth[i]);
    }
    if (picture.size() < 200) return std::nullopt;

    // ---- 3. The side must be flat: rebate carries no grain.
    {
        double sum = 0, sq = 0;
        long long n = 0;
        for (int y = 2; y <= ch - 3; ++y)
            for (int x = 2; x <= cw - 3; ++x) {
                const std::size_t i = at(x, y);
                if (!ring[i] || std::fabs(smooth[i] - side) > bar) continue;
                float block = 0.0f;
                for (int yy = y - 2; yy <= y + 2; ++yy)
                    for (int xx = x - 2; xx <= x + 2; ++xx) block += lum[at(xx, yy)];
                const double hp = lum[i] - block / 25.0f;
                sum += hp;
                sq += hp * hp;
                ++n;
            }
        if (n < 200) return std::nullopt;
        const double mean = sum / static_cast<double>(n);
        const double sd = std::sqrt(std::max(0.0, sq / static_cast<double>(n) - mean * mean));
        if (!(sd <= 1.5)) {
            dlog("rebatemodel: the dark side has grain (high-pass sd " + fmt("%.2f", sd) +
                 "), so it is picture, not rebate—older rule kept");
            return std::nullopt;
        }
    }

    // ---- 4. Picture level and orientation.
    const float pm = *median(picture);
    const float s = side < pm ? 1.0f : -1.0f;
    const float mid = (side + pm) / 2;

    // ---- 5. Edge points where the smoothed level crosses the mid level.
    std::vector<Pt> points;
    for (int y = 1; y <= ch - 2; ++y)
        for (int x = 1; x <= cw - 2; ++x) {
            const std::size_t p = at(x, y);
            if (!ring[p] || !(s * (smooth[p] - mid) >= 0)) continue;
            const int qx[4] = {x + 1, x - 1, x, x}, qy[4] = {y, y, y + 1, y - 1};
            for (int k = 0; k < 4; ++k) {
                const std::size_t q = at(qx[k], qy[k]);
                if (!ring[q] || !(s * (smooth[q] - mid) < 0)) continue;
                const double t = (static_cast<double>(smooth[p]) - mid) / (static_cast<double>(smooth[p]) - smooth[q]);
                points.push_back({x + t * (qx[k] - x), y + t * (qy[k] - y)});
            }
        }
    if (!fixedLines && points.size() < 40) return std::nullopt;

    // ---- 6. Lines.
    std::vector<EdgeLine> lines;
    if (fixedLines) {
        lines = *fixedLines;
        for (const EdgeLine& l : lines)
            if (!std::isfinite(l.nx) || !std::isfinite(l.ny) || !std::isfinite(l.c)) {
                dlog("rebatemodel: REFUSED—a given edge line is not a number");
                return std::nullopt;
            }
    } else {
        Mmix rng{0x2545F4914F6CDD1DULL};
        while (lines.size() < 2) {
            if (points.size() < 30) break;
            std::vector<std::size_t> best;
            std::vector<std::size_t> trial;
            for (int k = 0; k < 400; ++k) {
                const std::size_t i1 = rng.draw(points.size());
                const std::size_t i2 = rng.draw(points.size());
                const Pt& p = points[i1];
                const double dx = points[i2].x - p.x, dy = points[i2].y - p.y;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (d <= 8) continue;
                const double nx = -dy / d, ny = dx / d;
                trial.clear();
                for (std::size_t j = 0; j < points.size(); ++j)
                    if (std::fabs(nx * (points[j].x - p.x) + ny * (points[j].y - p.y)) <= 1.5) trial.push_back(j);
                if (trial.size() > best.size()) best = trial;
            }
            if (best.size() < 30) break;
            std::vector<Pt> inliers;
            inliers.reserve(best.size());
            for (std::size_t j : best) inliers.push_back(points[j]);
            EdgeLine line = fitLine(inliers);
            double lo = 1e300, hi = -1e300;
            for (const Pt& p : inliers) {
                const double proj = line.ny * p.x - line.nx * p.y;
                lo = std::min(lo, proj);
                hi = std::max(hi, proj);
            }
            if (hi - lo < 20) break;
            int votes = 0;
            for (std::size_t j = 0; j < inliers.size() && j < 200; ++j) {
                const long long ax = roundAway(inliers[j].x + 4 * line.nx), ay = roundAway(inliers[j].y + 4 * line.ny);
                const long long bx = roundAway(inliers[j].x - 4 * line.nx), by = roundAway(inliers[j].y - 4 * line.ny);
                if (!inCrop(ax, ay) || !inCrop(bx, by)) continue;
                votes += s * (smooth[at(ax, ay)] - smooth[at(bx, by)]) > 0 ? 1 : -1;
            }
            if (votes < 0) line = {-line.nx, -line.ny, -line.c};
            lines.push_back(line);
            std::vector<Pt> rest;
            for (const Pt& p : points)
                if (!(std::fabs(distTo(line, p.x, p.y)) <= 3)) rest.push_back(p);
            points.swap(rest);
        }
    }
    // ---- 7.
    if (lines.empty()) return std::nullopt;
    if (lines.size() > 2) lines.resize(2);

    // ---- 8. Corner mode and agreement.
    int mode = 0;
    double agreement = -1;
    for (int m = 0; m < (lines.size() == 2 ? 2 : 1); ++m) {
        long long total = 0, agree = 0;
        for (std::size_t i = 0; i < len; ++i) {
            if (!ring[i]) continue;
            const double d = distK(lines, colOf(i), rowOf(i), m).first;
            if (!(std::fabs(d) > 3)) continue;
            ++total;
            if ((d > 0) == (s * (smooth[i] - mid) > 0)) ++agree;
        }
        const double a = total > 0 ? static_cast<double>(agree) / static_cast<double>(total) : 0.0;
        if (a > agreement) {
            agreement = a;
            mode = m;
        }
    }
    if (agreement < 0.97) {
        dlog("rebatemodel: " + std::to_string(lines.size()) + " edge line(s) explain only " +
             std::to_string(static_cast<long long>(100 * agreement)) + "% of the film around the stroke—older rule kept");
        return std::nullopt;
    }

    // ---- 9. The lines must lead to the scan's edge over rebate.
    if (full) {
        double mx = 0, my = 0;
        long long n = 0;
        for (std::size_t i = 0; i < len; ++i)
            if (stroke[i]) {
                mx += colOf(i);
                my += rowOf(i);
                ++n;
            }
        if (n == 0) return std::nullopt;
        mx /= static_cast<double>(n);
        my /= static_cast<double>(n);
        auto skip = [&](int col, int row) {
            const long long cx = col - full->x0, cy = row - full->y0;
            return inCrop(cx, cy) && near[at(cx, cy)];
        };
        for (const EdgeLine& l : lines) {
            const double e = distTo(l, mx, my);
            const double fx = mx - l.nx * e, fy = my - l.ny * e;
            int reached = 0;
            std::string firstWhy;
            for (double off : {-60.0, -30.0, 0.0, 30.0, 60.0}) {
                const RayAnswer a = rayToBorderIsSide(*full->rgba, full->w, full->h, fx + off * l.ny + full->x0,
                                                      fy - off * l.nx + full->y0, -l.nx, -l.ny, side, bar, skip);
                if (a.ok)
                    ++reached;
                else if (firstWhy.empty())
                    firstWhy = a.why;
            }
            if (reached < 3) {
                dlog("rebatemodel: not the frame's border (" + std::to_string(reached) + " of 5 walks reach it; " +
                     firstWhy + ")—older rule kept");
                return std::nullopt;
            }
        }
    }

    // ---- Ramp synthesis.
    const int L = static_cast<int>(lines.size());
    const double scale = pic16 ? 257.0 : 1.0;
    auto value = [&](std::size_t i, int c) {
        return pic16 ? static_cast<double>((*pic16)[i * 4 + static_cast<std::size_t>(c)])
                     : static_cast<double>(pic[i * 4 + static_cast<std::size_t>(c)]);
    };
    // 1. Distances.
    std::vector<double> dist(len), perLine(len * static_cast<std::size_t>(L));
    std::vector<int> lineOf(len);
    for (std::size_t i = 0; i < len; ++i) {
        for (int k = 0; k < L; ++k) perLine[i * static_cast<std::size_t>(L) + static_cast<std::size_t>(k)] =
            distTo(lines[static_cast<std::size_t>(k)], colOf(i), rowOf(i));
        const auto [d, k] = distK(lines, colOf(i), rowOf(i), mode);
        dist[i] = d;
        lineOf[i] = k;
    }
    // 2. Samples.
    std::array<std::vector<double>, 3> rebateSamples;
    std::vector<std::array<std::vector<double>, 3>> bins(static_cast<std::size_t>(128 * L));
    for (std::size_t i = 0; i < len; ++i) {
        if (!ring[i]) continue;
        const double d = dist[i];
        const int k = lineOf[i];
        if (L == 2 && d >= -16) {
            const double other = perLine[i * 2 + static_cast<std::size_t>(1 - k)];
            if (mode == 0 ? other < 16 : other > -16) continue;
        }
        if (d >= 16) continue;
        for (int c = 0; c < 3; ++c) {
            if (d < -16)
                rebateSamples[static_cast<std::size_t>(c)].push_back(value(i, c));
            else
                bins[static_cast<std::size_t>(128 * k + static_cast<int>(std::floor((d + 16) * 4)))][static_cast<std::size_t>(c)]
                    .push_back(value(i, c));
        }
    }
    // 3. Rebate level.
    std::array<double, 3> Lr{};
    for (int c = 0; c < 3; ++c) {
        auto m = median(rebateSamples[static_cast<std::size_t>(c)]);
        if (!m) return std::nullopt;
        Lr[static_cast<std::size_t>(c)] = *m;
    }
    // 4. Bin levels.
    std::vector<std::array<double, 3>> profile(bins.size());
    std::vector<std::uint8_t> filled(bins.size(), 0);
    int filledCount = 0;
    for (std::size_t b = 0; b < bins.size(); ++b) {
        if (bins[b][0].size() < 3) continue;
        for (int c = 0; c < 3; ++c) profile[b][static_cast<std::size_t>(c)] = *median(bins[b][static_cast<std::size_t>(c)]);
        filled[b] = 1;
        ++filledCount;
    }
    if (filledCount < 64 * L) return std::nullopt;
    // 5. Profile: empty bins interpolated within their line.
    for (int k = 0; k < L; ++k)
        for (int b = 0; b < 128; ++b) {
            const std::size_t at_ = static_cast<std::size_t>(128 * k + b);
            if (filled[at_]) continue;
            int left = -1, right = -1;
            for (int j = b - 1; j >= 0; --j)
                if (filled[static_cast<std::size_t>(128 * k + j)]) {
                    left = j;
                    break;
                }
            for (int j = b + 1; j < 128; ++j)
                if (filled[static_cast<std::size_t>(128 * k + j)]) {
                    right = j;
                    break;
                }
            for (std::size_t c = 0; c < 3; ++c) {
                if (left >= 0 && right >= 0) {
                    const double lv = profile[static_cast<std::size_t>(128 * k + left)][c];
                    const double rv = profile[static_cast<std::size_t>(128 * k + right)][c];
                    profile[at_][c] = lv + static_cast<double>(b - left) / (right - left) * (rv - lv);
                } else if (left >= 0) {
                    profile[at_][c] = profile[static_cast<std::size_t>(128 * k + left)][c];
                } else if (right >= 0) {
                    profile[at_][c] = profile[static_cast<std::size_t>(128 * k + right)][c];
                } else {
                    profile[at_][c] = Lr[c];
                }
            }
        }
    // 6, 7. Picture levels and the predicted level of every pixel.
    std::vector<double> level(len * 3);
    for (std::size_t i = 0; i < len; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            double F[2] = {0, 0}, P[2] = {0, 0};
            for (int k = 0; k < L; ++k) {
                const double dk = perLine[i * static_cast<std::size_t>(L) + static_cast<std::size_t>(k)];
                const double Pk = profile[static_cast<std::size_t>(128 * k + 127)][c];
                P[k] = Pk;
                if (dk < -16) {
                    F[k] = 0;
                } else if (dk >= 16 || std::fabs(Pk - Lr[c]) <= 1e-6) {
                    F[k] = 1;
                } else {
                    const int b = std::min(static_cast<int>(std::floor((dk + 16) * 4)), 127);
                    F[k] = std::clamp((profile[static_cast<std::size_t>(128 * k + b)][c] - Lr[c]) / (Pk - Lr[c]), 0.0, 1.0);
                }
            }
            double v;
            if (L == 1) {
                v = Lr[c] + F[0] * (P[0] - Lr[c]);
            } else {
                const double f = mode == 0 ? F[0] * F[1] : 1 - (1 - F[0]) * (1 - F[1]);
                const double w0 = 1 / (std::max(perLine[i * 2], 0.0) + 1), w1 = 1 / (std::max(perLine[i * 2 + 1], 0.0) + 1);
                const double mix = (w0 * P[0] + w1 * P[1]) / (w0 + w1);
                v = Lr[c] + f * (mix - Lr[c]);
            }
            level[i * 3 + c] = v;
        }
    // 8. Ramp check.
    std::vector<double> misses;
    for (std::size_t i = 0; i < len; ++i)
        if (ring[i] && std::fabs(dist[i]) < 16)
            misses.push_back(std::fabs((level[i * 3] + level[i * 3 + 1] + level[i * 3 + 2]) / 3 / scale - smooth[i]));
    const double miss = median(misses).value_or(99.0);
    if (!(miss <= 6)) {
        dlog("rebatemodel: ramp misses the film by " + fmt("%.1f", miss) + " levels—older rule kept");
        return std::nullopt;
    }
    // 9. Marks.
    RebateModel model;
    model.synth.assign(len, 0);
    model.keep.assign(len, 0);
    std::vector<std::size_t> rebuild;
    for (std::size_t i = 0; i < len; ++i) {
        if (!stroke[i]) continue;
        if (dist[i] > 12 && !hole[i]) {
            model.keep[i] = 1;
        } else {
            model.synth[i] = 1;
            rebuild.push_back(i);
        }
    }
    if (rebuild.empty()) return std::nullopt;
    // 10. Donor offsets: along the edge first, then a grid by distance.
    const Mask forbidden = Inpainter::dilate(holeOrStroke, cw, ch, 6);
    std::vector<std::pair<int, int>> offsets;
    for (const EdgeLine& l : lines)
        for (int t = 10; t <= 200; t += 2) {
            offsets.emplace_back(static_cast<int>(roundAway(l.ny * t)), static_cast<int>(roundAway(-l.nx * t)));
            offsets.emplace_back(static_cast<int>(roundAway(-l.ny * t)), static_cast<int>(roundAway(l.nx * t)));
        }
    {
        std::vector<std::pair<int, int>> grid;
        for (int dy = -150; dy <= 150; dy += 3)
            for (int dx = -150; dx <= 150; dx += 3)
                if (dx * dx + dy * dy >= 100) grid.emplace_back(dx, dy);
        std::stable_sort(grid.begin(), grid.end(), [](const auto& a, const auto& b) {
            return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
        });
        offsets.insert(offsets.end(), grid.begin(), grid.end());
    }
    // 11. The donor test.
    auto donorOK = [&](std::size_t p, const std::pair<int, int>& off, double tol) {
        const long long qx = colOf(p) + off.first, qy = rowOf(p) + off.second;
        if (!inCrop(qx, qy)) return false;
        const std::size_t q = at(qx, qy);
        if (forbidden[q]) return false;
        const double dp = dist[p], dq = dist[q];
        if (dp < -6) return dq <= -6;
        if (dp > 16) return dq > 14;
        return std::fabs(dq - dp) <= tol && lineOf[q] == lineOf[p];
    };
    // 12. Block passes.
    std::vector<long long> donor(len, -1);
    std::vector<std::size_t> pending = rebuild;
    const std::pair<int, double> passes[4] = {{16, 1.0}, {16, 2.5}, {8, 2.5}, {4, 4.0}};
    for (const auto& [size, tol] : passes) {
        if (pending.empty()) break;
        std::vector<std::pair<long long, std::vector<std::size_t>>> blocks;
        std::map<long long, std::size_t> blockOf;
        for (std::size_t p : pending) {
            const long long key = static_cast<long long>(rowOf(p) / size) * 1000003LL + colOf(p) / size;
            auto it = blockOf.find(key);
            if (it == blockOf.end()) {
                blockOf.emplace(key, blocks.size());
                blocks.push_back({key, {p}});
            } else {
                blocks[it->second].second.push_back(p);
            }
        }
        std::vector<std::size_t> next;
        for (const auto& [key, members] : blocks) {
            bool found = false;
            for (const auto& off : offsets) {
                bool all = true;
                for (std::size_t p : members)
                    if (!donorOK(p, off, tol)) {
                        all = false;
                        break;
                    }
                if (!all) continue;
                for (std::size_t p : members)
                    donor[p] = static_cast<long long>(at(colOf(p) + off.first, rowOf(p) + off.second));
                found = true;
                break;
            }
            if (!found) next.insert(next.end(), members.begin(), members.end());
        }
        pending.swap(next);
    }
    // 13. Fallback donors drawn from ring pixels of the same distance bucket.
    if (!pending.empty()) {
        auto keyOf = [&](std::size_t i) {
            const double d = dist[i];
            const long long bucket = d < -6 ? -1000 : d > 16 ? 1000 : roundAway(d * 2);
            return static_cast<long long>(lineOf[i]) * 10000 + bucket;
        };
        std::map<long long, std::vector<std::size_t>> candidates;
        for (std::size_t i = 0; i < len; ++i)
            if (ring[i] && !forbidden[i]) candidates[keyOf(i)].push_back(i);
        Mmix rng{0x9E3779B97F4A7C15ULL};
        for (std::size_t p : pending) {
            auto it = candidates.find(keyOf(p));
            if (it == candidates.end() || it->second.empty()) continue;
            donor[p] = static_cast<long long>(it->second[rng.draw(it->second.size())]);
        }
    }
    // 14. Correction field from the residuals of the film on each side.
    std::vector<double> corr(len * 3, 0.0);
    {
        const std::size_t W1 = static_cast<std::size_t>(cw) + 1;
        std::vector<double> satN(W1 * (static_cast<std::size_t>(ch) + 1));
        std::array<std::vector<double>, 3> satR;
        for (float sgn : {1.0f, -1.0f}) {
            std::fill(satN.begin(), satN.end(), 0.0);
            for (auto& t : satR) t.assign(satN.size(), 0.0);
            std::vector<std::uint8_t> sample(len, 0);
            for (std::size_t i = 0; i < len; ++i) sample[i] = ring[i] && sgn * dist[i] > 1;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const std::size_t i = at(x, y);
                    const std::size_t o = (static_cast<std::size_t>(y) + 1) * W1 + static_cast<std::size_t>(x) + 1;
                    const double n = sample[i] ? 1.0 : 0.0;
                    satN[o] = n + satN[o - 1] + satN[o - W1] - satN[o - W1 - 1];
                    for (std::size_t c = 0; c < 3; ++c) {
                        const double r = sample[i] ? value(i, static_cast<int>(c)) - level[i * 3 + c] : 0.0;
                        satR[c][o] = r + satR[c][o - 1] + satR[c][o - W1] - satR[c][o - W1 - 1];
                    }
                }
            auto boxSum = [&](const std::vector<double>& t, int xa, int ya, int xb, int yb) {
                const std::size_t A = static_cast<std::size_t>(ya) * W1 + static_cast<std::size_t>(xa);
                const std::size_t B = static_cast<std::size_t>(ya) * W1 + static_cast<std::size_t>(xb) + 1;
                const std::size_t C = (static_cast<std::size_t>(yb) + 1) * W1 + static_cast<std::size_t>(xa);
                const std::size_t D = (static_cast<std::size_t>(yb) + 1) * W1 + static_cast<std::size_t>(xb) + 1;
                return t[D] - t[B] - t[C] + t[A];
            };
            for (std::size_t i = 0; i < len; ++i) {
                if (!(stroke[i] || sample[i]) || !(sgn * dist[i] >= 0)) continue;
                const int x = colOf(i), y = rowOf(i);
                for (int r : {8, 16, 32, 64, 96}) {
                    const int xa = std::max(x - r, 0), xb = std::min(x + r, cw - 1);
                    const int ya = std::max(y - r, 0), yb = std::min(y + r, ch - 1);
                    const double n = boxSum(satN, xa, ya, xb, yb);
                    if (n < 30) continue;
                    for (std::size_t c = 0; c < 3; ++c) corr[i * 3 + c] = boxSum(satR[c], xa, ya, xb, yb) / n;
                    break;
                }
            }
        }
    }
    // 15. The modelled luminance.
    model.fit.resize(len);
    for (std::size_t i = 0; i < len; ++i) {
        double sum = 0;
        for (std::size_t c = 0; c < 3; ++c) sum += level[i * 3 + c] + corr[i * 3 + c];
        model.fit[i] = static_cast<float>(sum / 3 / scale);
    }
    // 16. Write the rebuilt pixels.
    model.out8 = pic;
    if (pic16) model.out16 = *pic16;
    int realGrain = 0, rampOnly = 0;
    for (std::size_t p : rebuild) {
        const long long q = donor[p];
        for (std::size_t c = 0; c < 3; ++c) {
            double v = level[p * 3 + c] + corr[p * 3 + c];
            if (q >= 0) {
                const std::size_t qq = static_cast<std::size_t>(q);
                v += value(qq, static_cast<int>(c)) - level[qq * 3 + c] - corr[qq * 3 + c];
            }
            const double r = std::round(v);
            if (pic16) {
                const auto v16 = static_cast<std::uint16_t>(std::clamp(r, 0.0, 65535.0));
                (*model.out16)[p * 4 + c] = v16;
                model.out8[p * 4 + c] = static_cast<std::uint8_t>(v16 >> 8);
            } else {
                model.out8[p * 4 + c] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
            }
        }
        if (q >= 0)
            ++realGrain;
        else
            ++rampOnly;
    }
    // ---- 11. Summary.
    std::string summary = std::to_string(L) + " edge line(s) [";
    for (int k = 0; k < L; ++k) {
        const EdgeLine& l = lines[static_cast<std::size_t>(k)];
        if (k > 0) summary += ", ";
        summary += std::to_string(roundAway(std::atan2(l.ny, l.nx) * 180.0 / std::numbers::pi)) + "° at " +
                   std::to_string(roundAway(l.c));
    }
    summary += "]";
    if (L == 2) summary += mode == 1 ? ", concave corner" : ", convex corner";
    summary += ", " + std::to_string(static_cast<long long>(1000 * agreement) / 10) +
               "% of the film around the stroke agrees, ramp within " + fmt("%.1f", miss) + " levels; ";
    long long kept = 0;
    for (std::uint8_t k : model.keep) kept += k;
    summary += std::to_string(rebuild.size()) + " px rebuilt (" + std::to_string(realGrain) + " with real grain, " +
               std::to_string(rampOnly) + " ramp only), " + std::to_string(kept) + " left as picture";
    model.summary = std::move(summary);
    model.dist = std::move(dist);
    model.lines = std::move(lines);
    return model;
}

}  // namespace derodedo::LiveHeal
