// A live heal at a tonal boundary: hole pixels near the boundary that were
// never painted go back to context, and a stroke on one side of a boundary
// (or on the frame's rebate) is filled from its own side.

#include "repair/live/LiveHealDetail.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace derodedo::LiveHeal::detail {

// One horizontal then one vertical 13-wide mean, each over the window's
// positions inside the crop, as running sums. The planes are channel means of
// bytes and means of those: every value is 0 or at least 1/3 divided by 13 a
// pass, so each is a multiple of 2^-36 below 2^12 and every sum of them is
// exact in a double: adding the entering value and taking the leaving one
// gives the very sum a fresh window would.
void boxMean13(const std::vector<float>& in, std::vector<float>& out, std::vector<float>& mid,
               std::vector<double>& column, int cw, int ch) {
    const std::size_t W = static_cast<std::size_t>(cw);
    mid.resize(in.size());
    out.resize(in.size());
    column.assign(W, 0.0);
    // Rows of the first pass and columns of the second are summed separately, so
    // a crop of a live heal's size is cut into bands done on the pool; each
    // sum runs as it would in one pass.
    constexpr int band = 32;
    const bool split = in.size() >= (std::size_t{1} << 15);
    auto bands = [split](int extent, const auto& job) {
        const std::size_t n = static_cast<std::size_t>((extent + band - 1) / band);
        if (!split) {
            for (std::size_t b = 0; b < n; ++b) job(static_cast<int>(b) * band, std::min(extent, static_cast<int>(b + 1) * band));
            return;
        }
        dispatch::concurrentPerform(n, [&](std::size_t b) {
            job(static_cast<int>(b) * band, std::min(extent, static_cast<int>(b + 1) * band));
        });
    };
    bands(ch, [&](int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            const float* src = in.data() + static_cast<std::size_t>(y) * W;
            float* dst = mid.data() + static_cast<std::size_t>(y) * W;
            double sum = 0;
            for (int k = 0; k <= std::min(6, cw - 1); ++k) sum += src[k];
            for (int x = 0; x < cw; ++x) {
                if (x > 0) {
                    if (x + 6 < cw) sum += src[x + 6];
                    if (x - 7 >= 0) sum -= src[x - 7];
                }
                const int a = std::max(x - 6, 0), b = std::min(x + 6, cw - 1);
                dst[x] = static_cast<float>(sum / (b - a + 1));
            }
        }
    });
    bands(cw, [&](int firstColumn, int endColumn) {
        const std::size_t x0 = static_cast<std::size_t>(firstColumn), x1 = static_cast<std::size_t>(endColumn);
        for (int k = 0; k <= std::min(6, ch - 1); ++k) {
            const float* src = mid.data() + static_cast<std::size_t>(k) * W;
            for (std::size_t x = x0; x < x1; ++x) column[x] += src[x];
        }
        for (int y = 0; y < ch; ++y) {
            if (y > 0) {
                if (y + 6 < ch) {
                    const float* src = mid.data() + static_cast<std::size_t>(y + 6) * W;
                    for (std::size_t x = x0; x < x1; ++x) column[x] += src[x];
                }
                if (y - 7 >= 0) {
                    const float* src = mid.data() + static_cast<std::size_t>(y - 7) * W;
                    for (std::size_t x = x0; x < x1; ++x) column[x] -= src[x];
                }
            }
            const int a = std::max(y - 6, 0), b = std::min(y + 6, ch - 1);
            const double rows = b - a + 1;
            float* dst = out.data() + static_cast<std::size_t>(y) * W;
            for (std::size_t x = x0; x < x1; ++x) dst[x] = static_cast<float>(column[x] / rows);
        }
    });
}

namespace {

inline long long ip(double v) { return static_cast<long long>(v); }  // integer part, for the log lines

std::vector<float> meanLuminance(const Bytes& crop, std::size_t len) {
    std::vector<float> lum(len);
    for (std::size_t i = 0; i < len; ++i)
        lum[i] = (static_cast<float>(crop[i * 4]) + crop[i * 4 + 1] + crop[i * 4 + 2]) / 3.0f;
    return lum;
}

}  // namespace

