// The donor search of the clone fills: for every component box, 24 shifted
// copies of the box around it, screened for masked pixels, foreign matter and
// blotches, scored by tone, texture and (optionally) structure, best first.

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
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

// The knobs of the search, resolved once a call.
struct SearchKnobs {
    double sMin, sWeight;
    bool foreignCheck, blobCheck;
};

// The search around one box: the film its donors must match.
struct BoxSearch {
    BoxSearch(const Bytes& rgba, int W, int H, const Mask& mask, const Box& box, const SearchKnobs& knobs)
        : rgba(rgba), W(W), H(H), mask(mask), box(box), x0(box.x0), y0(box.y0), x1(box.x1), y1(box.y1),
          knobs(knobs) {}

    const Bytes& rgba;
    int W, H;
    const Mask& mask;
    const Box& box;
    int x0, y0, x1, y1;
    const SearchKnobs& knobs;

    // The surround: the box grown by 6, clipped.
    int xa = 0, xb = 0, ya = 0, yb = 0;
    double u = 0;  // target texture
    double h = 0;  // film level
    double s = 0;  // spread
    // Structure ring (empty unless the surround is varied enough).
    std::vector<std::pair<int, int>> ring;
    double ringMean = 0;

    bool masked(int x, int y) const { return mask[static_cast<std::size_t>(y) * W + x] != 0; }
    double lum(int x, int y) const { return luma(rgba, y * W + x); }
    bool inImageShifted(int dx, int dy) const {
        return x0 + dx - 12 >= 0 && y0 + dy - 12 >= 0 && x1 + dx + 12 < W && y1 + dy + 12 < H;
    }
};

// A box that does not lie in the image is logged and gets no donors.
bool outsideImage(const Box& box, int W, int H, std::size_t bi) {
    const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    if (!(x1 < 0 || x1 < x0 || y1 < y0 || y1 < 0 || x0 >= W || y0 >= H)) return false;
    dlog("donor: box " + std::to_string(bi) + " outside a " + std::to_string(W) + "x" + std::to_string(H) +
         " frame (" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" + std::to_string(x1) + "," +
         std::to_string(y1) + ")—skipped");
    return true;
}

// The surround's texture and film level (its mean luma when the film level
// has too little film).
void surroundLevels(BoxSearch& b) {
    b.ya = std::max(b.y0 - 6, 0);
    b.yb = std::min(b.y1 + 6, b.H - 1);
    b.xa = std::max(b.x0 - 6, 0);
    b.xb = std::min(b.x1 + 6, b.W - 1);
    double sum = 0, texSum = 0;
    long long cnt = 0, texCnt = 0;
    for (int y = b.ya; y <= b.yb; ++y)
        for (int x = b.xa; x <= b.xb; ++x) {
            if (b.masked(x, y)) continue;
            const double l = b.lum(x, y);
            sum += l;
            ++cnt;
            if (x + 1 < b.W && !b.masked(x + 1, y)) {
                const double d = b.lum(x + 1, y) - l;
                texSum += d * d;
                ++texCnt;
            }
        }
    const double m = cnt ? sum / static_cast<double>(cnt) : 0.0;
    b.u = texCnt ? std::sqrt(texSum / static_cast<double>(texCnt)) : 0.0;
    const FilmLevel fl = filmLevel(b.rgba, b.W, b.H, b.mask, b.box, 6);
    b.h = fl.spread == std::numeric_limits<double>::max() ? m : fl.level;
}

// The surround's 10-90 % luma spread on every second row and column.
void surroundSpread(BoxSearch& b) {
    std::vector<double> spreadValues;
    spreadValues.reserve(256);
    for (int y = b.ya; y <= b.yb; y += 2)
        for (int x = b.xa; x <= b.xb; x += 2)
            if (!b.masked(x, y)) spreadValues.push_back(b.lum(x, y));
    b.s = 0;
    if (spreadValues.size() >= 33) {
        std::sort(spreadValues.begin(), spreadValues.end());
        const double nv = static_cast<double>(spreadValues.size());
        b.s = spreadValues[static_cast<std::size_t>(std::floor(0.9 * nv))] -
              spreadValues[static_cast<std::size_t>(std::floor(0.1 * nv))];
    }
}

// Structure ring (only for surrounds at least structMin varied).
void structureRing(BoxSearch& b) {
    for (int y = b.ya; y <= b.yb; y += 2)
        for (int x = b.xa; x <= b.xb; x += 2)
            if (!b.masked(x, y) && (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1)) {
                b.ring.emplace_back(x, y);
                b.ringMean += b.lum(x, y);
            }
    if (!b.ring.empty()) b.ringMean /= static_cast<double>(b.ring.size());
}

