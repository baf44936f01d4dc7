#include "repair/fills/TVRefine.h"

#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace derodedo::Inpainter {

// ---- Ring spread and the RGB box blur --------------------------------------------------

double ringSpread(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box) {
    const int xa = std::max(box.x0 - 6, 0), xb = std::min(box.x1 + 6, width - 1);
    const int ya = std::max(box.y0 - 6, 0), yb = std::min(box.y1 + 6, height - 1);
    std::vector<double> v;
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x) {
            const int i = y * width + x;
            if (!mask[static_cast<std::size_t>(i)]) v.push_back(luma(rgba, i));
        }
    const std::size_t n = v.size();
    if (n <= 23) return std::numeric_limits<double>::max();
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(0.9 * static_cast<double>(n))] -
           v[static_cast<std::size_t>(0.1 * static_cast<double>(n))];
}

void boxBlurRGB(std::vector<double>& rgb, int w, int h, int radius) {
    if (w <= 20 || h <= 20) return;
    const std::size_t W = static_cast<std::size_t>(w);
    const double div = 2.0 * radius + 1;
    std::vector<double> tmp(rgb.size());
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < h; ++y) {
            const double* row = rgb.data() + static_cast<std::size_t>(y) * W * 3;
            double* dst = tmp.data() + static_cast<std::size_t>(y) * W * 3;
            double s = 0;
            for (int j = -radius; j <= radius; ++j) s += row[static_cast<std::size_t>(std::clamp(j, 0, w - 1)) * 3 + c];
            for (int x = 0; x < w; ++x) {
                dst[static_cast<std::size_t>(x) * 3 + c] = s / div;
                s += row[static_cast<std::size_t>(std::min(x + radius + 1, w - 1)) * 3 + c];
                s -= row[static_cast<std::size_t>(std::max(x - radius, 0)) * 3 + c];
            }
        }
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int j = -radius; j <= radius; ++j)
                s += tmp[(static_cast<std::size_t>(std::clamp(j, 0, h - 1)) * W + x) * 3 + c];
            for (int y = 0; y < h; ++y) {
                rgb[(static_cast<std::size_t>(y) * W + x) * 3 + c] = s / div;
                s += tmp[(static_cast<std::size_t>(std::min(y + radius + 1, h - 1)) * W + x) * 3 + c];
                s -= tmp[(static_cast<std::size_t>(std::max(y - radius, 0)) * W + x) * 3 + c];
            }
        }
    }
}

// ---- TV regrain ---------------------------------------------------------------------------

namespace {

struct XorShift {
    std::uint64_t x;
    double uniform() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<double>(x % 100000) / 100000.0;
    }
    std::pair<int, int> shift(double span, double base) {
        const double u1 = uniform(), u2 = uniform();
        const double angle = 2 * std::numbers::pi * u1, radius = u2 * span + base;
        return {static_cast<int>(std::lround(std::cos(angle) * radius)),
                static_cast<int>(std::lround(std::sin(angle) * radius))};
    }
};

inline int toneBin(double r, double g, double b) {
    const double mean = (r + g + b) / 3.0;
    return std::min(std::max(static_cast<int>(mean / 256.0 * 8.0), 0), 7);
}

double upperMedian(std::vector<double> v) {
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

}  // namespace