bool edgeContext(Heal& heal) {
    if (!edgeContextGuard()) return true;
    const std::size_t len = heal.len;
    const int cw = heal.cw, ch = heal.ch;
    std::vector<float> s = meanLuminance(heal.workingCrop, len), once, mid;
    std::vector<double> column;
    boxMean13(s, once, mid, column, cw, ch);
    boxMean13(once, s, mid, column, cw, ch);
    Mask boundary(len, 0);
    int e = 0;
    for (int y = 1; y < ch - 1; ++y)
        for (int x = 1; x < cw - 1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(cw) + static_cast<std::size_t>(x);
            const float gx = (s[i + 1] - s[i - 1]) * 0.5f;
            const float gy = (s[i + static_cast<std::size_t>(cw)] - s[i - static_cast<std::size_t>(cw)]) * 0.5f;
            if (std::sqrt(gx * gx + gy * gy) >= 0.7f) {
                boundary[i] = 1;
                ++e;
            }
        }
    if (heal.stopped()) return false;
    const Mask reach = dilate(heal, boundary, 30);
    dlog("edgecontext: " + std::to_string(e) + " px on a tonal boundary, " + std::to_string(count(reach)) +
         " px within reach of one");
    heal.holeNoHeld = heal.hole;
    int n = 0;
    for (std::size_t i = 0; i < len; ++i)
        if (heal.hole[i] && reach[i] && !heal.writeMask[i]) {
            heal.hole[i] = 0;
            heal.restoreFromSource(i);
            ++n;
        }
    if (n > 0)
        dlog("edgecontext: " + std::to_string(n) + " px near the boundary handed back as context, of " +
             std::to_string(n + count(heal.hole)) + " in the hole");
    return true;
}

namespace {

// The values of the same-side rule over the crop.
struct SideRule {
    std::vector<float> bg;     // median background of the working crop's luminance
    Mask near3;                // the stroke grown by 3
    std::vector<float> ring;   // bg round the stroke, sorted once the level is taken
    long long ctx = 0;         // pixels outside the hole
    float L = 0;               // the own-side level
    std::vector<float> spreadRing;
    float spread = 0, ringSpread = 0, t = 0;
    std::vector<int> sameRing;  // same-side donors beside the stroke
    Mask near48;
    long long C48 = 0, A48 = 0;
    long long H = 0, F = 0;
    std::vector<int> farList;  // hole pixels in far territory
    bool onRebate = false;
    bool graze = false;

