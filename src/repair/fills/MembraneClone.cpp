// The membrane clone: whole components filled from up to two donor copies,
// plus a harmonic correction (the membrane) that makes the copy meet its
// surround without a step, a median-background guide that carries the film's
// large-scale shape across the hole, and a per-channel colour bias.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/Knobs.h"
#include "repair/fills/CloneFills.h"
#include "repair/fills/CloneText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace derodedo::Inpainter {
namespace {

inline float lumaF(const Bytes& rgba, long long i) {
    const std::size_t k = static_cast<std::size_t>(i) * 4;
    return 0.299f * rgba[k] + 0.587f * rgba[k + 1] + 0.114f * rgba[k + 2];
}

// One component being filled: its pixels P, their positions, and its donors
// as linear offsets.
struct Component {
    const Bytes& rgba;
    int width, height;
    long long n;  // pixels in the image
    const std::vector<int>& P;
    std::unordered_map<int, int> pos;
    std::vector<long long> D;

    bool inComp(long long p) const { return pos.count(static_cast<int>(p)) > 0; }
    bool inImage(long long i) const { return i >= 0 && i < n; }
};

// An offset serves the component when every pixel's donor is film in the
// image, on the same row shift (no wrap).
bool usable(const Offset& o, const std::vector<int>& P, const Mask& mask, int width, long long n) {
    for (int p : P) {
        const long long q = static_cast<long long>(p) + o.first + static_cast<long long>(o.second) * width;
        if (q < 0 || q >= n || mask[static_cast<std::size_t>(q)]) return false;
        if (static_cast<int>(q % width) - p % width != o.first) return false;
    }
    return true;
}

// The best donor when it serves, and the first later one that serves too
// (up to donorBlendCount); empty when the best does not serve.
std::vector<long long> donorsOf(const std::vector<Offset>& offsets, const std::vector<int>& P, const Mask& mask,
                                int width, long long n) {
    if (!usable(offsets[0], P, mask, width, n)) return {};
    std::vector<long long> D{offsets[0].first + static_cast<long long>(offsets[0].second) * width};
    for (std::size_t j = 1; j < offsets.size() && static_cast<int>(D.size()) < donorBlendCount; ++j)
        if (usable(offsets[j], P, mask, width, n))
            D.push_back(offsets[j].first + static_cast<long long>(offsets[j].second) * width);
    return D;
}

// Guide: the median background of the luma over the component's crop; empty
// for components thicker than 20 or with the guide off.
struct Guide {
    std::vector<float> plane;
    int gx0 = 0, gy0 = 0, gw = 0, gh = 0;

