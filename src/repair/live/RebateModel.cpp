// The rebate edge model: when the film around a stroke is a frame border of
// one or two straight edges between flat rebate and the picture, the stroke is
// rebuilt from the measured ramp across the edge plus real grain taken at the
// same distance from the edge elsewhere in the crop.

#include "repair/live/LiveHeal.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/MaskOps.h"

#include <algorithm>
#include <array>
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
    // The multiplication wraps modulo 2^64, which is the generator's modulus. The high bits are
    // used because the low bits of such a generator repeat with short periods. The count must not
    // be zero.
    std::size_t draw(std::size_t count) {
        state = state * kLcgMul + kLcgAdd;
        return static_cast<std::size_t>((state >> 33) % count);
    }
};

// The format must hold exactly one floating-point conversion; text beyond 63 characters is cut.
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

// Fits by least squares on the perpendicular distance, so steep and vertical edges work as well as
// flat ones. The list must not be empty. Points along y = 5 give theta = 0, the normal (0, 1) and
// c = 5. The sign of the normal is arbitrary at this stage.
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
    // Half the angle of the doubled covariance term is the direction in which the points spread
    // most; the normal is that direction turned by 90°.
    const double theta = std::atan2(2 * sxy, sxx - syy) / 2;
    EdgeLine l;
    l.nx = -std::sin(theta);
    l.ny = std::cos(theta);
    l.c = l.nx * mx + l.ny * my;
    return l;
}

// Signed: positive on the side the normal points to, which is the picture once the line is
// oriented. It is in pixels only while the normal has unit length.
inline double distTo(const EdgeLine& l, double x, double y) { return l.nx * x + l.ny * y - l.c; }

// The combined distance under a corner mode and the line that gives it.
inline std::pair<double, int> distK(const std::vector<EdgeLine>& lines, double x, double y, int mode) {
    const double d0 = distTo(lines[0], x, y);
    // With a single line the mode plays no part.
    if (lines.size() < 2) return {d0, 0};
    const double d1 = distTo(lines[1], x, y);
    // Mode 0 takes the smaller distance, so a point is picture only if it is inside both lines;
    // mode 1 takes the larger, so one line is enough. With distances 5 and −3, mode 0 answers −3
    // (rebate) and mode 1 answers 5 (picture). A tie goes to the first line.
    if (mode == 0) return d1 < d0 ? std::make_pair(d1, 1) : std::make_pair(d0, 0);
    return d1 > d0 ? std::make_pair(d1, 1) : std::make_pair(d0, 0);
}

// Halves go away from zero: 2.5 becomes 3 and −2.5 becomes −3.
inline long long roundAway(double v) { return static_cast<long long>(std::round(v)); }

// The crop's raster: index = row·cw + column.
struct Grid {
    int cw, ch;
    std::size_t len;
    int colOf(std::size_t i) const { return static_cast<int>(i % static_cast<std::size_t>(cw)); }
    int rowOf(std::size_t i) const { return static_cast<int>(i / static_cast<std::size_t>(cw)); }
    // Does no range check; coordinates that may leave the crop have to pass inCrop first.
    std::size_t at(long long x, long long y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(cw) + static_cast<std::size_t>(x);
    }
    bool inCrop(long long x, long long y) const { return x >= 0 && y >= 0 && x < cw && y < ch; }
};

// The film round the stroke and the edge lines found in it.
struct EdgeSearch {
    // The inputs are held by reference, so the caller's buffers must outlive the search.
    const Bytes& pic;
    const Words* pic16;
    const Mask& hole;
    const Mask& stroke;
    // The rebate's level and the tolerance around it, on the 8-bit luminance scale even when
    // 16-bit data is present.
    float side, bar;
    Grid g;

    std::vector<float> lum, smooth;  // luminance and its median background
    // near is the hole and stroke with a small margin; ring is the film around them, on which all
    // measurements are made.
    Mask holeOrStroke, near, ring;
    std::vector<float> picture;      // smoothed ring levels off the side level
    // s is +1 when the picture is brighter than the rebate and −1 when it is darker, so s · (level
    // − mid) > 0 means picture in both cases.
    float s = 0, mid = 0;            // orientation sign and mid level
    std::vector<Pt> points;          // where the smoothed level crosses mid
    std::vector<EdgeLine> lines;
    int mode = 0;
    // Starts below any real share, so the first corner mode tried is taken even at 0.
    double agreement = -1;

    EdgeSearch(const Bytes& pic, const Words* pic16, const Mask& hole, const Mask& stroke, float side, float bar, Grid g)
        : pic(pic), pic16(pic16), hole(hole), stroke(stroke), side(side), bar(bar), g(g) {}

    // A colour level on the scale the model measures and writes.
    double value(std::size_t i, int c) const {
        return pic16 ? static_cast<double>((*pic16)[i * 4 + static_cast<std::size_t>(c)])
                     : static_cast<double>(pic[i * 4 + static_cast<std::size_t>(c)]);
    }
};

// ---- The edge lines --------------------------------------------------------------------------

void measureLuminance(EdgeSearch& e) {
    const std::size_t len = e.g.len;
    e.lum.resize(len);
    // Luminance is the plain mean of the 8-bit channels, also for 16-bit scans, because side and
    // bar are given on that scale.
    for (std::size_t i = 0; i < len; ++i)
        e.lum[i] = (static_cast<float>(e.pic[i * 4]) + e.pic[i * 4 + 1] + e.pic[i * 4 + 2]) / 3.0f;
    e.smooth = LintRoller::medianBackground(e.lum, e.g.cw, e.g.ch, 3);
}