    bool far(std::size_t i) const { return std::fabs(bg[i] - L) > t; }
    std::string levelText() const { return std::to_string(ip(L)); }
};

// Where the rule goes after the rebate cases and the graze guard.
enum class Next { enclave, crossing, donors };

// The stroke's ring of background levels; false (after its line) when the
// ring is too short for a verdict.
bool ringLevels(const Heal& heal, SideRule& rule) {
    const std::size_t len = heal.len;
    const std::vector<float> lum = meanLuminance(heal.workingCrop, len);
    rule.bg = LintRoller::medianBackground(lum, heal.cw, heal.ch, 3);
    rule.near3 = dilate(heal, heal.writeMask, 3);
    for (std::size_t i = 0; i < len; ++i) {
        if (rule.near3[i] && !heal.writeMask[i]) rule.ring.push_back(rule.bg[i]);
        if (!heal.hole[i]) ++rule.ctx;
    }
    if (rule.ring.size() < 40 || rule.ctx < 200)
        dlog("sameside: no verdict—stroke ring " + std::to_string(rule.ring.size()) + " px (needs 40), context " +
             std::to_string(rule.ctx) + " px (needs 200)");
    return rule.ring.size() >= 40;
}

// The whole-ring level, or the side-aware level when asked for.
void ownSideLevel(const Heal& heal, SideRule& rule) {
    std::vector<float>& ring = rule.ring;
    std::sort(ring.begin(), ring.end());
    const float wholeLevel = ring[ring.size() / 2];
    rule.L = wholeLevel;
    rule.spreadRing = ring;
    if (!Inpainter::envIs("DERODEDO_SIDEAWARE", "1") || heal.len == 0) return;
    std::vector<float> holeLevels;
    for (std::size_t i = 0; i < heal.len; ++i)
        if (heal.hole[i]) holeLevels.push_back(rule.bg[i]);
    if (holeLevels.size() < 8) return;
    std::sort(holeLevels.begin(), holeLevels.end());
    const float m = holeLevels[holeLevels.size() / 2];
    std::vector<float> kept;
    for (float v : ring)
        if (std::fabs(v - m) <= std::fabs(v - (2 * wholeLevel - m))) kept.push_back(v);
    if (kept.size() < 20) return;
    rule.L = kept[kept.size() / 2];
    rule.spreadRing = kept;
    dlog("sameside: side-aware—ring " + std::to_string(kept.size()) + " of " + std::to_string(ring.size()) +
         " px, level " + std::to_string(ip(rule.L)) + " (whole-ring level was " + std::to_string(ip(wholeLevel)) + ")");
}

// The spread of the context levels within reach of the stroke (48 px): the
// picture beyond does not make a stroke one-sided. False when the context
// is too small.
bool contextSpread(const Heal& heal, SideRule& rule) {
    rule.near48 = dilate(heal, heal.writeMask, 48);
    // The background is whole levels, so the two ranks come from a count per
    // level; a value off the levels (none expected) falls back to sorting.
    std::array<std::size_t, 256> perLevel{};
    std::size_t size = 0;
    bool whole = true;
    for (std::size_t i = 0; i < heal.len; ++i) {
        if (heal.hole[i] || !rule.near48[i]) continue;
        const float v = rule.bg[i];
        const int level = v >= 0.0f && v <= 255.0f ? static_cast<int>(v) : -1;
        if (level < 0 || static_cast<float>(level) != v) whole = false;
        else ++perLevel[static_cast<std::size_t>(level)];
        ++size;
    }
    if (size < 200) return false;
    if (whole) {
        auto atRank = [&](std::size_t rank) {
            std::size_t seen = 0;
            std::size_t level = 0;
            while (seen + perLevel[level] <= rank) seen += perLevel[level++];
            return static_cast<float>(level);
        };
        rule.spread = atRank(size * 9 / 10) - atRank(size / 10);
        return true;
    }
    std::vector<float> context;
    context.reserve(size);
    for (std::size_t i = 0; i < heal.len; ++i)
        if (!heal.hole[i] && rule.near48[i]) context.push_back(rule.bg[i]);
    std::sort(context.begin(), context.end());
    rule.spread = context[context.size() * 9 / 10] - context[context.size() / 10];
    return true;
}

// False (after its line) when the crop is not one-sided.
bool oneSided(SideRule& rule) {
    std::vector<float> deviations;
    deviations.reserve(rule.spreadRing.size());
    for (float v : rule.spreadRing) deviations.push_back(std::fabs(v - rule.L));
    std::sort(deviations.begin(), deviations.end());
    rule.ringSpread = std::max(3.0f * deviations[deviations.size() / 2], 4.0f);
    if (rule.spread <= 3 * rule.ringSpread) {
        dlog("sameside: not one-sided (crop spread " + std::to_string(ip(rule.spread)) + ", stroke ring spread " +
             std::to_string(ip(rule.ringSpread)) + ", own side " + std::to_string(ip(rule.L)) + ")—left to the routing");
        return false;
    }
    return true;
}

// The tolerance, the same-side donors and the far share of the reach.
void donorsAndReach(const Heal& heal, SideRule& rule) {
    const std::size_t len = heal.len;
    rule.t = 2.5f * rule.ringSpread;
    for (std::size_t i = 0; i < len; ++i)
        if (rule.near3[i] && !heal.hole[i] && !rule.far(i)) rule.sameRing.push_back(static_cast<int>(i));
    for (std::size_t i = 0; i < len; ++i)
        if (rule.near48[i] && !heal.hole[i] && !heal.writeMask[i]) {
            ++rule.C48;
            if (rule.far(i)) ++rule.A48;
        }
}

// Hole pixels whose 5×5 context is mostly far side.
void farTerritory(const Heal& heal, SideRule& rule) {
    const int cw = heal.cw, ch = heal.ch;
    const std::size_t W = static_cast<std::size_t>(cw);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
            if (!heal.hole[i]) continue;
            ++rule.H;
            int farN = 0, own = 0;
            for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, ch - 1); ++yy)
                for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, cw - 1); ++xx) {
                    const std::size_t q = static_cast<std::size_t>(yy) * W + static_cast<std::size_t>(xx);
                    if (heal.hole[q] || heal.writeMask[q]) continue;
                    (rule.far(q) ? farN : own) += 1;
                }
            if (farN >= 3 && own < farN) {
                ++rule.F;
                rule.farList.push_back(static_cast<int>(i));
            }
        }
}

