// The skirt clone fill: a shifted patch covering a component and a skirt of
// up to 4 px around it, chosen by the low-pass level of its footprint, and
// corrected per channel by the difference of the local median backgrounds.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/Knobs.h"
#include "repair/fills/CloneFills.h"
#include "repair/fills/CloneText.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace derodedo::Inpainter {
namespace {

constexpr int kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};  // (row, column)

using Directions = std::array<std::uint8_t, 8>;  // which of kDirs may be tried

// What the fill of one component reads.
struct Skirt {
    const Bytes& rgba;
    int width, height;
    const Mask& mask;
    LazyBoxBlur& lowBlur;

    double lum(int p) const { return luma(rgba, p); }
};

// The region of a component: its box grown by 6, clipped.
struct Region {
    int rx0, rx1, ry0, ry1, rw, rh;
};

Region regionOf(const Box& b, int width, int height) {
    Region r;
    r.rx0 = std::max(b.x0 - 6, 0);
    r.rx1 = std::min(b.x1 + 6, width - 1);
    r.ry0 = std::max(b.y0 - 6, 0);
    r.ry1 = std::min(b.y1 + 6, height - 1);
    r.rw = r.rx1 - r.rx0 + 1;
    r.rh = r.ry1 - r.ry0 + 1;
    return r;
}

// Footprint: the group dilated by a disc of radius 4, very dark and very
// bright film around the defect left out.
std::vector<int> footprintOf(const Skirt& k, const std::vector<int>& group, const Region& r) {
    const int width = k.width, rw = r.rw, rh = r.rh;
    std::vector<std::uint8_t> marked(static_cast<std::size_t>(rw) * rh, 0), isGroup(marked.size(), 0);
    for (int p : group) isGroup[static_cast<std::size_t>(p / width - r.ry0) * rw + (p % width - r.rx0)] = 1;
    for (int gy = 0; gy < rh; ++gy)
        for (int gx = 0; gx < rw; ++gx) {
            if (!isGroup[static_cast<std::size_t>(gy) * rw + gx]) continue;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    if (dx * dx + dy * dy > 16) continue;
                    const int x = gx + dx, y = gy + dy;
                    if (x < 0 || y < 0 || x >= rw || y >= rh) continue;
                    marked[static_cast<std::size_t>(y) * rw + x] = 1;
                }
        }
    std::vector<int> footprint;
    for (int gy = 0; gy < rh; ++gy)
        for (int gx = 0; gx < rw; ++gx) {
            const std::size_t q = static_cast<std::size_t>(gy) * rw + gx;
            if (!marked[q]) continue;
            const int p = (r.ry0 + gy) * width + r.rx0 + gx;
            const double l = k.lum(p);
            if (isGroup[q] || (l >= 16 && l <= 244)) footprint.push_back(p);
        }
    return footprint;
}

// The directions a varied surround allows: none unless it is a coherent soft
// ramp and soft ramps are allowed, then those along the ramp's iso-lines.
// Every direction on a flat surround.
std::optional<Directions> allowedDirections(const Skirt& k, const Box& b, const Region& r) {
    const int width = k.width, height = k.height;
    Directions allowed;
    allowed.fill(1);
    std::vector<double> sv;
    for (int y = r.ry0; y <= r.ry1; y += 2)
        for (int x = r.rx0; x <= r.rx1; x += 2) {
            const int p = y * width + x;
            if (!k.mask[static_cast<std::size_t>(p)]) sv.push_back(k.lum(p));
        }
    if (sv.size() < 33) return allowed;
    std::sort(sv.begin(), sv.end());
    const double nv = static_cast<double>(sv.size());
    if (!(sv[static_cast<std::size_t>(std::floor(0.9 * nv))] - sv[static_cast<std::size_t>(std::floor(0.1 * nv))] > 25))
        return allowed;

    std::vector<double> mags;
    double Sx = 0, Sy = 0;
    for (int y = std::max(b.y0 - 6, 1); y <= std::min(b.y1 + 6, height - 2); y += 2)
        for (int x = std::max(b.x0 - 6, 1); x <= std::min(b.x1 + 6, width - 2); x += 2) {
            const int p = y * width + x;
            if (k.mask[static_cast<std::size_t>(p)]) continue;
            const double gx = (static_cast<double>(k.lowBlur.value(0, p + 1)) - k.lowBlur.value(0, p - 1)) / 2;
            const double gy = (static_cast<double>(k.lowBlur.value(0, p + width)) - k.lowBlur.value(0, p - width)) / 2;
            mags.push_back(std::sqrt(gx * gx + gy * gy));
            Sx += gx;
            Sy += gy;
        }
    bool steep = mags.empty();
    double magSum = 0;
    for (double v : mags) magSum += v;
    if (!steep) {
        std::sort(mags.begin(), mags.end());
        const std::size_t q = std::min(mags.size() - 1, static_cast<std::size_t>(std::floor(0.9 * mags.size())));
        steep = mags[q] > 6;
    }
    if (!softRampEnabled() || steep) return std::nullopt;
    const double S = std::sqrt(Sx * Sx + Sy * Sy);
    const double coherence = magSum > 1e-6 ? S / magSum : 0.0;
    if (!(coherence >= softRampCoherence() && S > 1e-6)) return std::nullopt;
    const double pr = -Sy / S, qr = Sx / S;
    for (int d = 0; d < 8; ++d) {
        const double a = kDirs[d][0], bb = kDirs[d][1];
        allowed[static_cast<std::size_t>(d)] = std::fabs(pr * a + qr * bb) / std::sqrt(a * a + bb * bb) >= 0.7;
    }
    return allowed;
}