// The ring: film round the stroke, off everything that changes. False when
// too little of it is picture.
bool ringAroundStroke(EdgeSearch& e) {
    const std::size_t len = e.g.len;
    e.holeOrStroke.assign(len, 0);
    for (std::size_t i = 0; i < len; ++i) e.holeOrStroke[i] = e.hole[i] || e.stroke[i];
    // The margin of 4 px keeps the defect's soft rim out of the measurements.
    e.near = Inpainter::dilate(e.holeOrStroke, e.g.cw, e.g.ch, 4);
    const Mask far = Inpainter::dilate(e.stroke, e.g.cw, e.g.ch, 80);
    e.ring.assign(len, 0);
    for (std::size_t i = 0; i < len; ++i) {
        e.ring[i] = far[i] && !e.near[i];
        // Ring levels farther than bar from the side level count as picture. Their median later
        // becomes the picture level, which is why at least 200 are demanded.
        if (e.ring[i] && std::fabs(e.smooth[i] - e.side) > e.bar) e.picture.push_back(e.smooth[i]);
    }
    return e.picture.size() >= 200;
}

// The side must be flat: rebate carries no grain.
bool sideIsFlat(const EdgeSearch& e) {
    const int cw = e.g.cw, ch = e.g.ch;
    double sum = 0, sq = 0;
    long long n = 0;
    // The margin of 2 px keeps the 5×5 block inside the crop.
    for (int y = 2; y <= ch - 3; ++y)
        for (int x = 2; x <= cw - 3; ++x) {
            const std::size_t i = e.g.at(x, y);
            if (!e.ring[i] || std::fabs(e.smooth[i] - e.side) > e.bar) continue;
            float block = 0.0f;
            for (int yy = y - 2; yy <= y + 2; ++yy)
                for (int xx = x - 2; xx <= x + 2; ++xx) block += e.lum[e.g.at(xx, yy)];
            // Subtracting the block's mean removes slow shading and leaves grain. It reads the
            // unsmoothed luminance, since the median background would have hidden the grain being
            // looked for. A pixel of 22 among 24 neighbours of 20 has a mean of 20.08 and leaves
            // 1.92.
            const double hp = e.lum[i] - block / 25.0f;
            sum += hp;
            sq += hp * hp;
            ++n;
        }
    if (n < 200) return false;
    const double mean = sum / static_cast<double>(n);
    // Rounding can push the variance of a perfectly flat area slightly below zero, which would
    // make the root not a number.
    const double sd = std::sqrt(std::max(0.0, sq / static_cast<double>(n) - mean * mean));
    if (!(sd <= 1.5)) {
        dlog("rebatemodel: the dark side has grain (high-pass sd " + fmt("%.2f", sd) +
             "), so it is picture, not rebate—older rule kept");
        return false;
    }
    return true;
}

// Picture level and orientation.
void pictureLevel(EdgeSearch& e) {
    // The median exists because ringAroundStroke has already demanded 200 samples. A side of 20
    // and a picture of 120 give s = +1 and mid = 70; a side of 240 and a picture of 100 give s =
    // −1 and mid = 170.
    const float pm = *median(e.picture);
    e.s = e.side < pm ? 1.0f : -1.0f;
    e.mid = (e.side + pm) / 2;
}

// Edge points where the smoothed level crosses the mid level.
void findEdgePoints(EdgeSearch& e) {
    const int cw = e.g.cw, ch = e.g.ch;
    const float s = e.s, mid = e.mid;
    const std::vector<float>& smooth = e.smooth;
    for (int y = 1; y <= ch - 2; ++y)
        for (int x = 1; x <= cw - 2; ++x) {
            const std::size_t p = e.g.at(x, y);
            // The search starts from the picture side only, so each pair of neighbours on either
            // side of the edge is found once. Both must lie in the ring, which keeps the defect
            // itself from supplying edge points.
            if (!e.ring[p] || !(s * (smooth[p] - mid) >= 0)) continue;
            const int qx[4] = {x + 1, x - 1, x, x}, qy[4] = {y, y, y + 1, y - 1};
            for (int k = 0; k < 4; ++k) {
                const std::size_t q = e.g.at(qx[k], qy[k]);
                if (!e.ring[q] || !(s * (smooth[q] - mid) < 0)) continue;
                // Linear interpolation places the point between the two pixel centres: levels 90
                // and 50 with mid 70 give t = 0.5. The divisor cannot be zero, as the two levels
                // lie on different sides of mid.
                const double t = (static_cast<double>(smooth[p]) - mid) / (static_cast<double>(smooth[p]) - smooth[q]);
                e.points.push_back({x + t * (qx[k] - x), y + t * (qy[k] - y)});
            }
        }
}

// Turns a fitted line so that its normal points to the picture, by the votes
// of its first 200 inliers.
EdgeLine orientToPicture(const EdgeSearch& e, const std::vector<Pt>& inliers, EdgeLine line) {
    int votes = 0;
    for (std::size_t j = 0; j < inliers.size() && j < 200; ++j) {
        // The levels are compared 4 px to each side, beyond the steepest part of the edge. Pairs
        // that leave the crop do not vote.
        const long long ax = roundAway(inliers[j].x + 4 * line.nx), ay = roundAway(inliers[j].y + 4 * line.ny);
        const long long bx = roundAway(inliers[j].x - 4 * line.nx), by = roundAway(inliers[j].y - 4 * line.ny);
        if (!e.g.inCrop(ax, ay) || !e.g.inCrop(bx, by)) continue;
        votes += e.s * (e.smooth[e.g.at(ax, ay)] - e.smooth[e.g.at(bx, by)]) > 0 ? 1 : -1;
    }
    // Negating all three numbers describes the same line but swaps the sign of every distance to
    // it.
    if (votes < 0) line = {-line.nx, -line.ny, -line.c};
    return line;
}

