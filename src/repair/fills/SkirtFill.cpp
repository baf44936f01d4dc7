// The skirt clone fill: a shifted patch covering a component and a skirt of
// up to 4 px around it, chosen by the low-pass level of its footprint, and
// corrected per channel by the difference of the local median backgrounds.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/fills/CloneFills.h"
#include "repair/fills/CloneText.h"

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {
namespace {
constexpr int kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};  // (row, column)
}

SkirtResult cloneSkirtFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                           const std::vector<int>& indices, const std::vector<int>& componentOf,
                           const std::vector<Box>& boxes, const std::set<int>& which, LazyBoxBlur& lowBlur,
                           int attempt) {
    SkirtResult result;
    if (which.empty()) return result;
    std::map<int, std::vector<int>> groups;
    for (std::size_t e = 0; e < indices.size(); ++e)
        if (which.count(componentOf[e])) groups[componentOf[e]].push_back(indices[e]);
    const long long n = static_cast<long long>(width) * height;
    auto lum = [&](int p) { return luma(rgba, p); };

    for (int c : which) {
        auto git = groups.find(c);
        if (git == groups.end() || git->second.empty()) continue;
        const std::vector<int>& group = git->second;
        const Box& b = boxes[static_cast<std::size_t>(c)];
        const int rx0 = std::max(b.x0 - 6, 0), rx1 = std::min(b.x1 + 6, width - 1);
        const int ry0 = std::max(b.y0 - 6, 0), ry1 = std::min(b.y1 + 6, height - 1);
        const int rw = rx1 - rx0 + 1, rh = ry1 - ry0 + 1;

        // Footprint: the group dilated by a disc of radius 4, very dark and very
        // bright film around the defect left out.
        std::vector<std::uint8_t> marked(static_cast<std::size_t>(rw) * rh, 0), isGroup(marked.size(), 0);
        for (int p : group) isGroup[static_cast<std::size_t>(p / width - ry0) * rw + (p % width - rx0)] = 1;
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
                const std::size_t k = static_cast<std::size_t>(gy) * rw + gx;
                if (!marked[k]) continue;
                const int p = (ry0 + gy) * width + rx0 + gx;
                const double l = lum(p);
                if (isGroup[k] || (l >= 16 && l <= 244)) footprint.push_back(p);
            }
        double target = 0;
        for (int p : footprint) target += lowBlur.value(0, p);
        target /= static_cast<double>(footprint.size());

        // Surround: flat enough, or a coherent soft ramp when allowed.
        std::vector<std::uint8_t> allowed(8, 1);
        std::vector<double> sv;
        for (int y = ry0; y <= ry1; y += 2)
            for (int x = rx0; x <= rx1; x += 2) {
                const int p = y * width + x;
                if (!mask[static_cast<std::size_t>(p)]) sv.push_back(lum(p));
            }
        if (sv.size() >= 33) {
            std::sort(sv.begin(), sv.end());
            const double nv = static_cast<double>(sv.size());
            if (sv[static_cast<std::size_t>(std::floor(0.9 * nv))] - sv[static_cast<std::size_t>(std::floor(0.1 * nv))] > 25) {
                std::vector<double> mags;
                double Sx = 0, Sy = 0;
                for (int y = std::max(b.y0 - 6, 1); y <= std::min(b.y1 + 6, height - 2); y += 2)
                    for (int x = std::max(b.x0 - 6, 1); x <= std::min(b.x1 + 6, width - 2); x += 2) {
                        const int p = y * width + x;
                        if (mask[static_cast<std::size_t>(p)]) continue;
                        const double gx = (static_cast<double>(lowBlur.value(0, p + 1)) - lowBlur.value(0, p - 1)) / 2;
                        const double gy =
                            (static_cast<double>(lowBlur.value(0, p + width)) - lowBlur.value(0, p - width)) / 2;
                        mags.push_back(std::sqrt(gx * gx + gy * gy));
                        Sx += gx;
                        Sy += gy;
                    }
                bool steep = mags.empty();
                double magSum = 0;
                for (double v : mags) magSum += v;
                if (!steep) {
                    std::vector<double> sorted = mags;
                    std::sort(sorted.begin(), sorted.end());
                    const std::size_t k = std::min(sorted.size() - 1, static_cast<std::size_t>(std::floor(0.9 * sorted.size())));
                    steep = sorted[k] > 6;
                }
                if (!softRampEnabled() || steep) continue;
                const double S = std::sqrt(Sx * Sx + Sy * Sy);
                const double coherence = magSum > 1e-6 ? S / magSum : 0.0;
                if (!(coherence >= softRampCoherence() && S > 1e-6)) continue;
                const double pr = -Sy / S, qr = Sx / S;
                for (int d = 0; d < 8; ++d) {
                    const double a = kDirs[d][0], bb = kDirs[d][1];
                    allowed[static_cast<std::size_t>(d)] = std::fabs(pr * a + qr * bb) / std::sqrt(a * a + bb * bb) >= 0.7;
                }
            }
        }

        // Offset search.
        const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        const int dd = std::max(b.area / std::max(bw, bh), 2);
        const int distances[3] = {dd + 10, dd + 22, dd + 38};
        struct Choice {
            double z;
            int row, col;
        };
        std::optional<Choice> best;
        std::vector<Choice> accepted;
        const std::size_t fn = footprint.size();
        const std::size_t clipLimit = fn < 100 ? 2 : fn / 50;
        for (int r : distances) {
            bool any = false;
            for (int d = 0; d < 8; ++d) {
                if (!allowed[static_cast<std::size_t>(d)]) continue;
                const int rowOff = kDirs[d][0] * r, colOff = kDirs[d][1] * r;
                bool ok = true;
                std::size_t clipped = 0;
                double sum = 0;
                for (int p : footprint) {
                    const int x = p % width + colOff, y = p / width + rowOff;
                    if (x < 0 || y < 0 || x >= width || y >= height) {
                        ok = false;
                        break;
                    }
                    const int s = y * width + x;
                    if (mask[static_cast<std::size_t>(s)]) {
                        ok = false;
                        break;
                    }
                    const double l = lum(s);
                    if (l < 16 || l > 244) ++clipped;
                    sum += lowBlur.value(0, s);
                }
                if (!ok || clipped > clipLimit) continue;
                const double Z = std::fabs(sum / static_cast<double>(fn) - target);
                if (!(Z < 12)) continue;
                any = true;
                if (!best || Z < best->z) best = Choice{Z, rowOff, colOff};
                if (attempt >= 1) accepted.push_back({Z, rowOff, colOff});
            }
            if (attempt == 0 && any) break;
        }
        Choice chosen;
        if (attempt >= 1 && !accepted.empty()) {
            std::stable_sort(accepted.begin(), accepted.end(), [](const Choice& a, const Choice& b2) { return a.z < b2.z; });
            chosen = accepted[static_cast<std::size_t>(attempt) % accepted.size()];
        } else if (best) {
            chosen = *best;
        } else {
            continue;
        }
        const long long offset = static_cast<long long>(chosen.row) * width + chosen.col;

        // Correction planes.
        std::vector<std::vector<float>> medians;
        int cx0 = 0, cy0 = 0, cw = 0, ch = 0;
        if (!envIs("DERODEDO_NOGUIDE", "1")) {
            cx0 = std::max(std::min(rx0, rx0 + chosen.col) - 18, 0);
            cy0 = std::max(std::min(ry0, ry0 + chosen.row) - 18, 0);
            const int cx1 = std::min(std::max(rx1, rx1 + chosen.col) + 18, width - 1);
            const int cy1 = std::min(std::max(ry1, ry1 + chosen.row) + 18, height - 1);
            cw = cx1 - cx0 + 1;
            ch = cy1 - cy0 + 1;
            std::vector<float> plane(static_cast<std::size_t>(cw) * ch);
            for (int ch0 = 0; ch0 < 3; ++ch0) {
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x)
                        plane[static_cast<std::size_t>(y) * cw + x] =
                            rgba[(static_cast<std::size_t>(cy0 + y) * width + static_cast<std::size_t>(cx0 + x)) * 4 + ch0];
                medians.push_back(LintRoller::medianBackground(plane, cw, ch, 16));
            }
        }
        auto inCrop = [&](long long p) {
            const int x = static_cast<int>(p % width) - cx0, y = static_cast<int>(p / width) - cy0;
            return x >= 0 && y >= 0 && x < cw && y < ch;
        };
        auto cropAt = [&](int chn, long long p) {
            return medians[static_cast<std::size_t>(chn)][static_cast<std::size_t>(p / width - cy0) * cw +
                                                          static_cast<std::size_t>(p % width - cx0)];
        };
        for (int t : footprint) {
            const long long s = t + offset;
            if (s < 0 || s >= n) continue;
            for (int chn = 0; chn < 3; ++chn) {
                float corr;
                if (!medians.empty() && inCrop(t) && inCrop(s))
                    corr = cropAt(chn, t) - cropAt(chn, s);
                else
                    corr = lowBlur.value(chn, t) - lowBlur.value(chn, static_cast<int>(s));
                const float v = std::clamp(corr + static_cast<float>(rgba[static_cast<std::size_t>(s) * 4 + chn]), 0.0f, 255.0f);
                into[static_cast<std::size_t>(t) * 4 + chn] = to8f(v);
                if (out16) (*out16)[static_cast<std::size_t>(t) * 4 + chn] = to16f(v);
            }
            if (out16) (*out16)[static_cast<std::size_t>(t) * 4 + 3] = 65535;
        }
        const PixelSet footprintSet(footprint.begin(), footprint.end());
        const int changed = localizeChroma(footprint, into, out16, rgba, width, height, mask, footprintSet);
        if (changed > 0)
            dlog("clone (skirt): " + std::to_string(changed) + " of " + std::to_string(footprint.size()) +
                 " px took the local film's color (donor chroma off by > " + decimalText(cloneChromaLimit()) + ")");
        result.claimed.insert(result.claimed.end(), group.begin(), group.end());
        result.footprints[c] = std::move(footprint);
    }
    return result;
}

}  // namespace derodedo::Inpainter