struct Choice {
    double z;
    int row, col;
};

// The tones of the clean film in a component's region: its 1st and 99th
// percentile luma. A donor that brings in film outside them (a piece of a
// line or an edge the mark does not lie on) would lay that picture in the
// gap.
struct FilmRange {
    double lo = 0, hi = 255;
};

FilmRange filmRangeOf(const Skirt& k, const Region& r) {
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(r.rw) * r.rh);
    for (int y = r.ry0; y <= r.ry1; ++y)
        for (int x = r.rx0; x <= r.rx1; ++x) {
            const int p = y * k.width + x;
            if (!k.mask[static_cast<std::size_t>(p)]) v.push_back(k.lum(p));
        }
    if (v.size() < 33) return {};
    const std::size_t a = v.size() / 100, b = v.size() - 1 - v.size() / 100;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(a), v.end());
    const double lo = v[a];
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(b), v.end());
    return {lo, v[b]};
}

// How far a donor pixel may stray from the film's tones before it counts as
// foreign picture.
constexpr double kForeignMargin = 12;

// The skirt overwrites clean film around the mark, so a donor must bring that
// film back as it was, give or take its grain: a ring pixel whose donor, once
// the two footprints' levels are matched, strays further than this many
// times the ring's typical stray (and never less than twice the foreign
// margin) carries picture the ring does not hold, a piece of a line or an
// edge laid on film the mark never touched.
constexpr double kRingStrays = 4;

// Whether the donor at `shift` changes no more than `allowed` of the
// footprint's clean ring pixels by more than their grain allows, the
// donor's level offset `level` taken out first. `strays` is scratch space
// kept across candidates.
bool keepsRing(const Skirt& k, const std::vector<int>& footprint, int shift, double level, std::size_t allowed,
               std::vector<double>& strays) {
    strays.clear();
    std::size_t beyondFloor = 0;
    for (int p : footprint)
        if (!k.mask[static_cast<std::size_t>(p)]) {
            const double v = std::fabs(k.lum(p + shift) - k.lum(p) - level);
            strays.push_back(v);
            beyondFloor += v > 2 * kForeignMargin;
        }
    // The limit is never below the floor: few enough beyond it settle it
    // without the median.
    if (beyondFloor <= allowed) return true;
    const auto mid = strays.begin() + static_cast<std::ptrdiff_t>(strays.size() / 2);
    std::nth_element(strays.begin(), mid, strays.end());
    const double limit = std::max(2 * kForeignMargin, kRingStrays * *mid);
    return static_cast<std::size_t>(std::count_if(strays.begin(), strays.end(), [&](double v) { return v > limit; })) <=
           allowed;
}

