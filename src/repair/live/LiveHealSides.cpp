// A live heal at a tonal boundary: hole pixels near the boundary that were
// never painted go back to context, and a stroke on one side of a boundary
// (or on the frame's rebate) is filled from its own side.

#include "repair/live/LiveHealDetail.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace derodedo::LiveHeal::detail {
namespace {

inline long long ip(double v) { return static_cast<long long>(v); }  // integer part, for the log lines

// One horizontal then one vertical 13-wide mean, each over the window's
// positions inside the crop.
std::vector<float> boxMean13(const std::vector<float>& in, int cw, int ch) {
    const std::size_t W = static_cast<std::size_t>(cw);
    std::vector<float> mid(in.size()), out(in.size());
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            double sum = 0;
            const int a = std::max(x - 6, 0), b = std::min(x + 6, cw - 1);
            for (int k = a; k <= b; ++k) sum += in[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(k)];
            mid[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] = static_cast<float>(sum / (b - a + 1));
        }
    for (int y = 0; y < ch; ++y) {
        const int a = std::max(y - 6, 0), b = std::min(y + 6, ch - 1);
        for (int x = 0; x < cw; ++x) {
            double sum = 0;
            for (int k = a; k <= b; ++k) sum += mid[static_cast<std::size_t>(k) * W + static_cast<std::size_t>(x)];
            out[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] = static_cast<float>(sum / (b - a + 1));
        }
    }
    return out;
}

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
    const std::vector<float> s = boxMean13(boxMean13(meanLuminance(heal.workingCrop, len), cw, ch), cw, ch);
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