bool cleanShifted(const BoxSearch& b, int dx, int dy) {
    for (int y = b.y0 + dy - 12; y <= b.y1 + dy + 12; y += 2)
        for (int x = b.x0 + dx - 12; x <= b.x1 + dx + 12; x += 2)
            if (b.masked(x, y)) return false;
    return true;
}

// Structure term of an offset; pairs = number of usable pairs.
double structureTerm(const BoxSearch& b, int a, int bb, int& pairs) {
    pairs = 0;
    if (b.ring.empty()) return 0.0;
    std::vector<std::pair<double, double>> pr;
    for (const auto& [x, y] : b.ring) {
        const int sx = x + a, sy = y + bb;
        if (sx < 0 || sy < 0 || sx >= b.W || sy >= b.H || b.masked(sx, sy)) continue;
        pr.emplace_back(b.lum(sx, sy), b.lum(x, y));
    }
    pairs = static_cast<int>(pr.size());
    if (pairs <= 8) return 0.0;
    double dm = 0;
    for (const auto& q : pr) dm += q.first;
    dm /= pairs;
    double acc = 0;
    for (const auto& q : pr) {
        const double e = (q.first - dm) - (q.second - b.ringMean);
        acc += e * e;
    }
    return std::sqrt(acc / pairs);
}

// Foreign matter: too many of the pixels the donor would supply are far from
// the film level. Far is beyond any grain, so a single pixel already is a
// piece of something else (a speck nobody marked, a few pixels of a line)
// that the clone would lay on film that never held it; every pixel is read,
// since a speck of one or two pixels slips between the pixels of a sparser
// screen. Empty when the candidate passes.
std::string foreignReason(const BoxSearch& b, int dx, int dy) {
    const double lim = std::max(5 * b.u, 25.0) + b.s;
    int bad = 0, n = 0;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            if (!b.masked(x, y)) continue;
            ++n;
            if (std::fabs(b.lum(x + dx, y + dy) - b.h) > lim) ++bad;
        }
    if (bad >= 1 && 800LL * bad >= n)
        return std::to_string(bad) + " of " + std::to_string(n) +
               " px it would supply are not the film around the mark (off by more than " +
               std::to_string(static_cast<long long>(lim)) + " levels)";
    return {};
}