// One line by random sampling of the remaining edge points; none when the
// search stops.
std::optional<EdgeLine> sampleLine(const EdgeSearch& e, Mmix& rng) {
    const std::vector<Pt>& points = e.points;
    if (points.size() < 30) return std::nullopt;
    std::vector<std::size_t> best;
    std::vector<std::size_t> trial;
    // Random pairs propose lines and the one with the most points near it wins, so points from a
    // second edge or from picture detail do not bend the result as a fit to all of them would.
    for (int k = 0; k < 400; ++k) {
        const std::size_t i1 = rng.draw(points.size());
        const std::size_t i2 = rng.draw(points.size());
        const Pt& p = points[i1];
        const double dx = points[i2].x - p.x, dy = points[i2].y - p.y;
        const double d = std::sqrt(dx * dx + dy * dy);
        // Points this close give a poor direction; the test also drops a point drawn twice, which
        // would divide by zero.
        if (d <= 8) continue;
        const double nx = -dy / d, ny = dx / d;
        trial.clear();
        for (std::size_t j = 0; j < points.size(); ++j)
            if (std::fabs(nx * (points[j].x - p.x) + ny * (points[j].y - p.y)) <= 1.5) trial.push_back(j);
        // Strictly more inliers are needed, so the earliest of equal lines stays and the result is
        // repeatable.
        if (trial.size() > best.size()) best = trial;
    }
    if (best.size() < 30) return std::nullopt;
    std::vector<Pt> inliers;
    inliers.reserve(best.size());
    for (std::size_t j : best) inliers.push_back(points[j]);
    // The winning pair only selected the inliers; the final line is fitted to all of them.
    const EdgeLine line = fitLine(inliers);
    double lo = 1e300, hi = -1e300;
    for (const Pt& p : inliers) {
        // Position along the line. The inliers must span at least 20 px, so a dense clump cannot
        // pass for an edge.
        const double proj = line.ny * p.x - line.nx * p.y;
        lo = std::min(lo, proj);
        hi = std::max(hi, proj);
    }
    if (hi - lo < 20) return std::nullopt;
    return orientToPicture(e, inliers, line);
}

// The lines: the caller's, or at most two found in the edge points. False
// when a given line is not a number.
bool takeLines(EdgeSearch& e, const std::optional<std::vector<EdgeLine>>& fixedLines) {
    if (fixedLines) {
        // Given lines are neither refitted nor turned. Their normals must have unit length and
        // point to the picture, or the signed distances used from here on do not hold.
        e.lines = *fixedLines;
        for (const EdgeLine& l : e.lines)
            if (!std::isfinite(l.nx) || !std::isfinite(l.ny) || !std::isfinite(l.c)) {
                dlog("rebatemodel: REFUSED—a given edge line is not a number");
                return false;
            }
        return true;
    }
    // The fixed seed makes the same crop yield the same lines every time.
    Mmix rng{0x2545F4914F6CDD1DULL};
    while (e.lines.size() < 2) {
        const std::optional<EdgeLine> line = sampleLine(e, rng);
        if (!line) break;
        e.lines.push_back(*line);
        std::vector<Pt> rest;
        // Points within 3 px are removed, twice the inlier reach, so the fringe of the first edge
        // is not found again as a second line.
        for (const Pt& p : e.points)
            if (!(std::fabs(distTo(*line, p.x, p.y)) <= 3)) rest.push_back(p);
        e.points.swap(rest);
    }
    return true;
}

// Corner mode and agreement; false when the lines explain too little of the
// film round the stroke.
bool chooseCornerMode(EdgeSearch& e) {
    // The two modes differ only with two lines, so a single line is tried once, as mode 0.
    for (int m = 0; m < (e.lines.size() == 2 ? 2 : 1); ++m) {
        long long total = 0, agree = 0;
        for (std::size_t i = 0; i < e.g.len; ++i) {
            if (!e.ring[i]) continue;
            const double d = distK(e.lines, e.g.colOf(i), e.g.rowOf(i), m).first;
            // Pixels within 3 px of the edge sit on its blur and could read either way, so they
            // neither help nor hurt.
            if (!(std::fabs(d) > 3)) continue;
            ++total;
            if ((d > 0) == (e.s * (e.smooth[i] - e.mid) > 0)) ++agree;
        }
        // With nothing to judge the share is 0 and the model is refused below.
        const double a = total > 0 ? static_cast<double>(agree) / static_cast<double>(total) : 0.0;
        if (a > e.agreement) {
            e.agreement = a;
            e.mode = m;
        }
    }
    // The lines must put at least 97% of the judged ring pixels on the right side: 9,700 of 10,000
    // pass, 9,600 do not.
    if (e.agreement < 0.97) {
        dlog("rebatemodel: " + std::to_string(e.lines.size()) + " edge line(s) explain only " +
             std::to_string(static_cast<long long>(100 * e.agreement)) +
             "% of the film around the stroke—older rule kept");
        return false;
    }
    return true;
}