// A stroke on the rebate: rebuilt by the edge model, or else filled from the
// rebate with the picture's pixels left as they are.
void strokeOnRebate(Heal& heal, SideRule& rule) {
    const long long F = rule.F, H = rule.H;
    rule.onRebate = rule.L < rebateDark || rule.L > rebateLight;
    if (barrierSameSide() && rule.onRebate && rebateModelEnabled() && 100 * F <= 35 * H) {
        FullScan full{heal.rgba, heal.w, heal.h, heal.x0, heal.y0};
        heal.rebate = rebateModel(heal.sourceCrop, heal.source16 ? &*heal.source16 : nullptr, heal.hole,
                                  heal.writeMask, rule.L, rule.t, heal.cw, heal.ch, full, std::nullopt);
        if (heal.rebate) {
            heal.keepMask = heal.rebate->keep;
            dlog("rebatemodel: stroke on the rebate (side " + rule.levelText() + ", " + std::to_string(F) + " of " +
                 std::to_string(H) + " hole px in picture territory): " + heal.rebate->summary);
        }
    }
    if (!heal.rebate && F > 5 && barrierSameSide() && rule.onRebate && 100 * F <= 8 * H) {
        heal.keepMask.assign(heal.len, 0);
        for (int i : rule.farList) heal.keepMask[static_cast<std::size_t>(i)] = 1;
        const int n = pictureHullMark(heal.keepMask, heal.writeMask, heal.hole, rule.bg, rule.L, rule.t, heal.cw, heal.ch);
        if (n > 0) dlog("sameside: " + std::to_string(n) + " stroke px inside the picture's hull left as picture");
        dlog("sameside: stroke on the rebate (side " + rule.levelText() + ", " + std::to_string(F) + " of " +
             std::to_string(H) + " hole px in picture territory)—filled from the rebate, not rebuilt as a crossing");
    }
}

// The far-side flood of the graze guard.
struct Flood {
    Mask keep;
    std::vector<int> queue;
    int deepest = 0;
};

Flood farFlood(const Heal& heal, const SideRule& rule, std::optional<int> reach) {
    const int cw = heal.cw, ch = heal.ch;
    const std::size_t W = static_cast<std::size_t>(cw);
    Flood f;
    f.keep.assign(heal.len, 0);
    std::vector<int> depth;
    for (int i : rule.farList) {
        f.keep[static_cast<std::size_t>(i)] = 1;
        f.queue.push_back(i);
        depth.push_back(0);
    }
    for (std::size_t head = 0; head < f.queue.size(); ++head) {
        const int d = depth[head];
        f.deepest = std::max(f.deepest, d);
        if (reach && d >= *reach) continue;
        const int e = f.queue[head];
        const int x = e % cw, y = e / cw;
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= cw || ny[k] >= ch) continue;
            const std::size_t q = static_cast<std::size_t>(ny[k]) * W + static_cast<std::size_t>(nx[k]);
            if (f.keep[q] || !(heal.hole[q] || heal.writeMask[q]) || !rule.far(q)) continue;
            f.keep[q] = 1;
            f.queue.push_back(static_cast<int>(q));
            depth.push_back(d + 1);
        }
    }
    return f;
}

// The size of the hole's largest 4-connected piece, leaving out `without`.
long long largestPiece(const Heal& heal, const Mask* without) {
    Mask m(heal.len, 0);
    for (std::size_t i = 0; i < heal.len; ++i) m[i] = heal.hole[i] && !(without && (*without)[i]);
    std::size_t best = 0;
    for (const auto& piece : LintRoller::components(std::span<const std::uint8_t>(m), heal.cw, heal.ch))
        best = std::max(best, piece.size());
    return static_cast<long long>(best);
}