void tvRegrain(std::vector<double>& plane, const Bytes& rgba, int width, int height, int x0, int y0, int pw, int ph,
               const Mask& hole) {
    if (pw <= 0 || ph <= 0) return;
    int minX = pw, maxX = -1, minY = ph, maxY = -1;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            if (hole[static_cast<std::size_t>(y) * pw + x]) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    if (maxX < 0) return;
    const int bw = maxX - minX + 1, bh = maxY - minY + 1;
    const int ext = std::max(bw, bh);
    const int m = ext + 24;
    const int rx0 = std::max(x0 - m, 0), rx1 = std::min(x0 + pw - 1 + m, width - 1);
    const int ry0 = std::max(y0 - m, 0), ry1 = std::min(y0 + ph - 1 + m, height - 1);
    const int rw = rx1 - rx0 + 1, rh = ry1 - ry0 + 1;
    if (rw < 8 || rh < 8) return;
    const std::size_t rn = static_cast<std::size_t>(rw) * static_cast<std::size_t>(rh);

    std::vector<double> buf(rn * 3);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            const std::size_t s = (static_cast<std::size_t>(ry0 + y) * width + static_cast<std::size_t>(rx0 + x)) * 4;
            const std::size_t d = (static_cast<std::size_t>(y) * rw + x) * 3;
            buf[d] = rgba[s];
            buf[d + 1] = rgba[s + 1];
            buf[d + 2] = rgba[s + 2];
        }
    int passes = 1;
    if (auto v = envValue("DERODEDO_GRAINBAND"))
        if (auto parsed = parseIntegerText(*v)) passes = static_cast<int>(std::clamp<std::int64_t>(*parsed, 1, 6));
    std::vector<double> blurred = buf;
    for (int k = 0; k < passes; ++k) blurSeparable(blurred, rw, rh);
    std::vector<double> hp(rn * 3);
    for (std::size_t i = 0; i < rn * 3; ++i) hp[i] = buf[i] - blurred[i];
    const bool coarse = envIs("DERODEDO_MID", "1") && (ext >= 48 || bw * bh >= 600);
    std::vector<double> mid;
    if (coarse) {
        std::vector<double> wide = buf;
        boxBlurRGB(wide, rw, rh, 10);
        boxBlurRGB(wide, rw, rh, 10);
        mid.resize(rn * 3);
        for (std::size_t i = 0; i < rn * 3; ++i) mid[i] = blurred[i] - wide[i];
    }

    // Region hole flags, their 17 × 17 neighbourhood, and the ring.
    std::vector<std::uint8_t> rhole(rn, 0);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            if (hole[static_cast<std::size_t>(y) * pw + x]) {
                const int gx = x0 + x - rx0, gy = y0 + y - ry0;
                if (gx >= 0 && gy >= 0 && gx < rw && gy < rh) rhole[static_cast<std::size_t>(gy) * rw + gx] = 1;
            }
    std::vector<std::uint8_t> horiz(rn, 0), near(rn, 0);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            bool any = false;
            for (int xx = std::max(0, x - 8); xx <= std::min(rw - 1, x + 8) && !any; ++xx)
                any = rhole[static_cast<std::size_t>(y) * rw + xx];
            horiz[static_cast<std::size_t>(y) * rw + x] = any;
        }
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            bool any = false;
            for (int yy = std::max(0, y - 8); yy <= std::min(rh - 1, y + 8) && !any; ++yy)
                any = horiz[static_cast<std::size_t>(yy) * rw + x];
            near[static_cast<std::size_t>(y) * rw + x] = any;
        }
    std::vector<int> ring;
    for (std::size_t i = 0; i < rn; ++i)
        if (near[i] && !rhole[i]) ring.push_back(static_cast<int>(i));
    if (ring.size() < 32) return;

    std::vector<double> ringAbs;
    ringAbs.reserve(ring.size());
    for (int i : ring) ringAbs.push_back(std::fabs(hp[static_cast<std::size_t>(i) * 3]));
    const double sigma = 1.4826 * upperMedian(ringAbs);

    double binSum[8] = {}, strength[8];
    int binCount[8] = {};
    for (int i : ring) {
        const std::size_t k = static_cast<std::size_t>(i) * 3;
        const int b = toneBin(buf[k], buf[k + 1], buf[k + 2]);
        binSum[b] += std::fabs(hp[k]);
        ++binCount[b];
    }
    for (int b = 0; b < 8; ++b) strength[b] = binCount[b] >= 8 ? 1.4826 * binSum[b] / binCount[b] : sigma;
    for (int b = 0, last = -1; b < 8; ++b) {
        if (binCount[b] >= 8)
            last = b;
        else if (last >= 0)
            strength[b] = strength[last];
    }
    for (int b = 7, next = -1; b >= 0; --b) {
        if (binCount[b] >= 8)
            next = b;
        else if (next >= 0)
            strength[b] = strength[next];
    }

    const std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::int64_t>(y0)) * 73856093ULL) ^
                            (static_cast<std::uint64_t>(static_cast<std::int64_t>(x0)) * 19349663ULL);
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;
    const double limit = 3 * sigma + 1;
    std::vector<int> holes;
    for (std::size_t i = 0; i < rn; ++i)
        if (rhole[i]) holes.push_back(static_cast<int>(i));

    auto landsOnFilm = [&](const std::vector<int>& list, int dx, int dy) {
        for (int i : list) {
            const int x = i % rw + dx, y = i / rw + dy;
            if (x < 0 || y < 0 || x >= rw || y >= rh) return false;
            if (rhole[static_cast<std::size_t>(y) * rw + x]) return false;
        }
        return true;
    };

    // Donor shift: the candidate whose residual strength is nearest the ring's.
    XorShift rng{h ? h : golden};
    const int span = m / 2;
    const int base = 6 * std::min(bw, bh) >= 40 ? 6 * std::min(bw, bh) / 10 : 4;
    bool found = false;
    int sdx = 0, sdy = 0;
    double bestErr = 0;
    std::vector<double> landing;
    for (int cand = 0; cand < 64; ++cand) {
        const auto [dx, dy] = rng.shift(span, base);
        if (!landsOnFilm(holes, dx, dy)) continue;
        landing.clear();
        for (int i : holes) {
            const std::size_t q = static_cast<std::size_t>(i / rw + dy) * rw + static_cast<std::size_t>(i % rw + dx);
            landing.push_back(std::fabs(hp[q * 3]));
        }
        const double err = std::fabs(1.4826 * upperMedian(landing) - sigma);
        if (!found || err < bestErr) {
            found = true;
            bestErr = err;
            sdx = dx;
            sdy = dy;
        }
        if (bestErr < 0.1 * sigma) break;
    }
    if (!found) return;

    // Strips along long holes (coarse band only).
    const bool strips = coarse && ext >= 144;
    const int nB = strips ? ext / 24 : 1;
    std::vector<std::pair<int, int>> stripShift(static_cast<std::size_t>(nB), {sdx, sdy});
    auto stripOf = [&](int x, int y, int& t) {
        t = bw < bh ? y - minY : x - minX;
        return std::min(std::max(t * nB / ext, 0), nB - 1);
    };
    if (strips) {
        std::vector<std::vector<int>> members(static_cast<std::size_t>(nB));
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                if (!hole[static_cast<std::size_t>(y) * pw + x]) continue;
                int t;
                const int k = stripOf(x, y, t);
                const int gx = x0 + x - rx0, gy = y0 + y - ry0;
                members[static_cast<std::size_t>(k)].push_back(gy * rw + gx);
            }
        for (int k = 0; k < nB; ++k) {
            const std::uint64_t s = (static_cast<std::uint64_t>(k) * 83492791ULL) ^ h;
            XorShift sr{s ? s : golden};
            for (int cand = 0; cand < 40; ++cand) {
                const auto shiftK = sr.shift(m / 2, 24);
                if (landsOnFilm(members[static_cast<std::size_t>(k)], shiftK.first, shiftK.second)) {
                    stripShift[static_cast<std::size_t>(k)] = shiftK;
                    break;
                }
            }
        }
    }
    auto inRegion = [&](int x, int y) { return x >= 0 && y >= 0 && x < rw && y < rh; };

    // Coarse-band levels.
    double midMean[3] = {0, 0, 0};
    double midGain = 1, midLimit = limit;
    if (coarse) {
        std::vector<double> ringMid, donorMid;
        for (int i : ring) ringMid.push_back(std::fabs(mid[static_cast<std::size_t>(i) * 3]));
        double sums[3] = {0, 0, 0};
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                if (!hole[static_cast<std::size_t>(y) * pw + x]) continue;
                const int dxr = x0 + x - rx0 + sdx, dyr = y0 + y - ry0 + sdy;
                if (!inRegion(dxr, dyr)) continue;
                const std::size_t q = (static_cast<std::size_t>(dyr) * rw + dxr) * 3;
                donorMid.push_back(std::fabs(mid[q]));
                for (int c = 0; c < 3; ++c) sums[c] += mid[q + c];
            }
        if (!donorMid.empty())
            for (int c = 0; c < 3; ++c) midMean[c] = sums[c] / static_cast<double>(donorMid.size());
        if (!ringMid.empty() && !donorMid.empty()) {
            const double a = upperMedian(ringMid), b = upperMedian(donorMid);
            if (b > 0.05) midGain = a / b < 0.5 ? 0.5 : std::min(a / b, 3.0);
            midLimit = 3 * 1.4826 * a + 1;
        }
    }

    // Transplant.
    const bool toneGain = !envIs("DERODEDO_TONEGAIN", "0");
    const bool localGain = !envIs("DERODEDO_TV_LOCALGAIN", "0");
    std::vector<double> vbuf;
    if (localGain) vbuf.assign(static_cast<std::size_t>(pw) * ph * 3, 0.0);
    const double L = static_cast<double>(ext) / nB;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const std::size_t ci = static_cast<std::size_t>(y) * pw + x;
            if (!hole[ci]) continue;
            const int px = x0 + x - rx0, py = y0 + y - ry0;
            const int dxr = px + sdx, dyr = py + sdy;
            if (!inRegion(dxr, dyr)) continue;
            const std::size_t d = (static_cast<std::size_t>(dyr) * rw + dxr) * 3;
            double g = 1;
            if (toneGain) {
                const int tT = toneBin(plane[ci * 3], plane[ci * 3 + 1], plane[ci * 3 + 2]);
                const int tD = toneBin(buf[d], buf[d + 1], buf[d + 2]);
                g = strength[tT] / (strength[tD] <= 0.05 ? 0.05 : strength[tD]);
                g = g < 0.4 ? 0.4 : std::min(g, 2.5);
            }
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(g * hp[d + c], -limit, limit);
                if (localGain)
                    vbuf[ci * 3 + c] = v;
                else
                    plane[ci * 3 + c] += v;
            }
            if (coarse) {
                int t = 0;
                const int k = stripOf(x, y, t);
                for (int c = 0; c < 3; ++c) {
                    double mv;
                    if (nB == 1) {
                        mv = mid[d + c] - midMean[c];
                    } else {
                        const double f = std::min(std::max((t - L * k) / L, 0.0), 1.0);
                        const int k2 = std::min(k + 1, nB - 1);
                        auto sample = [&](int j) {
                            const int sx = px + stripShift[static_cast<std::size_t>(j)].first;
                            const int sy = py + stripShift[static_cast<std::size_t>(j)].second;
                            if (!inRegion(sx, sy)) return 0.0;
                            return mid[(static_cast<std::size_t>(sy) * rw + sx) * 3 + c] - midMean[c];
                        };
                        mv = (1 - f) * sample(k) + f * sample(k2);
                    }
                    plane[ci * 3 + c] += std::clamp(midGain * mv, -midLimit, midLimit);
                }
            }
        }

    // Local gain: the fill's grain strength follows the ring's around it.
    if (localGain) {
        const std::size_t cn = static_cast<std::size_t>(pw) * ph;
        std::vector<double> ringV(cn, 0), ringW(cn, 0), fillV(cn, 0), fillW(cn, 0);
        for (int i : ring) {
            const int cx = i % rw + rx0 - x0, cy = i / rw + ry0 - y0;
            if (cx < 0 || cy < 0 || cx >= pw || cy >= ph) continue;
            const std::size_t k = static_cast<std::size_t>(cy) * pw + cx;
            const std::size_t q = static_cast<std::size_t>(i) * 3;
            ringV[k] = (std::min(std::fabs(hp[q]), limit) + std::min(std::fabs(hp[q + 1]), limit) +
                        std::min(std::fabs(hp[q + 2]), limit)) /
                       3.0;
            ringW[k] = 1;
        }
        for (std::size_t k = 0; k < cn; ++k)
            if (hole[k]) {
                fillV[k] = (std::fabs(vbuf[k * 3]) + std::fabs(vbuf[k * 3 + 1]) + std::fabs(vbuf[k * 3 + 2])) / 3.0;
                fillW[k] = 1;
            }
        const auto sRV = boxSum(ringV, pw, ph, 16), sRW = boxSum(ringW, pw, ph, 16);
        const auto sFV = boxSum(fillV, pw, ph, 16), sFW = boxSum(fillW, pw, ph, 16);
        for (std::size_t k = 0; k < cn; ++k) {
            if (!hole[k]) continue;
            double M = 1;
            if (sRW[k] >= 24 && sFW[k] >= 1) {
                const double fm = sFV[k] / sFW[k];
                if (fm > 0.05) {
                    M = (sRV[k] / sRW[k]) / fm;
                    M = M < 0.7 ? 0.7 : std::min(M, 2.0);
                }
            }
            for (int c = 0; c < 3; ++c) plane[k * 3 + c] += std::clamp(M * vbuf[k * 3 + c], -limit, limit);
        }
    }
}