    float at(long long p, int width) const {
        if (plane.empty()) return 0.0f;
        const int x = static_cast<int>(p % width) - gx0, y = static_cast<int>(p / width) - gy0;
        if (x < 0 || y < 0 || x >= gw || y >= gh) return 0.0f;
        return plane[static_cast<std::size_t>(y) * gw + x];
    }
};

Guide guideOf(const Bytes& rgba, int width, int height, const Box& b) {
    Guide g;
    if (envIs("DERODEDO_NOGUIDE", "1")) return g;
    const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    const int t = b.area / std::max(bw, bh);
    int r = -1;
    if (t <= 2)
        r = 9;
    else if (t <= 8)
        r = 2 * t + 3;
    else if (t <= 20)
        r = 25;
    if (r <= 0) return g;
    g.gx0 = std::max(b.x0 - r - 2, 0);
    g.gy0 = std::max(b.y0 - r - 2, 0);
    g.gw = std::min(b.x1 + r + 2, width - 1) - g.gx0 + 1;
    g.gh = std::min(b.y1 + r + 2, height - 1) - g.gy0 + 1;
    std::vector<float> plane(static_cast<std::size_t>(g.gw) * g.gh);
    for (int y = 0; y < g.gh; ++y)
        for (int x = 0; x < g.gw; ++x)
            plane[static_cast<std::size_t>(y) * g.gw + x] =
                lumaF(rgba, static_cast<long long>(g.gy0 + y) * width + g.gx0 + x);
    g.plane = LintRoller::medianBackground(plane, g.gw, g.gh, r);
    return g;
}

// Colour bias between the surround and the donors' copy of it: the mean
// difference per channel less its grey part.
std::array<float, 3> colourBias(const Component& k, const Bytes& into) {
    const int width = k.width;
    double sums[3] = {0, 0, 0};
    long long samples = 0;
    for (int p : k.P) {
        const int x = p % width;
        const long long nb[4] = {x > 0 ? p - 1LL : -1, x < width - 1 ? p + 1LL : -1, p - static_cast<long long>(width),
                                 p + static_cast<long long>(width)};
        for (long long q : nb) {
            if (!k.inImage(q) || k.inComp(q) || !k.inImage(q + k.D[0])) continue;
            double avg[3] = {0, 0, 0};
            int n = 0;
            for (long long o : k.D) {
                if (!k.inImage(q + o)) continue;
                for (int c = 0; c < 3; ++c) avg[c] += k.rgba[static_cast<std::size_t>(q + o) * 4 + c];
                ++n;
            }
            for (int c = 0; c < 3; ++c) sums[c] += into[static_cast<std::size_t>(q) * 4 + c] - avg[c] / n;
            ++samples;
        }
    }
    std::array<float, 3> bias{0, 0, 0};
    if (samples > 0) {
        const double dR = sums[0] / samples, dG = sums[1] / samples, dB = sums[2] / samples;
        const double meanD = (dR + dG + dB) / 3;
        bias[0] = static_cast<float>(dR - meanD);
        bias[1] = static_cast<float>(dG - meanD);
        bias[2] = static_cast<float>(dB - meanD);
    }
    return bias;
}

// The membrane's equations: per pixel, up to four entries (left, right, up,
// down), each a neighbour's position in P or a fixed boundary value.
struct Membrane {
    struct Entry {
        int position;  // -1: a fixed value
        float value;
    };
    std::vector<Entry> eq;             // 4 slots a pixel
    std::vector<std::uint8_t> eqCount;
    std::vector<float> M;
    std::vector<std::uint8_t> known;
    std::vector<int> work;  // the pixels with a boundary value first
};

// Boundary values (the surround's luma less the donors' and the guide's)
// and the starting value of every pixel with one: their mean.
void membraneEquations(Membrane& m, const Component& k, const Bytes& into, const Guide& guide) {
    const int width = k.width, height = k.height;
    const std::size_t size = k.P.size();
    m.eq.resize(size * 4);
    m.eqCount.assign(size, 0);
    m.M.assign(size, 0.0f);
    m.known.assign(size, 0);
    for (std::size_t i = 0; i < size; ++i) {
        const int p = k.P[i];
        const int x = p % width, y = p / width;
        long long nb[4];
        int nn = 0;
        if (x >= 1) nb[nn++] = p - 1LL;
        if (x < width - 1) nb[nn++] = p + 1LL;
        if (y > 0) nb[nn++] = p - static_cast<long long>(width);
        if (y < height - 1) nb[nn++] = p + static_cast<long long>(width);
        Membrane::Entry* eq = &m.eq[i * 4];
        float bsum = 0;
        int bcount = 0;
        for (int j = 0; j < nn; ++j) {
            const long long q = nb[j];
            if (auto it = k.pos.find(static_cast<int>(q)); it != k.pos.end()) {
                eq[m.eqCount[i]++] = {it->second, 0.0f};
                continue;
            }
            float dl = 0;
            int k2 = 0;
            for (long long o : k.D)
                if (k.inImage(q + o)) {
                    dl += lumaF(k.rgba, q + o);
                    ++k2;
                }
            if (!k2) continue;
            const float bx = lumaF(into, q) - dl / static_cast<float>(k2) - guide.at(q, width);
            eq[m.eqCount[i]++] = {-1, bx};
            bsum += bx;
            ++bcount;
        }
        if (bcount > 0) {
            m.M[i] = bsum / static_cast<float>(bcount);
            m.known[i] = 1;
            m.work.push_back(static_cast<int>(i));
        }
    }
}

// The interior starts from the nearest boundary start, breadth first.
void spreadStartingValues(Membrane& m) {
    for (std::size_t head = 0; head < m.work.size(); ++head) {
        const int k = m.work[head];
        const std::size_t base = static_cast<std::size_t>(k) * 4;
        for (int j = 0; j < m.eqCount[static_cast<std::size_t>(k)]; ++j) {
            const Membrane::Entry& e = m.eq[base + static_cast<std::size_t>(j)];
            if (e.position >= 0 && !m.known[static_cast<std::size_t>(e.position)]) {
                m.M[static_cast<std::size_t>(e.position)] = m.M[static_cast<std::size_t>(k)];
                m.known[static_cast<std::size_t>(e.position)] = 1;
                m.work.push_back(e.position);
            }
        }
    }
}

// Jacobi sweeps until no value moves by 0.02, at most 400. Every entry reads
// one slot of a single array (the values, then the fixed values, then a
// zero that fills a pixel's unused entries): adding that zero to a sum that
// began at +0 leaves it as it was, so each pixel's sum is the one its own
// entries give, in their order, without a branch per entry.
void relaxMembrane(Membrane& m) {
    const std::size_t size = m.M.size();
    std::vector<std::uint32_t> slot(size * 4);
    std::vector<float> divisor(size);
    std::vector<float> cur(m.M), fixedValues;
    for (std::size_t k = 0; k < size; ++k) {
        const Membrane::Entry* eq = &m.eq[k * 4];
        for (int j = 0; j < m.eqCount[k]; ++j)
            if (eq[j].position < 0) fixedValues.push_back(eq[j].value);
    }
    const std::size_t zero = size + fixedValues.size();
    cur.insert(cur.end(), fixedValues.begin(), fixedValues.end());
    cur.push_back(0.0f);
    std::size_t nextFixed = size;
    for (std::size_t k = 0; k < size; ++k) {
        const Membrane::Entry* eq = &m.eq[k * 4];
        for (int j = 0; j < 4; ++j) {
            std::size_t at = zero;
            if (j < m.eqCount[k]) at = eq[j].position >= 0 ? static_cast<std::size_t>(eq[j].position) : nextFixed++;
            slot[k * 4 + static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(at);
        }
        divisor[k] = static_cast<float>(std::max<std::size_t>(m.eqCount[k], 1));
    }
    std::vector<float> next(cur);
    for (int sweep = 0; sweep < 400; ++sweep) {
        float largest = 0;
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint32_t* e = &slot[k * 4];
            float s = 0;
            s += cur[e[0]];
            s += cur[e[1]];
            s += cur[e[2]];
            s += cur[e[3]];
            next[k] = s / divisor[k];
            largest = std::max(largest, std::fabs(next[k] - cur[k]));
        }
        cur.swap(next);
        if (largest < 0.02f) break;
    }
    std::copy(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(size), m.M.begin());
}

// Every pixel with a donor in the image: the membrane, the guide, the donors'
// mean and the colour bias. Appends the pixels written.
void writeBack(Bytes& into, Words* out16, const Component& k, const std::vector<float>& M, const Guide& guide,
               const std::array<float, 3>& bias, std::vector<int>& written) {
    for (std::size_t i = 0; i < k.P.size(); ++i) {
        const int p = k.P[i];
        float mean[3] = {0, 0, 0};
        int k2 = 0;
        for (long long o : k.D) {
            if (!k.inImage(p + o)) continue;
            for (int c = 0; c < 3; ++c) mean[c] += k.rgba[static_cast<std::size_t>(p + o) * 4 + c];
            ++k2;
        }
        if (!k2) continue;
        const float g = guide.at(p, k.width);
        for (int c = 0; c < 3; ++c) {
            const float v = std::clamp(M[i] + g + mean[c] / static_cast<float>(k2) + bias[c], 0.0f, 255.0f);
            into[static_cast<std::size_t>(p) * 4 + c] = to8f(v);
            if (out16) (*out16)[static_cast<std::size_t>(p) * 4 + c] = to16f(v);
        }
        written.push_back(p);
    }
}

}  // namespace

