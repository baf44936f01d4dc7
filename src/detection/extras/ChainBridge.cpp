/*
 * Closes the gaps in broken lines of a mask, such as a hair detected as several pieces and dots.
 * The mask is first cut into pieces, each with its ends and the directions in which it leaves
 * them. From both ends of each long piece a chain then steps to the nearest piece ahead, over
 * dots, until it meets another long piece or finds nothing fitting. Only chains with enough
 * evidence are drawn. Measuring is done on the input mask and drawing on the result's copy, so a
 * drawn bridge never changes what later chains see.
 */
#include "detection/extras/ChainBridge.h"

#include "heal/LintRoller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <unordered_set>
#include <utility>

namespace derodedo::ChainBridge {
namespace {

Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double norm(Point a) { return std::sqrt(dot(a, a)); }
double radians(double deg) { return deg * std::numbers::pi / 180.0; }

// One planned link between pieces i and j, with its end points and its thickness w in pixels.
// Links wait in a chain and reach the mask only if the whole chain is kept.
struct Segment {
    int i = 0, j = 0;
    Point from, to;
    int w = 0;
};

// endCheck means that the place ahead fits, but the long piece found there must also point back
// before it is accepted.
enum class Verdict { fail, accept, endCheck };

// Steps (4-connected) from comp[from] to each pixel of the component. The
// neighbours are looked up in the component's sorted pixels, so that the
// memory is the component's and not its box's (a crack network spans the
// frame).
std::vector<int> stepsFrom(const std::vector<int>& comp, const std::vector<std::pair<int, int>>& sorted, int width,
                           std::size_t from) {
    const auto indexOf = [&](int pixel) {
        // The index -1 sorts before any real one, so the search lands on the pixel's own entry if
        // it has one.
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair<int, int>{pixel, -1});
        return it != sorted.end() && it->first == pixel ? it->second : -1;
    };
    std::vector<int> steps(comp.size(), -1);
    // Nothing is taken off the queue; q walks along it while it grows. Pixels are thus visited in
    // order of distance, which makes the first count given to each the shortest.
    std::vector<std::size_t> queue{from};
    steps[from] = 0;
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::size_t k = queue[q];
        const int i = comp[k], x = i % width;
        // Left and right are tested against the row's edges, or the last pixel of one row would
        // count as a neighbour of the first of the next. Above the top row the index is negative,
        // and below the last row the lookup finds nothing.
        const int next[4] = {x > 0 ? i - 1 : -1, x + 1 < width ? i + 1 : -1, i - width, i + width};
        for (int pixel : next) {
            if (pixel < 0) continue;
            const int j = indexOf(pixel);
            if (j < 0 || steps[std::size_t(j)] >= 0) continue;
            steps[std::size_t(j)] = steps[k] + 1;
            queue.push_back(std::size_t(j));
        }
    }
    return steps;
}

// The largest piece whose ends are found by walking it; a larger one (a
// crack network, a cluster) keeps the extremes along its axis: walking a
// network across the frame made the whole bridge two to five times slower.
constexpr std::size_t kWalkedPieceMax = 20000;

std::size_t farthest(const std::vector<int>& steps) {
    return std::size_t(std::max_element(steps.begin(), steps.end()) - steps.begin());
}

}  // namespace