// The lines must lead to the scan's edge over rebate.
bool linesLeadToScanEdge(const EdgeSearch& e, const FullScan& full) {
    double mx = 0, my = 0;
    long long n = 0;
    for (std::size_t i = 0; i < e.g.len; ++i)
        if (e.stroke[i]) {
            mx += e.g.colOf(i);
            my += e.g.rowOf(i);
            ++n;
        }
    if (n == 0) return false;
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    // Translates a position in the scan to the crop and reports pixels on or near the hole and
    // stroke, so the walk can pass over the defect. Positions outside the crop are not skipped.
    const std::function<bool(int, int)> skip = [&](int col, int row) {
        const long long cx = col - full.x0, cy = row - full.y0;
        return e.g.inCrop(cx, cy) && e.near[e.g.at(cx, cy)];
    };
    for (const EdgeLine& l : e.lines) {
        const double d = distTo(l, mx, my);
        // The foot of the perpendicular from the stroke's centre, so the walks start on the line
        // close to the stroke.
        const double fx = mx - l.nx * d, fy = my - l.ny * d;
        int reached = 0;
        std::string firstWhy;
        // Five starts spaced 30 px along the line, each walking against the normal and so away
        // from the picture. Three must reach the scan's edge over rebate, which allows for a local
        // mark in the way of one or two.
        for (double off : {-60.0, -30.0, 0.0, 30.0, 60.0}) {
            const RayAnswer a = rayToBorderIsSide(*full.rgba, full.w, full.h,
                                                  {.x = fx + off * l.ny + full.x0,
                                                   .y = fy - off * l.nx + full.y0,
                                                   .dx = -l.nx,
                                                   .dy = -l.ny,
                                                   .side = e.side,
                                                   .bar = e.bar,
                                                   .skip = skip});
            if (a.ok)
                ++reached;
            else if (firstWhy.empty())
                firstWhy = a.why;
        }
        if (reached < 3) {
            dlog("rebatemodel: not the frame's border (" + std::to_string(reached) + " of 5 walks reach it; " +
                 firstWhy + ")—older rule kept");
            return false;
        }
    }
    return true;
}

// ---- The ramp and the rebuilt pixels ---------------------------------------------------------

constexpr int kBins = 128;  // per line, a quarter pixel each over −16 … 16

// Working state handed from step to step; the fields are filled in the order in which synthesize
// calls the steps, and later steps read what earlier ones left.
struct Ramp {
    int L;         // number of lines
    double scale;  // brings a measured level to the 8-bit luminance scale
    // dist is the combined distance under the corner mode; perLine holds L distances per pixel,
    // side by side at i · L + k.
    std::vector<double> dist, perLine;
    std::vector<int> lineOf;
    std::array<std::vector<double>, 3> rebateSamples;
    std::vector<std::array<std::vector<double>, 3>> bins;
    std::array<double, 3> Lr{};  // rebate level
    std::vector<std::array<double, 3>> profile;
    // Set where a bin was measured; interpolated bins stay 0.
    std::vector<std::uint8_t> filled;
    std::vector<double> level;  // predicted level of every pixel and channel
    double miss = 0;
    // The same pixels as model.synth, as a list in raster order.
    std::vector<std::size_t> rebuild;
    Mask forbidden;
    std::vector<std::pair<int, int>> offsets;
    // Pixel index of the grain source, or −1 for none.
    std::vector<long long> donor;
    std::vector<double> corr;
    int realGrain = 0, rampOnly = 0;
    RebateModel model;

    explicit Ramp(const EdgeSearch& e)
        : L(static_cast<int>(e.lines.size())), scale(e.pic16 ? 257.0 : 1.0) {}
};

// The separate distances are kept beside the combined one because predictLevels works out each
// line's ramp on its own.
void measureDistances(const EdgeSearch& e, Ramp& r) {
    const std::size_t len = e.g.len;
    const int L = r.L;
    r.dist.resize(len);
    r.perLine.resize(len * static_cast<std::size_t>(L));
    r.lineOf.resize(len);
    for (std::size_t i = 0; i < len; ++i) {
        for (int k = 0; k < L; ++k) r.perLine[i * static_cast<std::size_t>(L) + static_cast<std::size_t>(k)] =
            distTo(e.lines[static_cast<std::size_t>(k)], e.g.colOf(i), e.g.rowOf(i));
        const auto [d, k] = distK(e.lines, e.g.colOf(i), e.g.rowOf(i), e.mode);
        r.dist[i] = d;
        r.lineOf[i] = k;
    }
}

void collectSamples(const EdgeSearch& e, Ramp& r) {
    const int L = r.L;
    r.bins.resize(static_cast<std::size_t>(kBins * L));
    for (std::size_t i = 0; i < e.g.len; ++i) {
        // Only ring pixels are measured, so neither the defect nor its rim shapes the ramp.
        if (!e.ring[i]) continue;
        const double d = r.dist[i];
        const int k = r.lineOf[i];
        // Near a corner the other line's ramp would mix in.
        if (L == 2 && d >= -16) {
            const double other = r.perLine[i * 2 + static_cast<std::size_t>(1 - k)];
            // In mode 0 the other line must be at least 16 px away on the picture side, in mode 1
            // at least that far on the rebate side. In mode 0, a pixel at 2 from its own line and
            // 9 from the other is left out; at 20 from the other it counts.
            if (e.mode == 0 ? other < 16 : other > -16) continue;
        }
        // Past 16 px lies picture content, which says nothing about the edge.
        if (d >= 16) continue;
        for (int c = 0; c < 3; ++c) {
            // More than 16 px into the rebate, samples set the base level. The rest are binned by
            // quarter pixels: −16 falls in bin 0, the edge itself in bin 64 and 15.99 in bin 127.
            if (d < -16)
                r.rebateSamples[static_cast<std::size_t>(c)].push_back(e.value(i, c));
            else
                r.bins[static_cast<std::size_t>(kBins * k + static_cast<int>(std::floor((d + 16) * 4)))][static_cast<std::size_t>(c)]
                    .push_back(e.value(i, c));
        }
    }
}

// Fails when no ring pixel lies deeper than 16 px in the rebate, since every later level is
// measured from this base.
bool rebateLevel(Ramp& r) {
    for (int c = 0; c < 3; ++c) {
        auto m = median(r.rebateSamples[static_cast<std::size_t>(c)]);
        if (!m) return false;
        r.Lr[static_cast<std::size_t>(c)] = *m;
    }
    return true;
}