// ---- TV refinement ----------------------------------------------------------------------------

void tvRefine(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
              const std::vector<int>& indices, const ShouldContinue& shouldContinue, const Progress& progress) {
    if (indices.empty()) return;
    Slot slot(indices.size() * 2);
    for (std::size_t i = 0; i < indices.size(); ++i) slot.set(indices[i], static_cast<int>(i));
    const Labels labels = labelComponents(indices, slot, width, mask);
    const std::size_t count = labels.boxes.size();
    std::vector<std::vector<int>> pixels(count);
    for (std::size_t k = 0; k < indices.size(); ++k)
        if (labels.componentOf[k] >= 0) pixels[static_cast<std::size_t>(labels.componentOf[k])].push_back(indices[k]);

    struct Geometry {
        int s, cx0, cy0, cw, ch, nJ, nT;
    };
    auto geometry = [&](const Box& b) {
        Geometry g;
        g.s = std::max(1, std::min(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1));
        const int pad = std::min(std::max(2 * g.s, 6), 16);
        g.cx0 = std::max(b.x0 - pad, 0);
        g.cy0 = std::max(b.y0 - pad, 0);
        g.cw = std::min(b.x1 + pad, width - 1) - g.cx0 + 1;
        g.ch = std::min(b.y1 + pad, height - 1) - g.cy0 + 1;
        g.nJ = std::max(4 * g.s, 12);
        g.nT = std::min(std::max(12 * g.s, 18), tvIterationCap);
        return g;
    };
    std::vector<double> units(count, 0.0);
    std::vector<std::uint8_t> flat(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
        if (pixels[k].size() < 2) continue;
        if (ringSpread(rgba, width, height, mask, labels.boxes[k]) < tvFlatSpread) {
            flat[k] = 1;
            continue;
        }
        const Geometry g = geometry(labels.boxes[k]);
        units[k] = static_cast<double>(g.cw) * g.ch * (g.nT + g.nJ);
    }
    const bool pinned = tvEdgePinned();
    double total = 0;
    for (double u : units) total += u;
    total = std::max(total, 1.0);
    {
        char label[64];
        std::snprintf(label, sizeof label, "repair/tv-units %.0f", total / 1'000'000);
        phaseLog(label, oneSecondAgo());
    }

    double done = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!keepGoing(shouldContinue)) return;
        if (flat[k] || pixels[k].size() < 2) continue;
        const Geometry g = geometry(labels.boxes[k]);
        if (g.cw < 3 || g.ch < 3) continue;
        const int cw = g.cw, ch = g.ch;
        const std::size_t cn = static_cast<std::size_t>(cw) * ch;
        const double u = units[k];
        std::vector<double> cur(cn * 3);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const std::size_t s = (static_cast<std::size_t>(g.cy0 + y) * width + static_cast<std::size_t>(g.cx0 + x)) * 4;
                const std::size_t d = (static_cast<std::size_t>(y) * cw + x) * 3;
                cur[d] = into[s];
                cur[d + 1] = into[s + 1];
                cur[d + 2] = into[s + 2];
            }
        // 3 × 3 in-crop means.
        auto mean3 = [&](const std::vector<double>& src, int channels, std::vector<double>& dst) {
            dst.assign(src.size(), 0.0);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    for (int c = 0; c < channels; ++c) {
                        double s = 0;
                        int cnt = 0;
                        for (int yy = std::max(0, y - 1); yy <= std::min(ch - 1, y + 1); ++yy)
                            for (int xx = std::max(0, x - 1); xx <= std::min(cw - 1, x + 1); ++xx) {
                                s += src[(static_cast<std::size_t>(yy) * cw + xx) * channels + c];
                                ++cnt;
                            }
                        dst[(static_cast<std::size_t>(y) * cw + x) * channels + c] = s / cnt;
                    }
        };
        std::vector<double> smooth;
        mean3(cur, 3, smooth);
        std::vector<double> weight(cn, 0.0);
        if (pinned) {
            std::vector<double> L0(cn), Lm;
            for (std::size_t i = 0; i < cn; ++i) L0[i] = (smooth[i * 3] + smooth[i * 3 + 1] + smooth[i * 3 + 2]) / 3.0;
            mean3(L0, 1, Lm);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * cw + x;
                    const double gx = x < cw - 1 ? Lm[i + 1] - Lm[i] : 0.0;
                    const double gy = y < ch - 1 ? Lm[i + cw] - Lm[i] : 0.0;
                    const double gm = std::sqrt(gx * gx + gy * gy);
                    weight[i] = std::min(std::max((gm - 6) / 14, 0.0), 1.0);
                }
        }
        Mask holeFlags(cn, 0);
        for (int p : pixels[k]) {
            const int x = p % width - g.cx0, y = p / width - g.cy0;
            holeFlags[static_cast<std::size_t>(y) * cw + x] = 1;
        }
        std::vector<int> holeList;
        for (std::size_t i = 0; i < cn; ++i)
            if (holeFlags[i]) holeList.push_back(static_cast<int>(i));

        std::vector<double> next(cur);
        // Harmonic pre-pass (Jacobi).
        for (int it = 0; it < g.nJ; ++it) {
            if (it % 16 == 0) {
                if (!keepGoing(shouldContinue)) return;
                report(progress, (done + u * 0.3 * it / g.nJ) / total);
            }
            for (int i : holeList) {
                const int x = i % cw, y = i / cw;
                for (int c = 0; c < 3; ++c) {
                    double s = 0;
                    int cnt = 0;
                    if (x > 0) s += cur[static_cast<std::size_t>(i - 1) * 3 + c], ++cnt;
                    if (x < cw - 1) s += cur[static_cast<std::size_t>(i + 1) * 3 + c], ++cnt;
                    if (y > 0) s += cur[static_cast<std::size_t>(i - cw) * 3 + c], ++cnt;
                    if (y < ch - 1) s += cur[static_cast<std::size_t>(i + cw) * 3 + c], ++cnt;
                    next[static_cast<std::size_t>(i) * 3 + c] = s / cnt;
                }
            }
            for (int i : holeList)
                for (int c = 0; c < 3; ++c)
                    cur[static_cast<std::size_t>(i) * 3 + c] = next[static_cast<std::size_t>(i) * 3 + c];
        }
        if (pinned)
            for (int i : holeList) {
                const double w = weight[static_cast<std::size_t>(i)];
                if (w > 0)
                    for (int c = 0; c < 3; ++c) {
                        const std::size_t q = static_cast<std::size_t>(i) * 3 + c;
                        cur[q] = (1 - w) * cur[q] + w * smooth[q];
                    }
            }
        // Explicit total-variation steps (Jacobi).
        for (int step = 0; step < g.nT; ++step) {
            if (step % 16 == 0) {
                if (!keepGoing(shouldContinue)) return;
                report(progress, (done + u * (0.3 + tvBarSplit * step / g.nT)) / total);
            }
            for (int i : holeList) {
                const int x = i % cw, y = i / cw;
                for (int c = 0; c < 3; ++c) {
                    auto at = [&](int xx, int yy, double fallback) {
                        if (xx < 0 || yy < 0 || xx >= cw || yy >= ch) return fallback;
                        return cur[(static_cast<std::size_t>(yy) * cw + xx) * 3 + c];
                    };
                    const double A = cur[static_cast<std::size_t>(i) * 3 + c];
                    const double R = at(x + 1, y, A), D = at(x, y + 1, A), F = at(x - 1, y, A), H = at(x, y - 1, A);
                    const double I = at(x - 1, y + 1, A), J = at(x + 1, y - 1, A);
                    const double dx = R - A, dy = D - A;
                    const double K = std::sqrt(dx * dx + dy * dy + tvEpsilon);
                    const double Kl = std::sqrt((A - F) * (A - F) + (I - F) * (I - F) + tvEpsilon);
                    const double Ku = std::sqrt((J - H) * (J - H) + (A - H) * (A - H) + tvEpsilon);
                    const double div = (dx / K - (A - F) / Kl) + (dy / K - (A - H) / Ku);
                    const double pin =
                        pinned ? weight[static_cast<std::size_t>(i)] * tvPinLambda * (smooth[static_cast<std::size_t>(i) * 3 + c] - A)
                               : 0.0;
                    next[static_cast<std::size_t>(i) * 3 + c] = A + tvStep * div + pin;
                }
            }
            for (int i : holeList)
                for (int c = 0; c < 3; ++c)
                    cur[static_cast<std::size_t>(i) * 3 + c] = next[static_cast<std::size_t>(i) * 3 + c];
        }
        report(progress, (done + u * 0.9) / total);
        if (!keepGoing(shouldContinue)) return;
        tvRegrain(cur, rgba, width, height, g.cx0, g.cy0, cw, ch, holeFlags);
        done += u;
        report(progress, done / total);
        for (int i : holeList) {
            const int x = i % cw, y = i / cw;
            const std::size_t p = (static_cast<std::size_t>(g.cy0 + y) * width + static_cast<std::size_t>(g.cx0 + x)) * 4;
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(cur[static_cast<std::size_t>(i) * 3 + c], 0.0, 255.0);
                into[p + c] = to8(v);
                if (out16) (*out16)[p + c] = to16(v);
            }
        }
    }
}

}  // namespace derodedo::Inpainter