// Offset search: the donor footprint whose low-pass level is nearest the
// target's, on clean film, not too clipped and bringing no picture the film
// around the mark lacks (the same tolerance as for clipped donors). With
// attempt 0 the first distance that has one ends the search; a re-roll takes
// the attempt-th best.
std::optional<Choice> chooseOffset(const Skirt& k, const Box& b, const std::vector<int>& footprint, double target,
                                   const FilmRange& film, const Directions& allowed, int attempt) {
    const int width = k.width, height = k.height;
    const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    const int dd = std::max(b.area / std::max(bw, bh), 2);
    const int distances[3] = {dd + 10, dd + 22, dd + 38};
    std::optional<Choice> best;
    std::vector<Choice> accepted;
    const std::size_t fn = footprint.size();
    const std::size_t clipLimit = fn < 100 ? 2 : fn / 50;
    std::vector<double> strays;
    strays.reserve(fn);
    for (int r : distances) {
        bool any = false;
        for (int d = 0; d < 8; ++d) {
            if (!allowed[static_cast<std::size_t>(d)]) continue;
            const int rowOff = kDirs[d][0] * r, colOff = kDirs[d][1] * r;
            bool ok = true;
            std::size_t clipped = 0, foreign = 0;
            double sum = 0;
            for (int p : footprint) {
                const int x = p % width + colOff, y = p / width + rowOff;
                if (x < 0 || y < 0 || x >= width || y >= height) {
                    ok = false;
                    break;
                }
                const int s = y * width + x;
                if (k.mask[static_cast<std::size_t>(s)]) {
                    ok = false;
                    break;
                }
                const double l = k.lum(s);
                if (l < 16 || l > 244) ++clipped;
                if (l < film.lo - kForeignMargin || l > film.hi + kForeignMargin) ++foreign;
                sum += k.lowBlur.value(0, s);
            }
            if (!ok || clipped > clipLimit || foreign > clipLimit) continue;
            const double Z = std::fabs(sum / static_cast<double>(fn) - target);
            if (!(Z < 12)) continue;
            if (!keepsRing(k, footprint, rowOff * width + colOff, sum / static_cast<double>(fn) - target,
                           clipLimit, strays))
                continue;
            any = true;
            if (!best || Z < best->z) best = Choice{Z, rowOff, colOff};
            if (attempt >= 1) accepted.push_back({Z, rowOff, colOff});
        }
        if (attempt == 0 && any) break;
    }
    if (attempt >= 1 && !accepted.empty()) {
        std::stable_sort(accepted.begin(), accepted.end(), [](const Choice& a, const Choice& b2) { return a.z < b2.z; });
        return accepted[static_cast<std::size_t>(attempt) % accepted.size()];
    }
    return best;
}

// The median backgrounds over the region and its donor, which carry the
// film's large-scale tone from donor to target; none with the guide off.
struct Correction {
    std::vector<std::vector<float>> medians;
    int cx0 = 0, cy0 = 0, cw = 0, ch = 0;
};

Correction correctionPlanes(const Skirt& k, const Region& r, const Choice& chosen) {
    const int width = k.width, height = k.height;
    Correction cp;
    if (envIs("DERODEDO_NOGUIDE", "1")) return cp;
    cp.cx0 = std::max(std::min(r.rx0, r.rx0 + chosen.col) - 18, 0);
    cp.cy0 = std::max(std::min(r.ry0, r.ry0 + chosen.row) - 18, 0);
    const int cx1 = std::min(std::max(r.rx1, r.rx1 + chosen.col) + 18, width - 1);
    const int cy1 = std::min(std::max(r.ry1, r.ry1 + chosen.row) + 18, height - 1);
    const int cw = cp.cw = cx1 - cp.cx0 + 1;
    const int ch = cp.ch = cy1 - cp.cy0 + 1;
    std::vector<float> plane(static_cast<std::size_t>(cw) * ch);
    for (int ch0 = 0; ch0 < 3; ++ch0) {
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const std::size_t p = static_cast<std::size_t>(cp.cy0 + y) * width + static_cast<std::size_t>(cp.cx0 + x);
                plane[static_cast<std::size_t>(y) * cw + x] =
                    filmMedianSample(k.mask[p], x, y, static_cast<float>(k.rgba[p * 4 + ch0]));
            }
        cp.medians.push_back(LintRoller::medianBackground(plane, cw, ch, 16));
    }
    return cp;
}