// False when fewer than half the bins hold enough samples.
bool binLevels(Ramp& r) {
    r.profile.resize(r.bins.size());
    r.filled.assign(r.bins.size(), 0);
    int filledCount = 0;
    for (std::size_t b = 0; b < r.bins.size(); ++b) {
        // A pixel adds one sample to each channel, so the first channel's count stands for all
        // three.
        if (r.bins[b][0].size() < 3) continue;
        for (int c = 0; c < 3; ++c)
            r.profile[b][static_cast<std::size_t>(c)] = *median(r.bins[b][static_cast<std::size_t>(c)]);
        r.filled[b] = 1;
        ++filledCount;
    }
    // The half is counted over the bins of both lines together, not per line.
    return filledCount >= 64 * r.L;
}

// Empty bins interpolated within their line.
void fillProfileGaps(Ramp& r) {
    auto& profile = r.profile;
    for (int k = 0; k < r.L; ++k)
        for (int b = 0; b < kBins; ++b) {
            const std::size_t at_ = static_cast<std::size_t>(kBins * k + b);
            // The flags are not updated while gaps are filled, so the neighbours used below are
            // always measured bins and the order of filling does not matter.
            if (r.filled[at_]) continue;
            int left = -1, right = -1;
            for (int j = b - 1; j >= 0; --j)
                if (r.filled[static_cast<std::size_t>(kBins * k + j)]) {
                    left = j;
                    break;
                }
            for (int j = b + 1; j < kBins; ++j)
                if (r.filled[static_cast<std::size_t>(kBins * k + j)]) {
                    right = j;
                    break;
                }
            for (std::size_t c = 0; c < 3; ++c) {
                // Between bin 10 at level 40 and bin 14 at level 80, bin 11 becomes 50. A gap at
                // either end copies the nearest measured bin, and a line with none at all takes
                // the rebate level.
                if (left >= 0 && right >= 0) {
                    const double lv = profile[static_cast<std::size_t>(kBins * k + left)][c];
                    const double rv = profile[static_cast<std::size_t>(kBins * k + right)][c];
                    profile[at_][c] = lv + static_cast<double>(b - left) / (right - left) * (rv - lv);
                } else if (left >= 0) {
                    profile[at_][c] = profile[static_cast<std::size_t>(kBins * k + left)][c];
                } else if (right >= 0) {
                    profile[at_][c] = profile[static_cast<std::size_t>(kBins * k + right)][c];
                } else {
                    profile[at_][c] = r.Lr[c];
                }
            }
        }
}

// Picture levels and the predicted level of every pixel.
void predictLevels(const EdgeSearch& e, Ramp& r) {
    const std::size_t len = e.g.len;
    const int L = r.L;
    const auto& profile = r.profile;
    const auto& Lr = r.Lr;
    r.level.resize(len * 3);
    for (std::size_t i = 0; i < len; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            // For each line, F is how far the ramp has climbed from rebate (0) to picture (1), and
            // P is the picture level, read from the line's last bin.
            double F[2] = {0, 0}, P[2] = {0, 0};
            for (int k = 0; k < L; ++k) {
                const double dk = r.perLine[i * static_cast<std::size_t>(L) + static_cast<std::size_t>(k)];
                const double Pk = profile[static_cast<std::size_t>(kBins * k + 127)][c];
                P[k] = Pk;
                if (dk < -16) {
                    F[k] = 0;
                } else if (dk >= 16 || std::fabs(Pk - Lr[c]) <= 1e-6) {
                    F[k] = 1;
                } else {
                    const int b = std::min(static_cast<int>(std::floor((dk + 16) * 4)), 127);
                    // The clamp stops a noisy bin from overshooting either end of the ramp.
                    F[k] = std::clamp((profile[static_cast<std::size_t>(kBins * k + b)][c] - Lr[c]) / (Pk - Lr[c]), 0.0, 1.0);
                }
            }
            double v;
            if (L == 1) {
                v = Lr[c] + F[0] * (P[0] - Lr[c]);
            } else {
                // The product needs both lines to be picture, as in mode 0; the other form is
                // picture as soon as one line is. Fractions 0.5 and 1 give 0.5 in mode 0 and 1 in
                // mode 1.
                const double f = e.mode == 0 ? F[0] * F[1] : 1 - (1 - F[0]) * (1 - F[1]);
                // The picture level of the nearer line weighs more. At distances 0 and 3 the
                // weights are 1 and 0.25, so the mix is 80% of the first level and 20% of the
                // second. Points on the rebate side count as distance 0, which keeps the divisors
                // positive.
                const double w0 = 1 / (std::max(r.perLine[i * 2], 0.0) + 1),
                             w1 = 1 / (std::max(r.perLine[i * 2 + 1], 0.0) + 1);
                const double mix = (w0 * P[0] + w1 * P[1]) / (w0 + w1);
                v = Lr[c] + f * (mix - Lr[c]);
            }
            r.level[i * 3 + c] = v;
        }
}

// The ramp check against the film round the stroke.
bool rampFitsFilm(const EdgeSearch& e, Ramp& r) {
    // Compares the prediction, brought back to the 8-bit scale, with the smoothed film within 16
    // px of the edge. Without a pixel to compare, the miss is set to 99 and the model is refused.
    std::vector<double> misses;
    for (std::size_t i = 0; i < e.g.len; ++i)
        if (e.ring[i] && std::fabs(r.dist[i]) < 16)
            misses.push_back(
                std::fabs((r.level[i * 3] + r.level[i * 3 + 1] + r.level[i * 3 + 2]) / 3 / r.scale - e.smooth[i]));
    r.miss = median(misses).value_or(99.0);
    if (!(r.miss <= 6)) {
        dlog("rebatemodel: ramp misses the film by " + fmt("%.1f", r.miss) + " levels—older rule kept");
        return false;
    }
    return true;
}