bool sameSide(Heal& heal) {
    const std::size_t len = heal.len;
    const int cw = heal.cw, ch = heal.ch;
    const std::size_t W = static_cast<std::size_t>(cw);
    // ---- 1.
    if (heal.stopped()) return false;
    dlog("sameside: judging " + std::to_string(count(heal.writeMask)) + " px of stroke");

    // ---- 2.
    const std::vector<float> lum = meanLuminance(heal.workingCrop, len);
    const std::vector<float> bg = LintRoller::medianBackground(lum, cw, ch, 3);
    const Mask near3 = dilate(heal, heal.writeMask, 3);
    std::vector<float> ring;
    long long ctx = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (near3[i] && !heal.writeMask[i]) ring.push_back(bg[i]);
        if (!heal.hole[i]) ++ctx;
    }
    // ---- 3.
    if (ring.size() < 40 || ctx < 200)
        dlog("sameside: no verdict—stroke ring " + std::to_string(ring.size()) + " px (needs 40), context " +
             std::to_string(ctx) + " px (needs 200)");
    if (ring.size() < 40) return true;
    // ---- 4.
    std::sort(ring.begin(), ring.end());
    const float wholeLevel = ring[ring.size() / 2];
    float L = wholeLevel;
    std::vector<float> spreadRing = ring;
    // ---- 5. Side-aware own level.
    if (Inpainter::envIs("DERODEDO_SIDEAWARE", "1") && len > 0) {
        std::vector<float> holeLevels;
        for (std::size_t i = 0; i < len; ++i)
            if (heal.hole[i]) holeLevels.push_back(bg[i]);
        if (holeLevels.size() >= 8) {
            std::sort(holeLevels.begin(), holeLevels.end());
            const float m = holeLevels[holeLevels.size() / 2];
            std::vector<float> kept;
            for (float v : ring)
                if (std::fabs(v - m) <= std::fabs(v - (2 * wholeLevel - m))) kept.push_back(v);
            if (kept.size() >= 20) {
                L = kept[kept.size() / 2];
                spreadRing = kept;
                dlog("sameside: side-aware—ring " + std::to_string(kept.size()) + " of " + std::to_string(ring.size()) +
                     " px, level " + std::to_string(ip(L)) + " (whole-ring level was " + std::to_string(ip(wholeLevel)) +
                     ")");
            }
        }
    }
    // ---- 6. Context levels.
    std::vector<float> context;
    context.reserve(static_cast<std::size_t>(ctx));
    for (std::size_t i = 0; i < len; ++i)
        if (!heal.hole[i]) context.push_back(bg[i]);
    if (context.size() < 200) return true;
    std::sort(context.begin(), context.end());
    const float spread = context[context.size() * 9 / 10] - context[context.size() / 10];
    // ---- 7.
    std::vector<float> deviations;
    deviations.reserve(spreadRing.size());
    for (float v : spreadRing) deviations.push_back(std::fabs(v - L));
    std::sort(deviations.begin(), deviations.end());
    const float ringSpread = std::max(3.0f * deviations[deviations.size() / 2], 4.0f);
    if (spread <= 3 * ringSpread) {
        dlog("sameside: not one-sided (crop spread " + std::to_string(ip(spread)) + ", stroke ring spread " +
             std::to_string(ip(ringSpread)) + ", own side " + std::to_string(ip(L)) + ")—left to the routing");
        return true;
    }
    // ---- 8.
    const float t = 2.5f * ringSpread;
    auto far = [&](std::size_t i) { return std::fabs(bg[i] - L) > t; };
    std::vector<int> sameRing;
    for (std::size_t i = 0; i < len; ++i)
        if (near3[i] && !heal.hole[i] && !far(i)) sameRing.push_back(static_cast<int>(i));
    const Mask near48 = dilate(heal, heal.writeMask, 48);
    long long C48 = 0, A48 = 0;
    for (std::size_t i = 0; i < len; ++i)
        if (near48[i] && !heal.hole[i] && !heal.writeMask[i]) {
            ++C48;
            if (far(i)) ++A48;
        }
    // ---- 9. Far territory.
    long long H = 0, F = 0;
    std::vector<int> farList;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
            if (!heal.hole[i]) continue;
            ++H;
            int farN = 0, own = 0;
            for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, ch - 1); ++yy)
                for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, cw - 1); ++xx) {
                    const std::size_t q = static_cast<std::size_t>(yy) * W + static_cast<std::size_t>(xx);
                    if (heal.hole[q] || heal.writeMask[q]) continue;
                    (far(q) ? farN : own) += 1;
                }
            if (farN >= 3 && own < farN) {
                ++F;
                farList.push_back(static_cast<int>(i));
            }
        }
    // ---- 10. Decide.
    const bool onRebate = L < rebateDark || L > rebateLight;
    const std::string levelText = std::to_string(ip(L));
    if (barrierSameSide() && onRebate && rebateModelEnabled() && 100 * F <= 35 * H) {
        FullScan full{heal.rgba, heal.w, heal.h, heal.x0, heal.y0};
        heal.rebate = rebateModel(heal.sourceCrop, heal.source16 ? &*heal.source16 : nullptr, heal.hole,
                                  heal.writeMask, L, t, cw, ch, full, std::nullopt);
        if (heal.rebate) {
            heal.keepMask = heal.rebate->keep;
            dlog("rebatemodel: stroke on the rebate (side " + levelText + ", " + std::to_string(F) + " of " +
                 std::to_string(H) + " hole px in picture territory): " + heal.rebate->summary);
        }
    }
    if (!heal.rebate && F > 5 && barrierSameSide() && onRebate && 100 * F <= 8 * H) {
        heal.keepMask.assign(len, 0);
        for (int i : farList) heal.keepMask[static_cast<std::size_t>(i)] = 1;
        const int n = pictureHullMark(heal.keepMask, heal.writeMask, heal.hole, bg, L, t, cw, ch);
        if (n > 0) dlog("sameside: " + std::to_string(n) + " stroke px inside the picture's hull left as picture");
        dlog("sameside: stroke on the rebate (side " + levelText + ", " + std::to_string(F) + " of " + std::to_string(H) +
             " hole px in picture territory)—filled from the rebate, not rebuilt as a crossing");
    }
    const bool ruleKeep = !heal.rebate && !heal.keepMask.empty();

    // The far-side flood of the graze guard.
    struct Flood {
        Mask keep;
        std::vector<int> queue;
        int deepest = 0;
    };
    auto farFlood = [&](std::optional<int> reach) {
        Flood f;
        f.keep.assign(len, 0);
        std::vector<int> depth;
        for (int i : farList) {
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
                if (f.keep[q] || !(heal.hole[q] || heal.writeMask[q]) || !far(q)) continue;
                f.keep[q] = 1;
                f.queue.push_back(static_cast<int>(q));
                depth.push_back(d + 1);
            }
        }
        return f;
    };
    auto largestPiece = [&](const Mask* without) {
        Mask m(len, 0);
        for (std::size_t i = 0; i < len; ++i) m[i] = heal.hole[i] && !(without && (*without)[i]);
        std::size_t best = 0;
        for (const auto& piece : LintRoller::components(std::span<const std::uint8_t>(m), cw, ch))
            best = std::max(best, piece.size());
        return static_cast<long long>(best);
    };

    // ---- 11 … 13: which way to go.
    enum class Next { enclave, crossing, donors };
    bool graze = false;
    Next next;
    if (grazeGuard()) {
        if (F < 6 || heal.rebate) {
            next = C48 > 0 ? Next::enclave : Next::donors;
        } else if (ruleKeep || 100 * F > 2 * H) {
            next = C48 > 0 ? Next::enclave : Next::crossing;
        } else if (C48 >= 1 && 9 * A48 > 4 * C48) {
            next = Next::enclave;
        } else {
            Flood flood = farFlood(std::nullopt);
            const long long q0 = static_cast<long long>(flood.queue.size());
            const long long seeds = static_cast<long long>(farList.size());
            const bool longThin = flood.deepest > grazeDeep() && q0 < static_cast<long long>(grazeThin()) * flood.deepest;
            bool defect = false;
            if (longThin) {
                if (seeds * grazeLeak() >= q0)
                    dlog("sameside: the far-side flood ran " + std::to_string(flood.deepest) + " px deep and kept " +
                         std::to_string(q0) + " (under " + std::to_string(grazeThin()) +
                         " px wide)—long and thin, a defect");
                defect = true;
            } else if (seeds * grazeLeak() < q0) {
                defect = true;
            }
            if (defect) {
                flood = farFlood(grazeReach());
                dlog("sameside: the far-side flood ran " + std::to_string(q0) + " px from " + std::to_string(seeds) + " (" +
                     (longThin ? std::string("long and thin") : "over " + std::to_string(grazeLeak()) + "x") +
                     ")—a defect, not picture; only the " + std::to_string(flood.queue.size()) + " px within " +
                     std::to_string(grazeReach()) + " px of the edge can be kept");
            }
            const long long c = static_cast<long long>(flood.queue.size());
            if (static_cast<long long>(grazePercent()) * H < 100 * c) {
                dlog("sameside: not a graze—" + std::to_string(c) + " stroke px read as far side (bar " +
                     std::to_string(ip(t)) + ", over " + std::to_string(grazePercent()) + "% of " + std::to_string(H) + ")");
            } else {
                const long long P0 = largestPiece(nullptr), P1 = largestPiece(&flood.keep);
                if (P0 == 0 || P1 + 3 * c < P0) {
                    dlog("sameside: not a graze—without the " + std::to_string(c) + " far px the hole's main piece falls from " +
                         std::to_string(P0) + " to " + std::to_string(P1));
                } else {
                    graze = true;
                    heal.keepMask = flood.keep;
                    dlog("sameside: the stroke grazes an edge (" + std::to_string(F) + " of " + std::to_string(H) +
                         " hole px in far territory, own side " + levelText + ")—" + std::to_string(c) +
                         " px left as picture (flood " + std::to_string(flood.deepest) +
                         " px deep), the rest filled from its own side");
                }
            }
            next = C48 > 0 ? Next::enclave : (graze ? Next::donors : Next::crossing);
        }
    } else {
        next = C48 >= 1 ? Next::enclave : (F >= 6 && !heal.rebate ? Next::crossing : Next::donors);
    }
    if (next == Next::enclave) {
        if (9 * A48 > 4 * C48) {
            dlog("sameside: enclave—far side is " + std::to_string(100 * A48 / C48) + "% of the reach; full context kept");
            return true;
        }
        next = (graze || heal.rebate || F <= 5) ? Next::donors : Next::crossing;
    }
    if (next == Next::crossing) {
        if (!(barrierSameSide() && onRebate && 100 * F <= 8 * H)) {
            dlog("sameside: hole crosses the boundary (" + std::to_string(F) + " of " + std::to_string(H) +
                 " hole px in far territory, own side " + levelText +
                 "; rebate below 20 or above 240)—full context kept, the fill rebuilds the crossing");
            return true;
        }
    }
    // ---- 14. Same-side donors.
    if (sameRing.size() < 20) {
        dlog("sameside: skipped—only " + std::to_string(sameRing.size()) + " same-side donors beside the stroke");
        return true;
    }
    std::uint32_t s = static_cast<std::uint32_t>(sameRing.size() + 2654435769ULL);
    long long n = 0;
    if (graze) heal.replaced.assign(len, 0);
    for (std::size_t i = 0; i < len; ++i) {
        if (!near48[i] || heal.hole[i] || heal.writeMask[i] || !far(i)) continue;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const std::size_t d = static_cast<std::size_t>(sameRing[s % sameRing.size()]);
        for (std::size_t c = 0; c < 3; ++c) heal.workingCrop[i * 4 + c] = heal.workingCrop[d * 4 + c];
        if (heal.deep && heal.working16)
            for (std::size_t c = 0; c < 3; ++c) (*heal.working16)[i * 4 + c] = (*heal.working16)[d * 4 + c];
        if (graze) heal.replaced[i] = 1;
        ++n;
    }
    if (n > 0)
        dlog("sameside: " + std::to_string(n) + " px across a " + std::to_string(ip(spread)) +
             " level boundary replaced in the fill's context from " + std::to_string(sameRing.size()) +
             " same-side donors; hole " + std::to_string(count(heal.hole)) + " px (far-territory " + std::to_string(F) +
             " of " + std::to_string(H) + ")");
    return true;
}

}  // namespace derodedo::LiveHeal::detail
