// The membrane clone: whole components filled from up to two donor copies,
// plus a harmonic correction (the membrane) that makes the copy meet its
// surround without a step, a median-background guide that carries the film's
// large-scale shape across the hole, and a per-channel colour bias.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/fills/CloneFills.h"
#include "repair/fills/CloneText.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace derodedo::Inpainter {
namespace {

inline float lumaF(const Bytes& rgba, long long i) {
    const std::size_t k = static_cast<std::size_t>(i) * 4;
    return 0.299f * rgba[k] + 0.587f * rgba[k + 1] + 0.114f * rgba[k + 2];
}

}  // namespace

std::vector<int> membraneClone(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                               const std::vector<int>& indices, const Slot&, const std::vector<int>& componentOf,
                               const std::vector<Box>& boxes, const std::set<int>& skip, const Progress& progress,
                               int attempt) {
    std::vector<int> written;
    const auto L = donorOffsets(rgba, width, height, mask, boxes, attempt);
    if (std::all_of(L.begin(), L.end(), [](const auto& l) { return l.empty(); })) return written;
    const std::size_t count = boxes.size();
    const long long n = static_cast<long long>(width) * height;
    std::vector<std::vector<int>> lists(count);
    for (std::size_t e = 0; e < indices.size(); ++e) {
        const int c = componentOf[e];
        if (c >= 0 && static_cast<std::size_t>(c) < count) lists[static_cast<std::size_t>(c)].push_back(indices[e]);
    }
    const double limit = cloneChromaLimit();

    for (std::size_t ci = 0; ci < count; ++ci) {
        report(progress, 0.1 * (0.15 + 0.7 * static_cast<double>(ci) / static_cast<double>(count)));
        const std::vector<int>& P = lists[ci];
        if (P.empty() || skip.count(static_cast<int>(ci)) || L[ci].empty()) continue;
        auto usable = [&](const Offset& o) {
            for (int p : P) {
                const long long q = static_cast<long long>(p) + o.first + static_cast<long long>(o.second) * width;
                if (q < 0 || q >= n || mask[static_cast<std::size_t>(q)]) return false;
                if (static_cast<int>(q % width) - p % width != o.first) return false;
            }
            return true;
        };
        if (!usable(L[ci][0])) continue;
        std::vector<long long> D{L[ci][0].first + static_cast<long long>(L[ci][0].second) * width};
        for (std::size_t j = 1; j < L[ci].size() && static_cast<int>(D.size()) < donorBlendCount; ++j)
            if (usable(L[ci][j])) D.push_back(L[ci][j].first + static_cast<long long>(L[ci][j].second) * width);

        std::unordered_map<int, int> pos;
        pos.reserve(P.size() * 2);
        for (std::size_t k = 0; k < P.size(); ++k) pos.emplace(P[k], static_cast<int>(k));
        auto inComp = [&](long long p) { return pos.count(static_cast<int>(p)) > 0; };
        auto inImage = [&](long long i) { return i >= 0 && i < n; };

        // Guide: the median background of the luma over the component's crop.
        const Box& b = boxes[ci];
        const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        std::vector<float> guide;
        int gx0 = 0, gy0 = 0, gw = 0, gh = 0;
        if (!envIs("DERODEDO_NOGUIDE", "1")) {
            const int t = b.area / std::max(bw, bh);
            int r = -1;
            if (t <= 2)
                r = 9;
            else if (t <= 8)
                r = 2 * t + 3;
            else if (t <= 20)
                r = 25;
            if (r > 0) {
                gx0 = std::max(b.x0 - r - 2, 0);
                gy0 = std::max(b.y0 - r - 2, 0);
                gw = std::min(b.x1 + r + 2, width - 1) - gx0 + 1;
                gh = std::min(b.y1 + r + 2, height - 1) - gy0 + 1;
                std::vector<float> plane(static_cast<std::size_t>(gw) * gh);
                for (int y = 0; y < gh; ++y)
                    for (int x = 0; x < gw; ++x)
                        plane[static_cast<std::size_t>(y) * gw + x] = lumaF(rgba, static_cast<long long>(gy0 + y) * width + gx0 + x);
                guide = LintRoller::medianBackground(plane, gw, gh, r);
            }
        }
        auto G = [&](long long p) -> float {
            if (guide.empty()) return 0.0f;
            const int x = static_cast<int>(p % width) - gx0, y = static_cast<int>(p / width) - gy0;
            if (x < 0 || y < 0 || x >= gw || y >= gh) return 0.0f;
            return guide[static_cast<std::size_t>(y) * gw + x];
        };

        // Colour bias between the surround and the donors' copy of it.
        double sums[3] = {0, 0, 0};
        long long samples = 0;
        for (int p : P) {
            const int x = p % width;
            const long long nb[4] = {x > 0 ? p - 1LL : -1, x < width - 1 ? p + 1LL : -1, p - static_cast<long long>(width),
                                     p + static_cast<long long>(width)};
            for (long long q : nb) {
                if (!inImage(q) || inComp(q) || !inImage(q + D[0])) continue;
                double avg[3] = {0, 0, 0};
                int k = 0;
                for (long long o : D) {
                    if (!inImage(q + o)) continue;
                    for (int c = 0; c < 3; ++c) avg[c] += rgba[static_cast<std::size_t>(q + o) * 4 + c];
                    ++k;
                }
                for (int c = 0; c < 3; ++c) sums[c] += into[static_cast<std::size_t>(q) * 4 + c] - avg[c] / k;
                ++samples;
            }
        }
        float bias[3] = {0, 0, 0};
        if (samples > 0) {
            const double dR = sums[0] / samples, dG = sums[1] / samples, dB = sums[2] / samples;
            const double meanD = (dR + dG + dB) / 3;
            bias[0] = static_cast<float>(dR - meanD);
            bias[1] = static_cast<float>(dG - meanD);
            bias[2] = static_cast<float>(dB - meanD);
        }

        // Equations: per pixel, neighbour positions and fixed boundary values.
        struct Entry {
            int position;  // -1: a fixed value
            float value;
        };
        std::vector<std::vector<Entry>> eq(P.size());
        std::vector<float> M(P.size(), 0.0f);
        std::vector<std::uint8_t> known(P.size(), 0);
        std::vector<int> work;
        for (std::size_t k = 0; k < P.size(); ++k) {
            const int p = P[k];
            const int x = p % width, y = p / width;
            std::vector<long long> nb;
            if (x >= 1) nb.push_back(p - 1LL);
            if (x < width - 1) nb.push_back(p + 1LL);
            if (y > 0) nb.push_back(p - static_cast<long long>(width));
            if (y < height - 1) nb.push_back(p + static_cast<long long>(width));
            float bsum = 0;
            int bcount = 0;
            for (long long q : nb) {
                if (auto it = pos.find(static_cast<int>(q)); it != pos.end()) {
                    eq[k].push_back({it->second, 0.0f});
                    continue;
                }
                float dl = 0;
                int k2 = 0;
                for (long long o : D)
                    if (inImage(q + o)) {
                        dl += lumaF(rgba, q + o);
                        ++k2;
                    }
                if (!k2) continue;
                const float bx = lumaF(into, q) - dl / static_cast<float>(k2) - G(q);
                eq[k].push_back({-1, bx});
                bsum += bx;
                ++bcount;
            }
            if (bcount > 0) {
                M[k] = bsum / static_cast<float>(bcount);
                known[k] = 1;
                work.push_back(static_cast<int>(k));
            }
        }
        for (std::size_t head = 0; head < work.size(); ++head) {
            const int k = work[head];
            for (const Entry& e : eq[static_cast<std::size_t>(k)])
                if (e.position >= 0 && !known[static_cast<std::size_t>(e.position)]) {
                    M[static_cast<std::size_t>(e.position)] = M[static_cast<std::size_t>(k)];
                    known[static_cast<std::size_t>(e.position)] = 1;
                    work.push_back(e.position);
                }
        }
        std::vector<float> next(M.size());
        for (int sweep = 0; sweep < 400; ++sweep) {
            float largest = 0;
            for (std::size_t k = 0; k < P.size(); ++k) {
                float s = 0;
                for (const Entry& e : eq[k]) s += e.position >= 0 ? M[static_cast<std::size_t>(e.position)] : e.value;
                next[k] = s / static_cast<float>(std::max<std::size_t>(eq[k].size(), 1));
                largest = std::max(largest, std::fabs(next[k] - M[k]));
            }
            M.swap(next);
            if (largest < 0.02f) break;
        }

        // Write-back.
        for (std::size_t k = 0; k < P.size(); ++k) {
            const int p = P[k];
            float mean[3] = {0, 0, 0};
            int k2 = 0;
            for (long long o : D) {
                if (!inImage(p + o)) continue;
                for (int c = 0; c < 3; ++c) mean[c] += rgba[static_cast<std::size_t>(p + o) * 4 + c];
                ++k2;
            }
            if (!k2) continue;
            const float g = G(p);
            for (int c = 0; c < 3; ++c) {
                const float v = std::clamp(M[k] + g + mean[c] / static_cast<float>(k2) + bias[c], 0.0f, 255.0f);
                into[static_cast<std::size_t>(p) * 4 + c] = to8f(v);
                if (out16) (*out16)[static_cast<std::size_t>(p) * 4 + c] = to16f(v);
            }
            written.push_back(p);
        }

        if (limit > 0) {
            const int changed = localizeChroma(P, into, out16, rgba, width, height, mask, {});
            if (changed >= 1)
                dlog("clone: " + std::to_string(changed) + " of " + std::to_string(P.size()) +
                     " px took the local film's color (donor chroma off by > " + decimalText(limit) + ")");
        }
    }
    return written;
}

}  // namespace derodedo::Inpainter