// Stroke pixels deep in the picture and outside the hole are kept; the rest
// are rebuilt. False when nothing is left to rebuild.
bool markStroke(const EdgeSearch& e, Ramp& r) {
    const std::size_t len = e.g.len;
    r.model.synth.assign(len, 0);
    r.model.keep.assign(len, 0);
    for (std::size_t i = 0; i < len; ++i) {
        if (!e.stroke[i]) continue;
        // Film more than 12 px inside the picture needs no edge rebuilt, so it stays unless it
        // belongs to the hole. A stroke pixel ends up in exactly one of the two masks.
        if (r.dist[i] > 12 && !e.hole[i]) {
            r.model.keep[i] = 1;
        } else {
            r.model.synth[i] = 1;
            r.rebuild.push_back(i);
        }
    }
    return !r.rebuild.empty();
}

// Donor offsets: along the edge first, then a grid by distance.
void donorOffsets(const EdgeSearch& e, Ramp& r) {
    // Donors stay out of the hole and stroke and a margin around them, so no part of the defect is
    // copied back as grain.
    r.forbidden = Inpainter::dilate(e.holeOrStroke, e.g.cw, e.g.ch, 6);
    auto& offsets = r.offsets;
    // A shift along the line leaves the distance to it unchanged apart from rounding, so these
    // offsets are the likeliest to fit. They run from 10 to 200 px both ways.
    for (const EdgeLine& l : e.lines)
        for (int t = 10; t <= 200; t += 2) {
            offsets.emplace_back(static_cast<int>(roundAway(l.ny * t)), static_cast<int>(roundAway(-l.nx * t)));
            offsets.emplace_back(static_cast<int>(roundAway(-l.ny * t)), static_cast<int>(roundAway(l.nx * t)));
        }
    std::vector<std::pair<int, int>> grid;
    for (int dy = -150; dy <= 150; dy += 3)
        for (int dx = -150; dx <= 150; dx += 3)
            if (dx * dx + dy * dy >= 100) grid.emplace_back(dx, dy);
    // Nearer donors are tried first. The stable sort keeps offsets of equal length in scan order,
    // so the choice is repeatable.
    std::stable_sort(grid.begin(), grid.end(), [](const auto& a, const auto& b) {
        return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
    });
    offsets.insert(offsets.end(), grid.begin(), grid.end());
}

// The donor test: the pixel at the offset lies at the same distance from
// the edge (or as deep in the rebate or the picture).
bool donorFits(const EdgeSearch& e, const Ramp& r, std::size_t p, const std::pair<int, int>& off, double tol) {
    const long long qx = e.g.colOf(p) + off.first, qy = e.g.rowOf(p) + off.second;
    if (!e.g.inCrop(qx, qy)) return false;
    const std::size_t q = e.g.at(qx, qy);
    if (r.forbidden[q]) return false;
    const double dp = r.dist[p], dq = r.dist[q];
    // Deep in the rebate or in the picture the exact distance does not matter. In between, the
    // donor must sit at the same place on the same line's ramp: for a pixel at 3 with a tolerance
    // of 1, a donor at 3.8 fits and one at 4.5 waits for a later pass.
    if (dp < -6) return dq <= -6;
    if (dp > 16) return dq > 14;
    return std::fabs(dq - dp) <= tol && r.lineOf[q] == r.lineOf[p];
}

// Block passes, each with smaller blocks or a wider tolerance; answers the
// pixels still without a donor.
std::vector<std::size_t> blockPasses(const EdgeSearch& e, Ramp& r) {
    r.donor.assign(e.g.len, -1);
    // Blocks move as a whole, so neighbouring pixels take their grain from one place and its
    // texture stays connected.
    std::vector<std::size_t> pending = r.rebuild;
    const std::pair<int, double> passes[4] = {{16, 1.0}, {16, 2.5}, {8, 2.5}, {4, 4.0}};
    for (const auto& [size, tol] : passes) {
        if (pending.empty()) break;
        std::vector<std::pair<long long, std::vector<std::size_t>>> blocks;
        std::map<long long, std::size_t> blockOf;
        for (std::size_t p : pending) {
            // Row and column of the block packed into one number; distinct as long as a row holds
            // fewer than 1,000,003 blocks. Blocks are aligned to the crop's origin, not to the
            // stroke.
            const long long key = static_cast<long long>(e.g.rowOf(p) / size) * 1000003LL + e.g.colOf(p) / size;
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
            // The offsets are in order of preference, so the first that suits every pixel of the
            // block is taken and the search ends.
            for (const auto& off : r.offsets) {
                bool all = true;
                for (std::size_t p : members)
                    if (!donorFits(e, r, p, off, tol)) {
                        all = false;
                        break;
                    }
                if (!all) continue;
                for (std::size_t p : members)
                    r.donor[p] = static_cast<long long>(e.g.at(e.g.colOf(p) + off.first, e.g.rowOf(p) + off.second));
                found = true;
                break;
            }
            // One misfit rejects the offset for the whole block, and a block with no fitting
            // offset goes as a whole to the next pass, where it is judged more loosely or cut
            // smaller.
            if (!found) next.insert(next.end(), members.begin(), members.end());
        }
        pending.swap(next);
    }
    return pending;
}