// Mean and main axis of a point set from its 2x2 covariance: large and small are the variances
// along the axis and across it. The points (0,0), (1,0), (2,0) give large 2/3, small 1e-9 and the
// axis (1, 0). The axis has unit length, but its sign means nothing, so callers must orient it
// themselves.
Axes pca(const std::vector<double>& xs, const std::vector<double>& ys) {
    Axes out;
    const std::size_t n = std::min(xs.size(), ys.size());
    if (n == 0) {
        out.axis = {1, 0};
        out.small = 1e-9;
        return out;
    }
    double mx = 0, my = 0;
    for (std::size_t k = 0; k < n; ++k) mx += xs[k], my += ys[k];
    mx /= double(n), my /= double(n);
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double dx = xs[k] - mx, dy = ys[k] - my;
        sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
    }
    sxx /= double(n), syy /= double(n), sxy /= double(n);
    const double m = (sxx + syy) / 2;
    // Rounding can push the difference slightly below zero for an evenly spread set, and the root
    // would then be NaN.
    const double r = std::sqrt(std::max(0.0, (sxx + syy) * (sxx + syy) / 4 - (sxx * syy - sxy * sxy)));
    out.center = {mx, my};
    out.large = m + r;
    // The floor keeps the ratio large / small finite for a perfectly straight line.
    out.small = m - r <= 1e-9 ? 1e-9 : m - r;
    Point axis;
    // With no covariance the general formula can give a zero vector, so the axis is then picked by
    // the greater variance.
    if (std::fabs(sxy) > 1e-9)
        axis = {m + r - syy, sxy};
    else
        axis = syy <= sxx ? Point{1, 0} : Point{0, 1};
    double len = norm(axis);
    if (len <= 1e-9) len = 1e-9;
    out.axis = axis * (1.0 / len);
    return out;
}

std::vector<Piece> pieces(std::span<const std::uint8_t> mask, int width, int height, double minAspect,
                          double minLength) {
    std::vector<Piece> out;
    if (width <= 0 || height <= 0) return out;
    std::vector<double> xs, ys, lx, ly;
    for (const auto& comp : LintRoller::components(mask, width, height)) {
        // Specks under 8 px become no piece, neither a start nor a stepping stone. They still stay
        // in the result's mask, which is copied from the input.
        if (comp.size() < 8) continue;
        xs.clear(), ys.clear();
        for (int i : comp) xs.push_back(double(i % width)), ys.push_back(double(i / width));
        const Axes a = pca(xs, ys);
        Piece p;
        p.area = int(comp.size());
        p.center = a.center;
        // Four standard deviations, somewhat more than the true extent: a straight line of 100 px
        // has variance 833 and gets 115. minLength is compared with this figure.
        p.length = 4 * std::sqrt(a.large);
        const double aspect = std::sqrt(a.large / a.small);
        // Anything too round or too short is a dot: its only end is its centre, it gets no tips or
        // axes, and its width is the side of a square of equal area, 10 for 100 px.
        if (aspect < minAspect || p.length < minLength) {
            p.width = std::sqrt(double(p.area));
            p.ends = {p.center};
            out.push_back(std::move(p));
            continue;
        }
        // Elongated: the ends are the two pixels farthest apart along the
        // piece itself. A bent hair's extreme projections on its axis can lie
        // on its flank, short of the tip where the next piece waits.
        std::vector<double> proj(comp.size());
        std::size_t lo = 0, hi = 0;
        for (std::size_t k = 0; k < comp.size(); ++k) {
            proj[k] = dot(a.axis, Point{xs[k], ys[k]} - a.center);
            if (proj[k] < proj[lo]) lo = k;
            if (proj[k] > proj[hi]) hi = k;
        }
        std::size_t endIdx[2] = {lo, hi};
        std::vector<int> steps[2];
        if (comp.size() <= kWalkedPieceMax) {
            std::vector<std::pair<int, int>> sorted(comp.size());
            for (std::size_t k = 0; k < comp.size(); ++k) sorted[k] = {comp[k], int(k)};
            std::sort(sorted.begin(), sorted.end());
            // Two walks find the ends: the pixel farthest from any start is one end, and the pixel
            // farthest from that is the other. The start is an axis extreme, and the second walk's
            // step counts are kept for the tip directions.
            const std::size_t endA = farthest(stepsFrom(comp, sorted, width, lo));
            std::vector<int> fromA = stepsFrom(comp, sorted, width, endA);
            const std::size_t endB = farthest(fromA);
            std::vector<int> fromB = stepsFrom(comp, sorted, width, endB);
            // The ends are put in order along the axis, so that end 0 belongs to the negative axis
            // and end 1 to the positive one in p.axes. The step lists must be swapped with them.
            const bool aFirst = proj[endA] <= proj[endB];
            endIdx[0] = aFirst ? endA : endB, endIdx[1] = aFirst ? endB : endA;
            steps[0] = std::move(aFirst ? fromA : fromB), steps[1] = std::move(aFirst ? fromB : fromA);
        }
        // Within 30 px of end e: along the piece where it was walked, else
        // along the axis.
        const auto nearEnd = [&](std::size_t e, std::size_t k) {
            return steps[e].empty() ? std::fabs(proj[k] - proj[endIdx[e]]) <= 30 : steps[e][k] <= 30;
        };
        p.long_ = true;
        // Mean thickness: the area spread over the extent along the axis, so 300 px over 60 px is
        // 5 wide.
        p.width = double(p.area) / (proj[hi] - proj[lo] + 1);
        p.ends = {Point{xs[endIdx[0]], ys[endIdx[0]]}, Point{xs[endIdx[1]], ys[endIdx[1]]}};
        for (std::size_t e = 0; e < 2; ++e) {
            // The direction the piece runs in over its last 30 px, outwards.
            lx.clear(), ly.clear();
            Point near{0, 0};
            for (std::size_t k = 0; k < comp.size(); ++k)
                if (nearEnd(e, k)) lx.push_back(xs[k]), ly.push_back(ys[k]), near = near + Point{xs[k], ys[k]};
            Point dir = a.axis;
            // The local direction counts only with at least 6 pixels that are clearly longer than
            // wide. A blob at the tip would give a random axis, so the whole piece's axis serves
            // then.
            if (lx.size() >= 6) {
                const Axes local = pca(lx, ly);
                if (local.large > 2 * local.small) dir = local.axis;
            }
            // Gives the direction its sign. For a walked piece it is taken from the mean of the
            // pixels near the end, since the centre of a strongly bent piece can lie to the side
            // and turn the tip inwards.
            const Point outwards = steps[e].empty() || lx.empty() ? p.ends[e] - p.center
                                                                  : p.ends[e] - near * (1.0 / double(lx.size()));
            if (dot(dir, outwards) < 0) dir = dir * -1.0;
            p.tips.push_back(dir);
        }
        p.axes = {a.axis * -1.0, a.axis};
        out.push_back(std::move(p));
    }
    return out;
}