std::vector<int> membraneClone(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                               const Components& components, const std::set<int>& skip, const Progress& progress,
                               int attempt) {
    const std::vector<int>& indices = components.indices;
    const std::vector<int>& componentOf = components.componentOf;
    const std::vector<Box>& boxes = components.boxes;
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

    // A component reads the fill one pixel around its own and writes its
    // own pixels (donors and guide come from the scan): components whose
    // boxes grown by that pixel keep apart are filled at once.
    std::vector<Box> touched(count, Box{0, 0, 0, 0, 0});
    for (std::size_t ci = 0; ci < count; ++ci) {
        if (lists[ci].empty()) continue;
        Box& t = touched[ci];
        t = Box{width, height, -1, -1, 0};
        for (int p : lists[ci]) {
            t.x0 = std::min(t.x0, p % width);
            t.x1 = std::max(t.x1, p % width);
            t.y0 = std::min(t.y0, p / width);
            t.y1 = std::max(t.y1, p / width);
        }
    }
    std::vector<std::vector<int>> writtenBy(count);
    // Each component's start is reported as the ordered run reports it, in
    // component order, once every lower-numbered one has started too.
    std::mutex reportMutex;
    std::vector<std::uint8_t> started(count, 0);
    std::size_t nextReport = 0;
    auto starting = [&](std::size_t ci) {
        std::lock_guard lock(reportMutex);
        started[ci] = 1;
        for (; nextReport < count && started[nextReport]; ++nextReport)
            report(progress, 0.1 * (0.15 + 0.7 * static_cast<double>(nextReport) / static_cast<double>(count)));
    };
    forEachComponent(touched, membraneCloneReach, width, height, [&](std::size_t ci) {
        starting(ci);
        const std::vector<int>& P = lists[ci];
        if (P.empty() || skip.count(static_cast<int>(ci)) || L[ci].empty()) return;
        Component k{rgba, width, height, n, P, {}, donorsOf(L[ci], P, mask, width, n)};
        if (k.D.empty()) return;
        k.pos.reserve(P.size() * 2);
        for (std::size_t i = 0; i < P.size(); ++i) k.pos.emplace(P[i], static_cast<int>(i));

        const Guide guide = guideOf(rgba, width, height, boxes[ci]);
        const std::array<float, 3> bias = colourBias(k, into);
        Membrane m;
        membraneEquations(m, k, into, guide);
        spreadStartingValues(m);
        relaxMembrane(m);
        writeBack(into, out16, k, m.M, guide, bias, writtenBy[ci]);

        if (limit > 0) {
            const int changed = localizeChroma(P, into, out16, rgba, width, height, mask, {});
            if (changed >= 1)
                dlog("clone: " + std::to_string(changed) + " of " + std::to_string(P.size()) +
                     " px took the local film's color (donor chroma off by > " + decimalText(limit) + ")");
        }
    });
    for (const auto& w : writtenBy) written.insert(written.end(), w.begin(), w.end());
    return written;
}

}  // namespace derodedo::Inpainter