// Every footprint pixel takes its donor's colour plus the correction from
// donor to target: the median backgrounds' where both lie in their crop, the
// low-pass otherwise.
void writePatch(Bytes& into, Words* out16, const Skirt& k, const std::vector<int>& footprint, const Choice& chosen,
                const Correction& cp) {
    const int width = k.width;
    const long long n = static_cast<long long>(width) * k.height;
    const long long offset = static_cast<long long>(chosen.row) * width + chosen.col;
    auto inCrop = [&](long long p) {
        const int x = static_cast<int>(p % width) - cp.cx0, y = static_cast<int>(p / width) - cp.cy0;
        return x >= 0 && y >= 0 && x < cp.cw && y < cp.ch;
    };
    auto cropAt = [&](int chn, long long p) {
        return cp.medians[static_cast<std::size_t>(chn)][static_cast<std::size_t>(p / width - cp.cy0) * cp.cw +
                                                         static_cast<std::size_t>(p % width - cp.cx0)];
    };
    for (int t : footprint) {
        const long long s = t + offset;
        if (s < 0 || s >= n) continue;
        for (int chn = 0; chn < 3; ++chn) {
            float corr;
            if (!cp.medians.empty() && inCrop(t) && inCrop(s))
                corr = cropAt(chn, t) - cropAt(chn, s);
            else
                corr = k.lowBlur.value(chn, t) - k.lowBlur.value(chn, static_cast<int>(s));
            const float v =
                std::clamp(corr + static_cast<float>(k.rgba[static_cast<std::size_t>(s) * 4 + chn]), 0.0f, 255.0f);
            into[static_cast<std::size_t>(t) * 4 + chn] = to8f(v);
            if (out16) (*out16)[static_cast<std::size_t>(t) * 4 + chn] = to16f(v);
        }
        if (out16) (*out16)[static_cast<std::size_t>(t) * 4 + 3] = 65535;
    }
}

// One component; false when it is passed by (left to the other fills).
bool fillComponent(Bytes& into, Words* out16, const Skirt& k, const std::vector<int>& group, const Box& b, int attempt,
                   std::vector<int>& footprint) {
    const Region r = regionOf(b, k.width, k.height);
    footprint = footprintOf(k, group, r);
    double target = 0;
    for (int p : footprint) target += k.lowBlur.value(0, p);
    target /= static_cast<double>(footprint.size());
    const std::optional<Directions> allowed = allowedDirections(k, b, r);
    if (!allowed) return false;
    const std::optional<Choice> chosen = chooseOffset(k, b, footprint, target, filmRangeOf(k, r), *allowed, attempt);
    if (!chosen) return false;
    const Correction cp = correctionPlanes(k, r, *chosen);
    writePatch(into, out16, k, footprint, *chosen, cp);
    const PixelSet footprintSet(footprint.begin(), footprint.end());
    const int changed = localizeChroma(footprint, into, out16, k.rgba, k.width, k.height, k.mask, footprintSet);
    if (changed > 0)
        dlog("clone (skirt): " + std::to_string(changed) + " of " + std::to_string(footprint.size()) +
             " px took the local film's color (donor chroma off by > " + decimalText(cloneChromaLimit()) + ")");
    return true;
}

}  // namespace

SkirtResult cloneSkirtFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                           const Components& components, const std::set<int>& which, LazyBoxBlur& lowBlur,
                           int attempt) {
    const std::vector<int>& indices = components.indices;
    const std::vector<int>& componentOf = components.componentOf;
    const std::vector<Box>& boxes = components.boxes;
    SkirtResult result;
    if (which.empty()) return result;
    std::map<int, std::vector<int>> groups;
    for (std::size_t e = 0; e < indices.size(); ++e)
        if (which.count(componentOf[e])) groups[componentOf[e]].push_back(indices[e]);
    Skirt k{rgba, width, height, mask, lowBlur};
    // A component reads the scan, the mask and the low-pass, and reads and
    // writes the fill over its footprint only (its pixels grown by the skirt):
    // components whose footprints keep apart are filled at once.
    std::vector<int> order;
    std::vector<Box> touched;
    for (int c : which) {
        auto git = groups.find(c);
        if (git == groups.end() || git->second.empty()) continue;
        Box t{width, height, -1, -1, 0};
        for (int p : git->second) {
            t.x0 = std::min(t.x0, p % width);
            t.x1 = std::max(t.x1, p % width);
            t.y0 = std::min(t.y0, p / width);
            t.y1 = std::max(t.y1, p / width);
        }
        order.push_back(c);
        touched.push_back(t);
    }
    std::vector<std::vector<int>> footprintOfRun(order.size());
    std::vector<std::uint8_t> filled(order.size(), 0);
    forEachComponent(touched, skirtCloneReach, width, height, [&](std::size_t i) {
        const int c = order[i];
        filled[i] = fillComponent(into, out16, k, groups.at(c), boxes[static_cast<std::size_t>(c)], attempt,
                                  footprintOfRun[i]);
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!filled[i]) continue;
        const std::vector<int>& group = groups.at(order[i]);
        result.claimed.insert(result.claimed.end(), group.begin(), group.end());
        result.footprints[order[i]] = std::move(footprintOfRun[i]);
    }
    return result;
}

}  // namespace derodedo::Inpainter