// Draws a thick line with round ends and returns how many pixels were newly set; those already set
// are not counted. From (10,5) to (14,5) at width 3 it covers x 9 to 15 in rows 4 to 6, 21 px.
int rasterize(Point from, Point to, double width, std::vector<std::uint8_t>& into, int w, int h) {
    const double r = width / 2;
    const int x0 = std::max(0, int(std::floor(std::min(from.x, to.x) - r)));
    const int x1 = std::min(w - 1, int(std::ceil(std::max(from.x, to.x) + r)));
    const int y0 = std::max(0, int(std::floor(std::min(from.y, to.y) - r)));
    const int y1 = std::min(h - 1, int(std::ceil(std::max(from.y, to.y) + r)));
    if (x0 > x1 || y0 > y1) return 0;
    const Point d = to - from;
    // The floor avoids a division by zero when both points coincide; a disc is drawn then.
    const double len2 = std::max(dot(d, d), 1e-9);
    int added = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Place of the nearest point on the line, held to 0..1 so that the distance beyond an
            // end is measured from that end.
            const double t = std::clamp(((y - from.y) * d.y + (x - from.x) * d.x) / len2, 0.0, 1.0);
            const Point q = from + d * t;
            const double dx = x - q.x, dy = y - q.y;
            if (dx * dx + dy * dy > r * r) continue;
            std::uint8_t& m = into[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (!m) {
                m = 1;
                ++added;
            }
        }
    return added;
}