// Blotches: too many 8 × 8 blocks the donor would supply stand out from the
// rest by more than the surround's blocks vary. Empty when it passes.
std::string blotchReason(const BoxSearch& b, int dx, int dy) {
    const int W = b.W, H = b.H, x0 = b.x0, y0 = b.y0, x1 = b.x1, y1 = b.y1;
    std::vector<double> surround, donor;
    for (int by = std::max(y0 - 12, 0); by <= std::min(y1 + 12, H - 1); by += 8)
        for (int bx = std::max(x0 - 12, 0); bx <= std::min(x1 + 12, W - 1); bx += 8) {
            double acc = 0;
            int k = 0;
            for (int y = by; y < std::min(by + 8, H); y += 2)
                for (int x = bx; x < std::min(bx + 8, W); x += 2)
                    if (!b.masked(x, y)) {
                        acc += b.lum(x, y);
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
                    if (b.masked(x, y)) {
                        acc += b.lum(x + dx, y + dy);
                        ++k;
                    }
            if (k >= 8) donor.push_back(acc / k);
        }
    if (!(surround.size() > 7 && donor.size() > 5)) return {};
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
        return std::to_string(outliers) + " of " + std::to_string(donor.size()) + " blocks it would supply stand " +
               std::to_string(static_cast<long long>(F)) +
               "+ levels from the rest (the film around the mark varies by " +
               std::to_string(static_cast<long long>(E)) + ")";
    return {};
}

// Pass-over screening; empty when the candidate passes.
std::string screen(const BoxSearch& b, int dx, int dy) {
    if (b.knobs.foreignCheck) {
        std::string reason = foreignReason(b, dx, dy);
        if (!reason.empty()) return reason;
    }
    if (b.knobs.blobCheck) return blotchReason(b, dx, dy);
    return {};
}

// Donor area: the shifted box grown by 12 must be clean; its tone and
// texture on every second row and column. False when it touches the mask.
bool scanDonorArea(const BoxSearch& b, int dx, int dy, double& tone, double& t) {
    bool clean = true;
    double tex = 0;
    tone = 0;
    long long tn = 0, xn = 0;
    for (int y = b.y0 + dy - 12; y <= b.y1 + dy + 12 && clean; y += 2)
        for (int x = b.x0 + dx - 12; x <= b.x1 + dx + 12; x += 2) {
            if (b.masked(x, y)) {
                clean = false;
                break;
            }
            const double l = b.lum(x, y);
            tone += l;
            ++tn;
            if (x + 1 <= b.x1 + dx + 12 && !b.masked(x + 1, y)) {
                const double e = b.lum(x + 1, y) - l;
                tex += e * e;
                ++xn;
            }
        }
    if (!clean) return false;
    tone = tn ? tone / static_cast<double>(tn) : 0.0;
    t = xn ? std::sqrt(tex / static_cast<double>(xn)) : 0.0;
    return true;
}

// The structure term of (dx, dy), refined over the offsets within 3 px when
// a clearly better one is clean and passes the screening (then dx, dy move).
double refineByStructure(const BoxSearch& b, int& dx, int& dy) {
    int pairs = 0;
    double o = structureTerm(b, dx, dy, pairs);
    if (pairs <= 8) return o;
    int bestA = dx, bestB = dy;
    double bestO = o;
    for (int ddy = -3; ddy <= 3; ++ddy)
        for (int ddx = -3; ddx <= 3; ++ddx) {
            if (!ddx && !ddy) continue;
            const int a = dx + ddx, bb = dy + ddy;
            if (!b.inImageShifted(a, bb)) continue;
            int tp = 0;
            const double term = structureTerm(b, a, bb, tp);
            if (tp <= 8) continue;
            if (term < bestO - 0.05 && cleanShifted(b, a, bb)) {
                bestA = a;
                bestB = bb;
                bestO = term;
            }
        }
    if ((bestA != dx || bestB != dy) && screen(b, bestA, bestB).empty()) {
        dx = bestA;
        dy = bestB;
        o = bestO;
    }
    return o;
}

// The 24 candidates (three distances, eight directions), screened, scored
// and accepted when tone and texture match; logs what was passed over.
std::vector<Candidate> acceptedCandidates(const BoxSearch& b) {
    const int f = std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    const int distances[3] = {f / 2 + 20, f + 12, 2 * f + 24};
    std::vector<Candidate> accepted;
    int passedOver = 0;
    std::string lastReason;
    const bool traceDonor = envPresent("DERODEDO_TRACE_DONOR");
    for (int d : distances)
        for (const auto& dir : kDirs) {
            int dx = d * dir[0], dy = d * dir[1];
            if (!b.inImageShifted(dx, dy)) continue;
            double tone = 0, t = 0;
            if (!scanDonorArea(b, dx, dy, tone, t)) continue;
            const std::string reason = screen(b, dx, dy);
            if (!reason.empty()) {
                ++passedOver;
                lastReason = "(" + std::to_string(dx) + "," + std::to_string(dy) + ") " + reason;
                continue;
            }
            const double o = refineByStructure(b, dx, dy);
            const double T = std::fabs(tone - b.h);
            const double score = T + 12 * std::fabs(t - b.u) + b.knobs.sWeight * o;
            const bool ok = T < 12 && b.u / 2 < t && t < 2 * std::max(b.u, 0.4);
            if (traceDonor) {
                char buf[256];
                std::snprintf(buf, sizeof buf,
                              "donorcand: box %d,%d off %d,%d tone %.1f tex %.2f/%.2f struct %.2f score %.1f %s",
                              b.x0, b.y0, dx, dy, T, t, b.u, o, score, ok ? "ok" : "rejected");
                dlog(buf);
            }
            if (ok) accepted.push_back({score, dx, dy});
        }
    if (passedOver > 0)
        dlog("donor: box " + std::to_string(b.x0) + "," + std::to_string(b.y0) + ": " + std::to_string(passedOver) +
             " candidate(s) passed over, last " + lastReason);
    return accepted;
}

// Best first (equal scores in acceptance order), rotated by the attempt.
std::vector<Offset> ranked(std::vector<Candidate>& accepted, int attempt) {
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    std::vector<Offset> list;
    for (const Candidate& c : accepted) list.emplace_back(c.dx, c.dy);
    if (attempt > 0 && !list.empty()) {
        const std::size_t r = static_cast<std::size_t>(attempt) % list.size();
        std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(r), list.end());
    }
    return list;
}

}  // namespace

std::vector<std::vector<Offset>> donorOffsets(const Bytes& rgba, int width, int height, const Mask& mask,
                                              const std::vector<Box>& boxes, int attempt, bool) {
    std::vector<std::vector<Offset>> result(boxes.size());
    const SearchKnobs knobs{structMin(), structWeight(), donorForeignCheck(), donorBlobCheck()};
    // Each box's search reads the scan and the mask only: all run at once.
    dispatch::concurrentPerform(boxes.size(), [&](std::size_t bi) {
        if (outsideImage(boxes[bi], width, height, bi)) return;
        BoxSearch b(rgba, width, height, mask, boxes[bi], knobs);
        surroundLevels(b);
        surroundSpread(b);
        // A surround this varied is left to the other fills.
        if (b.s > 25) return;
        if (b.s >= knobs.sMin) structureRing(b);
        std::vector<Candidate> accepted = acceptedCandidates(b);
        result[bi] = ranked(accepted, attempt);
    });
    return result;
}

}  // namespace derodedo::Inpainter