// Fallback donors drawn from ring pixels of the same distance bucket.
void fallbackDonors(const EdgeSearch& e, Ramp& r, const std::vector<std::size_t>& pending) {
    auto keyOf = [&](std::size_t i) {
        const double d = r.dist[i];
        // Half-pixel steps between −6 and 16 give buckets −12 to 32, so ±1000 for deep rebate and
        // deep picture cannot collide with them, and the factor 10000 keeps the two lines apart. A
        // distance of 3.2 falls in bucket 6.
        const long long bucket = d < -6 ? -1000 : d > 16 ? 1000 : roundAway(d * 2);
        return static_cast<long long>(r.lineOf[i]) * 10000 + bucket;
    };
    std::map<long long, std::vector<std::size_t>> candidates;
    for (std::size_t i = 0; i < e.g.len; ++i)
        if (e.ring[i] && !r.forbidden[i]) candidates[keyOf(i)].push_back(i);
    Mmix rng{0x9E3779B97F4A7C15ULL};
    for (std::size_t p : pending) {
        auto it = candidates.find(keyOf(p));
        // The donor stays −1 and the pixel is written from ramp and correction without grain.
        if (it == candidates.end() || it->second.empty()) continue;
        r.donor[p] = static_cast<long long>(it->second[rng.draw(it->second.size())]);
    }
}

// Sum over the square [xa, xb] × [ya, yb] of a summed-area table with rows of W1.
double boxSum(const std::vector<double>& t, std::size_t W1, int xa, int ya, int xb, int yb) {
    // The bounds are inclusive. The table has an extra row and column of zeros in front, so
    // squares touching the crop's top or left edge need no special case, and any size costs four
    // lookups.
    const std::size_t A = static_cast<std::size_t>(ya) * W1 + static_cast<std::size_t>(xa);
    const std::size_t B = static_cast<std::size_t>(ya) * W1 + static_cast<std::size_t>(xb) + 1;
    const std::size_t C = (static_cast<std::size_t>(yb) + 1) * W1 + static_cast<std::size_t>(xa);
    const std::size_t D = (static_cast<std::size_t>(yb) + 1) * W1 + static_cast<std::size_t>(xb) + 1;
    return t[D] - t[B] - t[C] + t[A];
}

// Correction field from the residuals of the film on each side.
void correctionField(const EdgeSearch& e, Ramp& r) {
    const std::size_t len = e.g.len;
    const int cw = e.g.cw, ch = e.g.ch;
    r.corr.assign(len * 3, 0.0);
    const std::size_t W1 = static_cast<std::size_t>(cw) + 1;
    std::vector<double> satN(W1 * (static_cast<std::size_t>(ch) + 1));
    std::array<std::vector<double>, 3> satR;
    // The two sides are handled apart, so a shading error in the picture is not spread into the
    // rebate or the other way round.
    for (float sgn : {1.0f, -1.0f}) {
        std::fill(satN.begin(), satN.end(), 0.0);
        for (auto& t : satR) t.assign(satN.size(), 0.0);
        std::vector<std::uint8_t> sample(len, 0);
        // Pixels within 1 px of the edge are left out, where a slight misplacement of the line
        // would look like a large residual.
        for (std::size_t i = 0; i < len; ++i) sample[i] = e.ring[i] && sgn * r.dist[i] > 1;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const std::size_t i = e.g.at(x, y);
                const std::size_t o = (static_cast<std::size_t>(y) + 1) * W1 + static_cast<std::size_t>(x) + 1;
                const double n = sample[i] ? 1.0 : 0.0;
                satN[o] = n + satN[o - 1] + satN[o - W1] - satN[o - W1 - 1];
                for (std::size_t c = 0; c < 3; ++c) {
                    const double res = sample[i] ? e.value(i, static_cast<int>(c)) - r.level[i * 3 + c] : 0.0;
                    satR[c][o] = res + satR[c][o - 1] + satR[c][o - W1] - satR[c][o - W1 - 1];
                }
            }
        for (std::size_t i = 0; i < len; ++i) {
            // Ring samples get a correction too, not just the stroke, because writeRebuilt
            // subtracts the donor's correction when it isolates the grain.
            if (!(e.stroke[i] || sample[i]) || !(sgn * r.dist[i] >= 0)) continue;
            const int x = e.g.colOf(i), y = e.g.rowOf(i);
            // The smallest square with 30 samples is used, which keeps the correction local. If
            // even the largest holds fewer, the correction stays zero.
            for (int rad : {8, 16, 32, 64, 96}) {
                const int xa = std::max(x - rad, 0), xb = std::min(x + rad, cw - 1);
                const int ya = std::max(y - rad, 0), yb = std::min(y + rad, ch - 1);
                const double n = boxSum(satN, W1, xa, ya, xb, yb);
                if (n < 30) continue;
                for (std::size_t c = 0; c < 3; ++c) r.corr[i * 3 + c] = boxSum(satR[c], W1, xa, ya, xb, yb) / n;
                break;
            }
        }
    }
}

// The modelled luminance.
void fitPlane(const EdgeSearch& e, Ramp& r) {
    r.model.fit.resize(e.g.len);
    for (std::size_t i = 0; i < e.g.len; ++i) {
        double sum = 0;
        for (std::size_t c = 0; c < 3; ++c) sum += r.level[i * 3 + c] + r.corr[i * 3 + c];
        // Written for the whole crop and brought to the 8-bit scale, also when the model works in
        // 16 bits.
        r.model.fit[i] = static_cast<float>(sum / 3 / r.scale);
    }
}