// Distances are in pixels: maxGap limits the step to a long piece and dotGap the step to a dot. A
// negative maxDotHops turns the bridging off and returns the mask as it came.
Result bridge(std::span<const std::uint8_t> mask, int width, int height, double maxGap, double dotGap,
              double maxAngleDeg, int maxDotHops, double minAspect, double minLength) {
    Result result;
    const std::size_t n = width > 0 && height > 0 ? std::size_t(width) * std::size_t(height) : 0;
    // The copy is brought to exactly width * height values: a longer mask is cut and a shorter one
    // filled up with zeros.
    result.mask.assign(mask.begin(), mask.begin() + std::ptrdiff_t(std::min(n, mask.size())));
    result.mask.resize(n, 0);

    const std::vector<Piece> ps = pieces(mask, width, height, minAspect, minLength);
    const bool anyLong = std::any_of(ps.begin(), ps.end(), [](const Piece& p) { return p.long_; });
    // Every chain starts at a long piece and needs a second piece to reach.
    if (!anyLong || ps.size() <= 1) return result;

    const double cosMax = std::cos(radians(maxAngleDeg));
    const double cos25 = std::cos(radians(25));
    const bool trace = std::getenv("DERODEDO_BRIDGE_TRACE") != nullptr;
    const long long count = (long long)ps.size();
    std::unordered_set<long long> bridged;
    // One number per pair, the same in both directions: with 10 pieces, 3 to 7 and 7 to 3 both
    // give 37. The larger index is always below count, so no two pairs share a key.
    auto key = [&](int i, int j) { return count * std::min(i, j) + std::max(i, j); };

    for (int s = 0; s < int(ps.size()); ++s) {
        const Piece& S = ps[std::size_t(s)];
        if (!S.long_) continue;
        for (int e = 0; e < 2; ++e) {
            // A long hair shows its direction well, so its chains may leave it by 12 degrees at
            // most; a shorter piece allows up to 45.
            const double straight = S.length >= 150 ? std::cos(radians(12)) : std::cos(radians(45));
            Point U = S.ends[std::size_t(e)];
            // Stays fixed for the whole chain, while guide starts as the piece's axis and then
            // follows the latest step.
            const Point heading = S.tips[std::size_t(e)];
            Point guide = S.axes[std::size_t(e)];
            int C = s;
            int hops = 0;
            bool closed = false;
            std::vector<Segment> chain;

            if (maxDotHops >= 0) {
                for (;;) {
                    // b. The nearest end that lies ahead.
                    const Piece& Cp = ps[std::size_t(C)];
                    int target = -1;
                    Point targetEnd;
                    double best = 0;
                    for (int k = 0; k < int(ps.size()); ++k) {
                        if (k == C) continue;
                        const Piece& K = ps[std::size_t(k)];
                        for (std::size_t ke = 0; ke < K.ends.size(); ++ke) {
                            const Point E = K.ends[ke];
                            const Point Z = E - U;
                            const double d = norm(Z);
                            const double limit = K.long_ ? maxGap : dotGap;
                            // Ends closer than 3 px are passed over, which also keeps the
                            // divisions by the distance below from meeting zero.
                            if (d < 3 || d > limit) continue;
                            const double nearW = std::max(K.width + Cp.width, 8.0);
                            // The least forward part of the step, a limit on its angle: 25 degrees
                            // for a dot within 40 px, maxAngleDeg for anything else.
                            const double f = K.long_ ? d * cosMax : (d <= 40 ? d * cos25 : d * cosMax);
                            auto test = [&](Point v) {
                                const double forward = dot(Z, v);
                                const double lateral = std::fabs(Z.y * v.x - Z.x * v.y);
                                if (!(forward > 0)) return Verdict::fail;
                                // Over a short gap the angle says little, since one pixel sideways
                                // turns it a lot. The sideways offset is held to the two widths
                                // together instead, at least 8 px, and a long piece needs no end
                                // check here.
                                if (d < 25) return lateral <= nearW ? Verdict::accept : Verdict::fail;
                                if (forward < f) return Verdict::fail;
                                // The allowed offset grows with the gap: 6 px up to a gap of 50,
                                // then 12 px at 100. A dot farther than 40 px gets 8 px at least
                                // and 15 at 100.
                                if (K.long_) return lateral <= std::max(0.12 * d, 6.0) ? Verdict::endCheck : Verdict::fail;
                                return d <= 40 || lateral <= std::max(0.15 * d, 8.0) ? Verdict::accept : Verdict::fail;
                            };
                            Verdict v = test(heading);
                            if (v == Verdict::fail) v = test(guide);
                            if (v == Verdict::fail) continue;
                            if (v == Verdict::endCheck) {
                                // Points from the far end back to the current one. The long piece
                                // must leave its end that way, by its tip or its axis, or a hair
                                // that merely passes by would be joined.
                                const Point b = Z * (-1.0 / d);
                                if (!(dot(b, K.tips[ke]) >= cosMax || dot(b, K.axes[ke]) >= cosMax)) continue;
                            }
                            // Only a strictly nearer end replaces the choice, so the first piece
                            // wins a tie.
                            if (target < 0 || d < best) {
                                target = k;
                                targetEnd = E;
                                best = d;
                            }
                        }
                    }
                    // c.
                    if (target < 0) break;
                    // d.
                    const Piece& T = ps[std::size_t(target)];
                    const Point step = (targetEnd - U) * (1.0 / best);
                    if (!T.long_) {
                        // The limit widens with each dot, from 15 degrees by 7.5 to 45, unless the
                        // start piece's own limit is tighter. After two dots a short start allows
                        // 30 degrees, a long one still 12. It is measured against the fixed
                        // heading, so many small turns cannot add up to a curl.
                        const double limit = std::max(std::cos(radians(std::min(15 + 7.5 * hops, 45.0))), straight);
                        if (dot(heading, step) < limit) break;
                    }
                    // e.
                    if (!bridged.count(key(C, target))) {
                        // The mean of both widths, never under 3 px: 4 and 7 give 5.5, rounded to
                        // 6.
                        const int thick = std::max(int(std::round((T.width + Cp.width) / 2)), 3);
                        chain.push_back(Segment{C, target, U, targetEnd, thick});
                    }
                    // f.
                    if (T.long_) {
                        closed = true;
                        break;
                    }
                    hops += 1;
                    U = targetEnd;
                    C = target;
                    guide = step;
                    // Tested after the dot is counted, so a chain takes up to maxDotHops + 1 dots
                    // before it stops.
                    if (hops > maxDotHops) break;
                }
            }

            // g.
            const bool keep = maxDotHops >= 0 && (closed || hops >= 2);
            if (trace) {
                std::string line = std::string("BRIDGE ") + (keep ? "KEEP" : "DROP") + " from piece " +
                                   std::to_string(s) + " area " + std::to_string(S.area) + " end " +
                                   std::to_string(e) + " hops " + std::to_string(hops) + " closed " +
                                   (closed ? "true" : "false") + ":";
                for (std::size_t k = 0; k < chain.size(); ++k) {
                    char buf[128];
                    std::snprintf(buf, sizeof buf, "(%.0f,%.0f)->(%.0f,%.0f)", chain[k].from.x, chain[k].from.y,
                                  chain[k].to.x, chain[k].to.y);
                    line += " " + std::string(buf);
                }
                if (chain.empty()) line += " ";
                std::fprintf(stderr, "%s\n", line.c_str());
            }
            if (!keep) continue;
            for (const Segment& seg : chain) {
                const long long k = key(seg.i, seg.j);
                // Checked again here because pairs are entered only when drawn, and one chain may
                // hold the same pair twice.
                if (bridged.count(k)) continue;
                bridged.insert(k);
                result.added += rasterize(seg.from, seg.to, double(seg.w), result.mask, width, height);
                // Counts pairs joined, even where the line fell wholly on pixels already set and
                // added none.
                result.bridges += 1;
            }
        }
    }
    return result;
}

}  // namespace derodedo::ChainBridge