// The graze test by the far-side flood: true when the stroke only grazes the
// edge, and then the flood's pixels are left as picture.
bool grazes(Heal& heal, const SideRule& rule) {
    const long long F = rule.F, H = rule.H;
    Flood flood = farFlood(heal, rule, std::nullopt);
    const long long q0 = static_cast<long long>(flood.queue.size());
    const long long seeds = static_cast<long long>(rule.farList.size());
    const bool longThin = flood.deepest > grazeDeep() && q0 < static_cast<long long>(grazeThin()) * flood.deepest;
    bool defect = false;
    if (longThin) {
        if (seeds * grazeLeak() >= q0)
            dlog("sameside: the far-side flood ran " + std::to_string(flood.deepest) + " px deep and kept " +
                 std::to_string(q0) + " (under " + std::to_string(grazeThin()) + " px wide)—long and thin, a defect");
        defect = true;
    } else if (seeds * grazeLeak() < q0) {
        defect = true;
    }
    if (defect) {
        flood = farFlood(heal, rule, grazeReach());
        dlog("sameside: the far-side flood ran " + std::to_string(q0) + " px from " + std::to_string(seeds) + " (" +
             (longThin ? std::string("long and thin") : "over " + std::to_string(grazeLeak()) + "x") +
             ")—a defect, not picture; only the " + std::to_string(flood.queue.size()) + " px within " +
             std::to_string(grazeReach()) + " px of the edge can be kept");
    }
    const long long c = static_cast<long long>(flood.queue.size());
    if (static_cast<long long>(grazePercent()) * H < 100 * c) {
        dlog("sameside: not a graze—" + std::to_string(c) + " stroke px read as far side (bar " +
             std::to_string(ip(rule.t)) + ", over " + std::to_string(grazePercent()) + "% of " + std::to_string(H) + ")");
        return false;
    }
    const long long P0 = largestPiece(heal, nullptr), P1 = largestPiece(heal, &flood.keep);
    if (P0 == 0 || P1 + 3 * c < P0) {
        dlog("sameside: not a graze—without the " + std::to_string(c) + " far px the hole's main piece falls from " +
             std::to_string(P0) + " to " + std::to_string(P1));
        return false;
    }
    heal.keepMask = flood.keep;
    dlog("sameside: the stroke grazes an edge (" + std::to_string(F) + " of " + std::to_string(H) +
         " hole px in far territory, own side " + rule.levelText() + ")—" + std::to_string(c) +
         " px left as picture (flood " + std::to_string(flood.deepest) + " px deep), the rest filled from its own side");
    return true;
}

// The graze guard, or without it the plain order: which test comes next.
Next grazeGuardRoute(Heal& heal, SideRule& rule) {
    const long long F = rule.F, H = rule.H, C48 = rule.C48, A48 = rule.A48;
    if (!grazeGuard()) return C48 >= 1 ? Next::enclave : (F >= 6 && !heal.rebate ? Next::crossing : Next::donors);
    const bool ruleKeep = !heal.rebate && !heal.keepMask.empty();
    if (F < 6 || heal.rebate) return C48 > 0 ? Next::enclave : Next::donors;
    if (ruleKeep || 100 * F > 2 * H) return C48 > 0 ? Next::enclave : Next::crossing;
    if (C48 >= 1 && 9 * A48 > 4 * C48) return Next::enclave;
    rule.graze = !heal.foundInALoop() && grazes(heal, rule);
    return C48 > 0 ? Next::enclave : (rule.graze ? Next::donors : Next::crossing);
}

// A stroke that reaches over a boundary into picture on the far side (a
// brush over a speck beside a blade) has painted picture, not a defect,
// there, unless the far side's part holds something that stands out from
// the far side as the stroke's defect stands out from its own. When it holds
// nothing of the kind, those pixels are left as picture; true then.
// A loop's found speck is none of it left as picture by the graze or the
// far-side test, which judge where a brush strayed: at a boundary its heal
// keeps the full context, as the whole-image repair of the same mark does.
bool farSideIsPicture(Heal& heal, const SideRule& rule) {
    if (rule.farList.empty() || heal.rebate || heal.foundInALoop()) return false;
    const Flood flood = farFlood(heal, rule, std::nullopt);
    std::vector<double> own, far;
    for (std::size_t i = 0; i < heal.len; ++i) {
        if (heal.hole[i] && !flood.keep[i]) own.push_back(heal.lumAt(i));
        if (rule.near48[i] && !heal.hole[i] && !heal.writeMask[i] && rule.far(i)) far.push_back(rule.bg[i]);
    }
    if (own.empty() || far.empty()) return false;
    const auto [sign, contrast] = Inpainter::departure(own, rule.L, strokeTail);
    std::nth_element(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(far.size() / 2), far.end());
    const double farLevel = far[far.size() / 2];
    const double bar = std::max(contrast / 2, static_cast<double>(rule.ringSpread));
    std::size_t standing = 0;
    for (int q : flood.queue) standing += sign * (heal.lumAt(static_cast<std::size_t>(q)) - farLevel) > bar;
    // A few grain or edge pixels past the bar are no defect.
    if (50 * standing > flood.queue.size()) return false;
    if (heal.keepMask.empty()) heal.keepMask.assign(heal.len, 0);
    for (int q : flood.queue) heal.keepMask[static_cast<std::size_t>(q)] = 1;
    dlog("sameside: the far side (level " + std::to_string(ip(farLevel)) + ") holds nothing that stands out as the " +
         "defect does (" + std::to_string(standing) + " of " + std::to_string(flood.queue.size()) + " px past " +
         std::to_string(ip(bar)) + " levels)—those px left as picture");
    return true;
}