// Ramp level, correction and the donor's grain at every rebuilt pixel.
void writeRebuilt(const EdgeSearch& e, Ramp& r) {
    RebateModel& model = r.model;
    // Starting from a copy leaves alpha and the pixels not rebuilt as they were.
    model.out8 = e.pic;
    if (e.pic16) model.out16 = *e.pic16;
    for (std::size_t p : r.rebuild) {
        const long long q = r.donor[p];
        for (std::size_t c = 0; c < 3; ++c) {
            // The donor adds just what its own prediction does not explain. With level 80 and
            // correction 2, a donor of 93 whose level is 90 and correction 1 adds 2, giving 84.
            // Copying the donor's value itself would carry its place on the ramp along.
            double v = r.level[p * 3 + c] + r.corr[p * 3 + c];
            if (q >= 0) {
                const std::size_t qq = static_cast<std::size_t>(q);
                v += e.value(qq, static_cast<int>(c)) - r.level[qq * 3 + c] - r.corr[qq * 3 + c];
            }
            const double rv = std::round(v);
            if (e.pic16) {
                const auto v16 = static_cast<std::uint16_t>(std::clamp(rv, 0.0, 65535.0));
                (*model.out16)[p * 4 + c] = v16;
                // The 8-bit value is taken from the 16-bit one by its high byte, so both describe
                // the same pixel: 51400 gives 200.
                model.out8[p * 4 + c] = static_cast<std::uint8_t>(v16 >> 8);
            } else {
                model.out8[p * 4 + c] = static_cast<std::uint8_t>(std::clamp(rv, 0.0, 255.0));
            }
        }
        if (q >= 0)
            ++r.realGrain;
        else
            ++r.rampOnly;
    }
}

std::string summary(const EdgeSearch& e, const Ramp& r) {
    const int L = r.L;
    std::string text = std::to_string(L) + " edge line(s) [";
    for (int k = 0; k < L; ++k) {
        const EdgeLine& l = e.lines[static_cast<std::size_t>(k)];
        if (k > 0) text += ", ";
        // The angle is that of the line's normal, not of the edge itself, and the number after it
        // is the line's signed distance from the crop's origin.
        text += std::to_string(roundAway(std::atan2(l.ny, l.nx) * 180.0 / std::numbers::pi)) + "° at " +
                std::to_string(roundAway(l.c));
    }
    text += "]";
    if (L == 2) text += e.mode == 1 ? ", concave corner" : ", convex corner";
    text += ", " + std::to_string(static_cast<long long>(1000 * e.agreement) / 10) +
            "% of the film around the stroke agrees, ramp within " + fmt("%.1f", r.miss) + " levels; ";
    long long kept = 0;
    for (std::uint8_t k : r.model.keep) kept += k;
    text += std::to_string(r.rebuild.size()) + " px rebuilt (" + std::to_string(r.realGrain) + " with real grain, " +
            std::to_string(r.rampOnly) + " ramp only), " + std::to_string(kept) + " left as picture";
    return text;
}

// The ramp across the accepted lines and the stroke rebuilt from it.
std::optional<RebateModel> synthesize(EdgeSearch& e) {
    // The steps depend on one another in this order: levels need the gap-free profile, donors need
    // the list of pixels to rebuild, and the correction needs the levels. A step that returns
    // false ends the attempt before anything is written.
    Ramp r(e);
    measureDistances(e, r);
    collectSamples(e, r);
    if (!rebateLevel(r)) return std::nullopt;
    if (!binLevels(r)) return std::nullopt;
    fillProfileGaps(r);
    predictLevels(e, r);
    if (!rampFitsFilm(e, r)) return std::nullopt;
    if (!markStroke(e, r)) return std::nullopt;
    donorOffsets(e, r);
    const std::vector<std::size_t> pending = blockPasses(e, r);
    if (!pending.empty()) fallbackDonors(e, r, pending);
    correctionField(e, r);
    fitPlane(e, r);
    writeRebuilt(e, r);
    // The summary reads the lines, so it has to be made before they are moved into the model.
    r.model.summary = summary(e, r);
    r.model.dist = std::move(r.dist);
    r.model.lines = std::move(e.lines);
    // A member of a local is not moved implicitly on return, so without the explicit move the
    // buffers would be copied.
    return std::move(r.model);
}

}  // namespace

// Each check that fails answers with no model, and the input buffers are never changed. Positions
// and lines are in crop coordinates; the full scan, when given, supplies the crop's origin and the
// pixels beyond it.
std::optional<RebateModel> rebateModel(const Bytes& pic, const Words* pic16, const Mask& hole, const Mask& stroke,
                                       float side, float bar, int cw, int ch, std::optional<FullScan> full,
                                       const std::optional<std::vector<EdgeLine>>& fixedLines) {
    if (cw < 4 || ch < 4) return std::nullopt;
    const std::size_t len = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    // The masks need one entry per pixel and the images four. A side or bar that is not finite is
    // refused here, because comparisons with it would quietly fail later on.
    if (pic.size() < len * 4 || hole.size() < len || stroke.size() < len || (pic16 && pic16->size() < len * 4) ||
        !std::isfinite(side) || !std::isfinite(bar)) {
        dlog("rebatemodel: REFUSED—buffers do not fit a " + std::to_string(cw) + "x" + std::to_string(ch) + " crop");
        return std::nullopt;
    }
    EdgeSearch e(pic, pic16, hole, stroke, side, bar, Grid{cw, ch, len});
    measureLuminance(e);
    if (!ringAroundStroke(e)) return std::nullopt;
    if (!sideIsFlat(e)) return std::nullopt;
    pictureLevel(e);
    findEdgePoints(e);
    // Points are needed only to find lines, so given lines skip this test.
    if (!fixedLines && e.points.size() < 40) return std::nullopt;
    if (!takeLines(e, fixedLines)) return std::nullopt;
    if (e.lines.empty()) return std::nullopt;
    // Later steps keep per-line values in arrays of two and know corners of two lines, so further
    // given lines are dropped.
    if (e.lines.size() > 2) e.lines.resize(2);
    if (!chooseCornerMode(e)) return std::nullopt;
    // Without the full scan this check is skipped and the lines stand on their agreement alone.
    if (full && !linesLeadToScanEdge(e, *full)) return std::nullopt;
    return synthesize(e);
}

}  // namespace derodedo::LiveHeal