// The enclave and crossing tests; true (after its line) when the full context
// is kept and the rule ends.
bool fullContextKept(Heal& heal, SideRule& rule, Next next) {
    const long long F = rule.F, H = rule.H, C48 = rule.C48, A48 = rule.A48;
    if (next == Next::enclave) {
        if (9 * A48 > 4 * C48) {
            farSideIsPicture(heal, rule);
            dlog("sameside: enclave—far side is " + std::to_string(100 * A48 / C48) + "% of the reach; full context kept");
            return true;
        }
        next = (rule.graze || heal.rebate || F <= 5) ? Next::donors : Next::crossing;
    }
    if (next == Next::crossing && !(barrierSameSide() && rule.onRebate && 100 * F <= 8 * H)) {
        // Picture on the far side is kept, and the rest filled from the
        // stroke's own side as at a graze.
        if (farSideIsPicture(heal, rule)) {
            rule.graze = true;
            return false;
        }
        dlog("sameside: hole crosses the boundary (" + std::to_string(F) + " of " + std::to_string(H) +
             " hole px in far territory, own side " + rule.levelText() +
             "; rebate below 20 or above 240)—full context kept, the fill rebuilds the crossing");
        return true;
    }
    return false;
}

// Far-side context near the stroke replaced by same-side donors, so the fill
// cannot read the far side.
void replaceFarContext(Heal& heal, const SideRule& rule) {
    const std::vector<int>& sameRing = rule.sameRing;
    if (sameRing.size() < 20) {
        dlog("sameside: skipped—only " + std::to_string(sameRing.size()) + " same-side donors beside the stroke");
        return;
    }
    const std::size_t len = heal.len;
    std::uint32_t s = static_cast<std::uint32_t>(sameRing.size() + 2654435769ULL);
    long long n = 0;
    if (rule.graze) heal.replaced.assign(len, 0);
    for (std::size_t i = 0; i < len; ++i) {
        if (!rule.near48[i] || heal.hole[i] || heal.writeMask[i] || !rule.far(i)) continue;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const std::size_t d = static_cast<std::size_t>(sameRing[s % sameRing.size()]);
        for (std::size_t c = 0; c < 3; ++c) heal.workingCrop[i * 4 + c] = heal.workingCrop[d * 4 + c];
        if (heal.deep && heal.working16)
            for (std::size_t c = 0; c < 3; ++c) (*heal.working16)[i * 4 + c] = (*heal.working16)[d * 4 + c];
        if (rule.graze) heal.replaced[i] = 1;
        ++n;
    }
    if (n > 0)
        dlog("sameside: " + std::to_string(n) + " px across a " + std::to_string(ip(rule.spread)) +
             " level boundary replaced in the fill's context from " + std::to_string(sameRing.size()) +
             " same-side donors; hole " + std::to_string(count(heal.hole)) + " px (far-territory " +
             std::to_string(rule.F) + " of " + std::to_string(rule.H) + ")");
}

}  // namespace

bool sameSide(Heal& heal) {
    if (heal.stopped()) return false;
    dlog("sameside: judging " + std::to_string(count(heal.writeMask)) + " px of stroke");
    SideRule rule;
    if (!ringLevels(heal, rule)) return true;
    ownSideLevel(heal, rule);
    if (!contextSpread(heal, rule)) return true;
    if (!oneSided(rule)) return true;
    donorsAndReach(heal, rule);
    farTerritory(heal, rule);
    strokeOnRebate(heal, rule);
    const Next next = grazeGuardRoute(heal, rule);
    if (fullContextKept(heal, rule, next)) return true;
    replaceFarContext(heal, rule);
    return true;
}

}  // namespace derodedo::LiveHeal::detail
