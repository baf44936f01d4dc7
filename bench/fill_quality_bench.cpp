// Fill quality on real structure: repairs a scan over a given defect mask
// (no detection) with our repair engine as the command line runs it
// (`derodedo`: with the inpainting model when one is installed), with the
// classical fills alone (`classical`), with the model route (`model`: the
// repair with the model of --model FILE or the installed one, its routing as
// shipped; `model-all`: every component sent to the model), and with OpenCV's
// Telea and Navier–Stokes inpainting on the same mask, and measures each
// against the clean picture:
//
//     build/bench/fill_quality_bench CLEAN DAMAGED MASK [--model FILE] [--reroll] [--live] [--twin] [--holes] [--base PICTURE] [--measure PICTURE]... [--shots DIR] [--worst N]
//
// --reroll repairs again with the model at attempts 1 and 2 (the Re-roll's
// moved and flipped windows) and prints, for the routed holes, how far each
// attempt's fill lies from the one before: "reroll K mean_diff D changed S",
// D the mean absolute luma difference in levels, S the share of holes whose
// fill moved by more than 2 levels on average.
//
// With a model, a second block of lines, each method's name followed by
// "@routed", measures the same methods on the holes the routing gave the
// model alone (a quarter of their pixels or more filled by it), and "routed
// N of M holes" says how many they are.
//
// CLEAN and DAMAGED are 8- or 16-bit RGB TIFFs of one size, MASK an 8-bit PNG
// (non-zero = defect). One line per method, its name first, then `key value`
// pairs, so that scripts can read it:
//  - psnr, structure_psnr: inside the mask and on a 2 px ring just outside
//    it (the engine may write there); structure-PSNR compares luma after a
//    Gaussian low-pass of σ 2 px of both pictures;
//  - seam: the luma energy across the fill's boundary over that across the
//    same number of pixel pairs of the clean picture 2 to 3 px further out
//    (1.0 = no seam);
//  - blockiness: the energy at 8, 16 and 32 px periods of the gradient
//    profiles across each fill, over that of the clean picture in the same
//    holes (1.0 = no more periodic edges than the picture has);
//  - grain: the spread of the repaired pixels around their noise-free
//    picture (their own low-pass, so that a fill of the wrong tone or shape
//    does not count as grain) over that of the film 5 to 8 px around the
//    holes around its own; with --base, the picture before its grain was
//    added, only where that has no detail finer than the low-pass, so that
//    thin lines of the picture do not count as grain; grain_px and
//    grain_film_px count the pixels it is measured over, of the fills and of
//    the film around (on a picture detailed all round its holes, few);
//  - texture: the spread of the repaired pixels around their own low-pass
//    over the clean picture's around its own, on the same pixels of the
//    holes, wherever they lie more than 2 px from an edge of the noise-free
//    picture (or of the clean one); on a photograph with fine noise of its
//    own, grain reads only the few pixels where it has none, which no fill
//    can know, while this reads nearly every pixel of the holes;
//    texture_px counts them;
//  - grain_all: the spread of the repaired pixels around their own low-pass
//    on every pixel of the holes over the film's 5 to 8 px around them, on
//    every pixel there: on textured ground, where the noise-free picture
//    has detail everywhere and grain reads nothing, the grain and fine
//    texture the fills leave against the film's;
//  - off4: of the fills of 30 px or more, the share whose mean luma is off the
//    clean picture's by more than 4 levels (fills30: how many there are);
//  - time_ms.
// --twin adds the clean picture's own texture moved into the holes
// (`twin`), against which a texture or grain reading can be judged.
// --holes lists, with a model, every hole of 100 px or more: its box, the
// share of it the model route gave the model, what the routing reads of the
// film round it (spread, and the structure beyond the grain: strength and
// coherence) and each method's structure-PSNR on it.
// --live adds our live heal, each mask component healed as one brush stroke
// in turn (`live`), and Repair over the same strokes as brushed marks
// (`brushed`). --measure PICTURE measures a repaired picture made elsewhere
// (the repair's stage dumps, say, whose crops are laid over the damaged
// picture at the corner their name ends with) beside them. --shots DIR writes, for the largest holes, a strip of crops
// (clean, damaged, then each method) enlarged three times, and every
// picture whole, as PNGs. --worst N lists, per method, the N holes that cost
// it the most structure, and the N whose rims step the most (their seam),
// over all holes and again over the routed ones ("@routed").

#include "FillMetrics.h"
#include "app/workflows/retouch/LocalFill.h"
#include "heal/LintRoller.h"
#include "imaging/EnginePixels.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Inpainter.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"
#include "repair/live/LiveHeal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace derodedo;
using namespace derodedo::benchmetrics;
using Inpainter::PixelSet;
using Inpainter::Words;
namespace fs = std::filesystem;

struct Method {
    std::string name;
    Bytes rgba;
    double ms = 0;
    // The pixels the inpainting model filled.
    PixelSet modelled;
};

struct Scene {
    int w = 0, h = 0;
    Bytes clean, damaged;
    std::shared_ptr<const Words> damaged16;
    Mask mask;
    std::vector<std::vector<int>> holes;  // the mask's 4-connected components
    // Where grain is measured: everywhere, or with the noise-free picture at
    // hand, where it has no detail finer than the low-pass (a thin line
    // would count as grain in the film around a hole and not in a fill
    // that lost it).
    Mask grainWhere;
    // Away from the edges of the noise-free picture (or of the clean one):
    // where the texture of a fill is compared with the clean picture's own.
    Mask plainAt;
};

std::vector<float> lowPass(const Bytes& rgba, int w, int h) {
    std::vector<float> l = lumaPlane(rgba);
    Inpainter::blurGaussianF(l, w, h, 2.0f);
    return l;
}

// The pixels more than 2 px from where the picture's low-pass climbs more
// than 3 levels a pixel.
Mask awayFromEdges(const Bytes& rgba, int w, int h) {
    const std::vector<float> l = lowPass(rgba, w, h);
    Mask edge(l.size(), 0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * w + x;
            const double gx = (l[p + 1] - l[p - 1]) / 2.0, gy = (l[p + w] - l[p - w]) / 2.0;
            edge[p] = std::hypot(gx, gy) > 3.0;
        }
    edge = Inpainter::dilate(edge, w, h, 2);
    for (auto& v : edge) v = !v;
    return edge;
}

double structurePsnr(const std::vector<float>& a, const std::vector<float>& b, const Mask& where) {
    double se = 0;
    long long m = 0;
    for (std::size_t p = 0; p < where.size(); ++p)
        if (where[p]) {
            const double d = static_cast<double>(a[p]) - b[p];
            se += d * d;
            ++m;
        }
    return psnrOf(se / std::max<long long>(m, 1));
}

// The luma energy across hole pixel p's pairs with the film beside it, added
// to across, and that of the clean picture across the pair 2 to 3 px further
// out in the same direction, added to beside.
void seamPairs(const std::vector<float>& result, const std::vector<float>& clean, const Scene& s, const Mask& grown,
               int p, double& across, double& beside) {
    const int x = p % s.w, y = p / s.w;
    const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& d : dirs) {
        const int qx = x + d[0], qy = y + d[1];
        const int ax = x + 3 * d[0], ay = y + 3 * d[1], bx = x + 4 * d[0], by = y + 4 * d[1];
        if (bx < 0 || by < 0 || bx >= s.w || by >= s.h) continue;
        const int q = qy * s.w + qx, a = ay * s.w + ax, b = by * s.w + bx;
        if (s.mask[static_cast<std::size_t>(q)] || grown[static_cast<std::size_t>(a)] ||
            grown[static_cast<std::size_t>(b)])
            continue;
        const double e = result[static_cast<std::size_t>(p)] - result[static_cast<std::size_t>(q)];
        const double r = clean[static_cast<std::size_t>(a)] - clean[static_cast<std::size_t>(b)];
        across += e * e;
        beside += r * r;
    }
}

// Luma energy across every hole-to-film neighbour pair, over that of the
// clean picture beside them.
double seamScore(const std::vector<float>& result, const std::vector<float>& clean, const Scene& s,
                 const Mask& grown) {
    double across = 0, beside = 0;
    for (std::size_t p = 0; p < s.mask.size(); ++p)
        if (s.mask[p]) seamPairs(result, clean, s, grown, static_cast<int>(p), across, beside);
    return beside > 0 ? across / beside : 0;
}

// The normalised periodogram of the gradient profile across each hole at
// periods of 8, 16 and 32 px, summed over holes, axes and periods.
double periodicEnergy(const std::vector<float>& l, const Scene& s) {
    double total = 0;
    std::vector<double> profile, count;
    for (const auto& hole : s.holes) {
        const Inpainter::Box b = Inpainter::pixelBox(hole, s.w, s.h);
        for (int axis = 0; axis < 2; ++axis) {
            const int len = axis == 0 ? b.x1 - b.x0 : b.y1 - b.y0;  // pairs along the axis
            if (len < 16) continue;
            profile.assign(static_cast<std::size_t>(len), 0.0);
            count.assign(static_cast<std::size_t>(len), 0.0);
            const int step = axis == 0 ? 1 : s.w;
            for (int p : hole) {
                const int x = p % s.w, y = p / s.w;
                const int at = axis == 0 ? x - b.x0 : y - b.y0;
                if (at >= len || !s.mask[static_cast<std::size_t>(p + step)]) continue;
                const double d = l[static_cast<std::size_t>(p + step)] - l[static_cast<std::size_t>(p)];
                profile[static_cast<std::size_t>(at)] += d * d;
                count[static_cast<std::size_t>(at)] += 1;
            }
            double mean = 0;
            int used = 0;
            for (int k = 0; k < len; ++k)
                if (count[static_cast<std::size_t>(k)] > 0) {
                    profile[static_cast<std::size_t>(k)] /= count[static_cast<std::size_t>(k)];
                    mean += profile[static_cast<std::size_t>(k)];
                    ++used;
                }
            if (used < 16) continue;
            mean /= used;
            double var = 0;
            for (int k = 0; k < len; ++k) {
                double& v = profile[static_cast<std::size_t>(k)];
                v = count[static_cast<std::size_t>(k)] > 0 ? v - mean : 0.0;
                var += v * v;
            }
            if (var <= 1e-9) continue;
            for (int period : {8, 16, 32}) {
                if (len < 2 * period) continue;
                std::complex<double> sum = 0;
                for (int k = 0; k < len; ++k)
                    sum += profile[static_cast<std::size_t>(k)] * std::polar(1.0, -2 * M_PI * k / period);
                total += std::norm(sum) / var;
            }
        }
    }
    return total;
}

struct Quality {
    double psnr = 0, structure = 0, seam = 0, blockiness = 0, grain = 0, off4 = 0;
    int fills30 = 0;
    // The pixels the grain is measured over: of the fills, and of the film around.
    long long grainPx = 0, grainFilmPx = 0;
    // The fills' fine spread over the clean picture's on the same pixels,
    // away from edges: grain and fine texture together, as the eye takes
    // them in, on every such pixel of the holes.
    double texture = 0;
    long long texturePx = 0;
    // The fills' spread around their own low-pass on every pixel of the
    // holes over the film's 5 to 8 px around them, detail or not: on
    // textured ground, the grain and fine texture a fill leaves against the
    // film's.
    double grainAll = 0;
};

struct Reference {
    Mask region, ring, grown;
    std::vector<float> cleanLuma, cleanLow;
    double cleanPeriodic = 0;
    double filmSpread = 0;
    long long filmPx = 0;
    double ringSpread = 0;
};

Reference reference(const Scene& s) {
    Reference r;
    r.region = Inpainter::dilate(s.mask, s.w, s.h, 2);
    r.grown = Inpainter::dilate(s.mask, s.w, s.h, 1);
    const Mask near = Inpainter::dilate(s.mask, s.w, s.h, 5), outer = Inpainter::dilate(s.mask, s.w, s.h, 8);
    r.ring.assign(s.mask.size(), 0);
    for (std::size_t p = 0; p < s.mask.size(); ++p) r.ring[p] = outer[p] && !near[p];
    r.cleanLuma = lumaPlane(s.clean);
    r.cleanLow = lowPass(s.clean, s.w, s.h);
    r.cleanPeriodic = periodicEnergy(r.cleanLuma, s);
    Mask filmRing(s.mask.size());
    for (std::size_t p = 0; p < s.mask.size(); ++p) filmRing[p] = r.ring[p] && s.grainWhere[p];
    r.filmSpread = spreadAround(s.clean, r.cleanLow, filmRing);
    r.filmPx = std::count(filmRing.begin(), filmRing.end(), 1);
    r.ringSpread = spreadAround(s.clean, r.cleanLow, r.ring);
    return r;
}

Quality measure(const Bytes& result, const Scene& s, const Reference& ref) {
    Quality q;
    q.psnr = psnr(result, s.clean, ref.region);
    const std::vector<float> luma = lumaPlane(result), low = lowPass(result, s.w, s.h);
    q.structure = structurePsnr(low, ref.cleanLow, ref.region);
    q.seam = seamScore(luma, ref.cleanLuma, s, ref.grown);
    q.blockiness = ref.cleanPeriodic > 0 ? periodicEnergy(luma, s) / ref.cleanPeriodic : 0;
    Mask fills(s.mask.size());
    for (std::size_t p = 0; p < s.mask.size(); ++p) fills[p] = s.mask[p] && s.grainWhere[p];
    // No film left to compare with (the noise-free picture has detail all
    // round these holes): no ratio rather than one over nothing.
    q.grain = ref.filmSpread > 1e-6 ? spreadAround(result, low, fills) / ref.filmSpread : std::nan("");
    q.grainPx = std::count(fills.begin(), fills.end(), 1);
    q.grainFilmPx = ref.filmPx;
    Mask plain(s.mask.size());
    for (std::size_t p = 0; p < s.mask.size(); ++p) plain[p] = s.mask[p] && s.plainAt[p];
    const double cleanFine = spreadAround(s.clean, ref.cleanLow, plain);
    q.texture = cleanFine > 1e-6 ? spreadAround(result, low, plain) / cleanFine : std::nan("");
    q.texturePx = std::count(plain.begin(), plain.end(), 1);
    q.grainAll = ref.ringSpread > 1e-6 ? spreadAround(result, low, s.mask) / ref.ringSpread : std::nan("");
    int off = 0;
    for (const auto& hole : s.holes) {
        if (hole.size() < 30) continue;
        double a = 0, b = 0;
        for (int p : hole) {
            a += luma[static_cast<std::size_t>(p)];
            b += ref.cleanLuma[static_cast<std::size_t>(p)];
        }
        ++q.fills30;
        if (std::fabs(a - b) / static_cast<double>(hole.size()) > 4) ++off;
    }
    q.off4 = q.fills30 ? static_cast<double>(off) / q.fills30 : 0;
    return q;
}

// The holes that cost a method the most structure: each hole's share of the
// squared low-pass error, its box and its mean luma against the clean one.
void listWorst(const Method& m, const std::string& label, const Scene& s, const Reference& ref, int count) {
    const std::vector<float> low = lowPass(m.rgba, s.w, s.h), luma = lumaPlane(m.rgba);
    struct Row {
        double se;
        std::size_t hole;
    };
    std::vector<Row> rows;
    double total = 0;
    for (std::size_t k = 0; k < s.holes.size(); ++k) {
        double se = 0;
        for (int p : s.holes[k]) {
            const double d = static_cast<double>(low[static_cast<std::size_t>(p)]) - ref.cleanLow[static_cast<std::size_t>(p)];
            se += d * d;
        }
        rows.push_back({se, k});
        total += se;
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.se > b.se; });
    for (int i = 0; i < count && i < static_cast<int>(rows.size()); ++i) {
        const auto& hole = s.holes[rows[static_cast<std::size_t>(i)].hole];
        const Inpainter::Box b = Inpainter::pixelBox(hole, s.w, s.h);
        double a = 0, c = 0;
        for (int p : hole) {
            a += luma[static_cast<std::size_t>(p)];
            c += ref.cleanLuma[static_cast<std::size_t>(p)];
        }
        std::printf("worst %s %d: box %dx%d+%d+%d, %zu px, %.1f%% of the error, rms %.1f, mean %.1f against %.1f\n",
                    label.c_str(), i, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, b.x0, b.y0, hole.size(),
                    100 * rows[static_cast<std::size_t>(i)].se / std::max(total, 1e-9),
                    std::sqrt(rows[static_cast<std::size_t>(i)].se / static_cast<double>(hole.size())),
                    a / static_cast<double>(hole.size()), c / static_cast<double>(hole.size()));
    }
    // And the holes whose rims step the most: each one's energy across its
    // rim beyond the clean picture's beside it.
    std::vector<Row> seams;
    double excess = 0;
    for (std::size_t k = 0; k < s.holes.size(); ++k) {
        double across = 0, beside = 0;
        for (int p : s.holes[k]) seamPairs(luma, ref.cleanLuma, s, ref.grown, p, across, beside);
        seams.push_back({across - beside, k});
        excess += std::max(across - beside, 0.0);
    }
    std::sort(seams.begin(), seams.end(), [](const Row& a, const Row& b) { return a.se > b.se; });
    for (int i = 0; i < count && i < static_cast<int>(seams.size()); ++i) {
        const auto& hole = s.holes[seams[static_cast<std::size_t>(i)].hole];
        const Inpainter::Box b = Inpainter::pixelBox(hole, s.w, s.h);
        double across = 0, beside = 0;
        for (int p : hole) seamPairs(luma, ref.cleanLuma, s, ref.grown, p, across, beside);
        std::printf("seam %s %d: box %dx%d+%d+%d, %zu px, %.1f%% of the excess, seam %.2f\n", label.c_str(), i,
                    b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, b.x0, b.y0, hole.size(),
                    100 * std::max(seams[static_cast<std::size_t>(i)].se, 0.0) / std::max(excess, 1e-9),
                    beside > 0 ? across / beside : 0.0);
    }
}

// No repaired image yet: the heal reads the scan it is given.
class NoRepair final : public CleanedSource {
public:
    std::optional<CleanedWindow> cleanedPixels(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                               bool) const override {
        return std::nullopt;
    }
};

// Each hole healed live as one brush stroke, in turn, on the picture the
// earlier strokes left.
Method liveHeal(const Scene& s) {
    Method m{"live", s.damaged, 0};
    std::optional<Words> deep;
    if (s.damaged16) deep = *s.damaged16;
    const NoRepair none;
    LiveHeal::Cancel cancel;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& hole : s.holes) {
        // The crop the application gives a stroke.
        const Inpainter::Box b = Inpainter::pixelBox(hole, s.w, s.h);
        const auto [x0, y0, cw, ch] = LocalFill::cropAround(b.x0, b.x1, b.y0, b.y1, s.w, s.h, LamaEngine::size);
        const auto r = LiveHeal::fill(x0, y0, cw, ch, s.w, s.h, m.rgba, deep ? &*deep : nullptr, hole,
                                      {.cleaned = &none, .deep = deep.has_value(), .cancelToken = &cancel});
        for (const auto& p : r.patches8) {
            const std::size_t k = static_cast<std::size_t>(p.index) * 4;
            m.rgba[k] = p.r;
            m.rgba[k + 1] = p.g;
            m.rgba[k + 2] = p.b;
        }
        if (deep)
            for (const auto& p : r.patches16) {
                const std::size_t k = static_cast<std::size_t>(p.index) * 4;
                (*deep)[k] = p.r;
                (*deep)[k + 1] = p.g;
                (*deep)[k + 2] = p.b;
            }
    }
    m.ms = msSince(t0);
    return m;
}

Method ours(const Scene& s, const char* name, bool brushed, InpaintModel* lama) {
    Method m{name, {}, 0};
    const auto t0 = std::chrono::steady_clock::now();
    auto r = Inpainter::inpaint(s.damaged, s.damaged16.get(), s.w, s.h, s.mask,
                                {.brushMask = brushed ? &s.mask : nullptr,
                                 .lama = lama,
                                 .modelOut = [&](const PixelSet& p) { m.modelled.insert(p.begin(), p.end()); }});
    m.ms = msSince(t0);
    m.rgba = r ? std::move(r->rgba) : s.damaged;
    return m;
}

// The repair with every component routed to the model (the routing's own
// switch for that), to judge the model on the holes it is not given too.
Method allToModel(const Scene& s, InpaintModel& lama) {
    ::setenv("DERODEDO_FORCE_LAMA", "1", 1);
    Method m = ours(s, "model-all", false, &lama);
    ::unsetenv("DERODEDO_FORCE_LAMA");
    return m;
}

// The holes the routing gave the model: a quarter of their pixels or more
// filled by it. (Holes it did not take can still be filled otherwise than on
// the classical route, as the grain drawn for the other fills follows the
// pixels they hold: those are no measure of the model.)
std::vector<std::size_t> routedHoles(const Scene& s, const PixelSet& modelled) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < s.holes.size(); ++k) {
        std::size_t taken = 0;
        for (int p : s.holes[k]) taken += modelled.count(p);
        if (taken * 4 >= s.holes[k].size()) out.push_back(k);
    }
    return out;
}

// The scene cut down to some of its holes (the rest of its mask dropped).
Scene withHoles(const Scene& s, const std::vector<std::size_t>& keep) {
    Scene sub = s;
    sub.holes.clear();
    std::fill(sub.mask.begin(), sub.mask.end(), 0);
    for (std::size_t k : keep) {
        sub.holes.push_back(s.holes[k]);
        for (int p : s.holes[k]) sub.mask[static_cast<std::size_t>(p)] = 1;
    }
    return sub;
}

// How far one attempt's fill of the routed holes lies from another's.
void printReroll(int attempt, const Scene& s, const std::vector<std::size_t>& routed, const Bytes& before,
                 const Bytes& after) {
    const std::vector<float> a = lumaPlane(before), b = lumaPlane(after);
    double sum = 0;
    long long n = 0;
    int moved = 0;
    for (std::size_t k : routed) {
        double d = 0;
        for (int p : s.holes[k]) d += std::fabs(a[static_cast<std::size_t>(p)] - b[static_cast<std::size_t>(p)]);
        sum += d;
        n += static_cast<long long>(s.holes[k].size());
        moved += d / static_cast<double>(s.holes[k].size()) > 2.0;
    }
    std::printf("reroll %d mean_diff %.2f changed %.3f\n", attempt, sum / static_cast<double>(std::max(n, 1LL)),
                routed.empty() ? 0.0 : static_cast<double>(moved) / static_cast<double>(routed.size()));
}

// The structure-PSNR of one hole (and the 2 px round it) in a method's
// low-pass against the clean picture's.
double holeStructure(const std::vector<float>& low, const std::vector<float>& cleanLow, const Scene& s,
                     const std::vector<int>& hole) {
    const Inpainter::Box b = Inpainter::pixelBox(hole, s.w, s.h);
    const int x0 = std::max(b.x0 - 2, 0), x1 = std::min(b.x1 + 2, s.w - 1);
    const int y0 = std::max(b.y0 - 2, 0), y1 = std::min(b.y1 + 2, s.h - 1);
    const int W = x1 - x0 + 1, H = y1 - y0 + 1;
    Mask in(static_cast<std::size_t>(W) * H, 0);
    for (int p : hole) in[static_cast<std::size_t>(p / s.w - y0) * W + (p % s.w - x0)] = 1;
    in = Inpainter::dilate(in, W, H, 2);
    double se = 0;
    long long m = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!in[static_cast<std::size_t>(y) * W + x]) continue;
            const std::size_t p = static_cast<std::size_t>(y0 + y) * s.w + x0 + x;
            const double d = static_cast<double>(low[p]) - cleanLow[p];
            se += d * d;
            ++m;
        }
    return psnrOf(se / std::max<long long>(m, 1));
}

// One line per hole of 100 px or more: its box, how much of it the model
// route gave the model, what the routing reads of the film round it (the
// film's robust spread, and the structure beyond its grain: strength and
// coherence), and each method's structure-PSNR on it, so that a routing
// rule can be judged hole by hole.
void listHoles(const Scene& s, const std::vector<Method>& methods, const Method& route) {
    const std::vector<float> cleanLow = lowPass(s.clean, s.w, s.h);
    std::vector<std::vector<float>> lows;
    for (const auto& m : methods) lows.push_back(lowPass(m.rgba, s.w, s.h));
    for (std::size_t k = 0; k < s.holes.size(); ++k) {
        const auto& hole = s.holes[k];
        if (hole.size() < 100) continue;
        const Inpainter::Box b = Inpainter::pixelBox(hole, s.w, s.h);
        std::size_t taken = 0;
        for (int p : hole) taken += route.modelled.count(p);
        const auto film = Inpainter::filmLevel(s.damaged, s.w, s.h, s.mask, b, 10);
        const auto around = Inpainter::surroundStructure(s.damaged, s.w, s.h, s.mask, b);
        std::printf("hole %zu box %dx%d+%d+%d px %zu model %.2f spread %.1f peak %.2f strength %.2f coherence %.3f", k,
                    b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, b.x0, b.y0, hole.size(),
                    static_cast<double>(taken) / static_cast<double>(hole.size()), std::min(film.spread, 999.0),
                    around.peak, around.strength, around.coherence);
        for (std::size_t i = 0; i < methods.size(); ++i)
            std::printf(" %s %.2f", methods[i].name.c_str(), holeStructure(lows[i], cleanLow, s, hole));
        std::printf("\n");
    }
}

void printQuality(const std::string& name, const Quality& q, double ms) {
    std::printf("%s psnr %.2f structure_psnr %.2f seam %.3f blockiness %.3f grain %.3f grain_px %lld grain_film_px %lld "
                "texture %.3f texture_px %lld grain_all %.3f off4 %.3f fills30 %d time_ms %.0f\n",
                name.c_str(), q.psnr, q.structure, q.seam, q.blockiness, q.grain, q.grainPx, q.grainFilmPx, q.texture,
                q.texturePx, q.grainAll, q.off4, q.fills30, ms);
}

// Crops around the largest holes, side by side, three times enlarged.
void writeShots(const fs::path& dir, const std::string& stem, const Scene& s, const std::vector<Method>& methods) {
    fs::create_directories(dir);
    std::vector<const std::vector<int>*> order;
    for (const auto& hole : s.holes) order.push_back(&hole);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
    std::vector<const Bytes*> columns{&s.clean, &s.damaged};
    for (const auto& m : methods) columns.push_back(&m.rgba);
    auto whole = [&](const Bytes& rgba, const std::string& name) {
        ScanImage::write(ScanImage::makeCGImage(rgba, s.w, s.h), dir / (stem + "-" + name + ".png"), std::nullopt,
                         nullptr, std::nullopt, std::nullopt, std::nullopt);
    };
    whole(s.clean, "clean");
    whole(s.damaged, "damaged");
    for (const auto& m : methods) whole(m.rgba, m.name);
    constexpr int zoom = 3, gap = 4;
    for (std::size_t k = 0; k < std::min<std::size_t>(order.size(), 8); ++k) {
        const Inpainter::Box b = Inpainter::pixelBox(*order[k], s.w, s.h);
        const int cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
        const int side = std::clamp(std::max(b.x1 - b.x0, b.y1 - b.y0) + 32, 48, 160);
        const int x0 = std::clamp(cx - side / 2, 0, std::max(s.w - side, 0));
        const int y0 = std::clamp(cy - side / 2, 0, std::max(s.h - side, 0));
        const int cw = std::min(side, s.w), ch = std::min(side, s.h);
        const int W = static_cast<int>(columns.size()) * (cw * zoom + gap), H = ch * zoom;
        Bytes strip(static_cast<std::size_t>(W) * H * 4, 255);
        for (std::size_t c = 0; c < columns.size(); ++c)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < cw * zoom; ++x) {
                    const std::size_t from = (static_cast<std::size_t>(y0 + y / zoom) * s.w + x0 + x / zoom) * 4;
                    const std::size_t to =
                        (static_cast<std::size_t>(y) * W + static_cast<int>(c) * (cw * zoom + gap) + x) * 4;
                    std::memcpy(&strip[to], &(*columns[c])[from], 3);
                }
        const fs::path file = dir / (stem + "-" + std::to_string(k) + ".png");
        ScanImage::write(ScanImage::makeCGImage(strip, W, H), file, std::nullopt, nullptr, std::nullopt, std::nullopt,
                         std::nullopt);
    }
}

// Every hole filled with the clean picture 41 px across and 29 down (up or
// left where that leaves the picture): the picture's own texture, out of
// place as any fill's must be. On even texture it shows what the readings
// give a fill whose texture is exactly the picture's.
Method textureTwin(const Scene& s) {
    Method m{"twin", s.damaged, 0};
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * s.w + x;
            if (!s.mask[p]) continue;
            const int sx = x + 41 < s.w ? x + 41 : std::max(x - 41, 0), sy = y + 29 < s.h ? y + 29 : std::max(y - 29, 0);
            std::memcpy(&m.rgba[p * 4], &s.clean[(static_cast<std::size_t>(sy) * s.w + sx) * 4], 4);
        }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    bool live = false, reroll = false, twin = false, holes = false;
    std::optional<fs::path> shots;
    std::vector<fs::path> others;
    std::optional<fs::path> base;
    std::optional<fs::path> modelFile;
    int worst = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--live") live = true;
        else if (a == "--reroll") reroll = true;
        else if (a == "--twin") twin = true;
        else if (a == "--holes") holes = true;
        else if (a == "--worst" && i + 1 < argc) worst = std::atoi(argv[++i]);
        else if (a == "--shots" && i + 1 < argc) shots = argv[++i];
        else if (a == "--measure" && i + 1 < argc) others.push_back(argv[++i]);
        else if (a == "--base" && i + 1 < argc) base = argv[++i];
        else if (a == "--model" && i + 1 < argc) modelFile = argv[++i];
        else files.push_back(a);
    }
    if (files.size() != 3) {
        std::fprintf(stderr, "usage: fill_quality_bench CLEAN DAMAGED MASK [--model FILE] [--reroll] [--live] [--twin] "
                     "[--holes] [--base PICTURE] [--measure PICTURE]... [--shots DIR] [--worst N]\n");
        return 2;
    }
    Scene s;
    try {
        const ScanImage clean = ScanImage::load(files[0]), damaged = ScanImage::load(files[1]);
        const ScanImage mask = ScanImage::load(files[2]);
        if (clean.width != damaged.width || clean.height != damaged.height || mask.width != clean.width ||
            mask.height != clean.height) {
            std::fprintf(stderr, "the three pictures differ in size\n");
            return 2;
        }
        s.w = static_cast<int>(clean.width);
        s.h = static_cast<int>(clean.height);
        s.clean = *clean.rgba;
        s.damaged = *damaged.rgba;
        s.damaged16 = damaged.rgba16;
        s.mask.assign(static_cast<std::size_t>(s.w) * s.h, 0);
        for (std::size_t p = 0; p < s.mask.size(); ++p) s.mask[p] = (*mask.rgba)[p * 4] != 0;
        s.grainWhere.assign(s.mask.size(), 1);
        s.plainAt = awayFromEdges(s.clean, s.w, s.h);
        if (base) {
            const ScanImage noiseFree = ScanImage::load(*base);
            if (noiseFree.width != clean.width || noiseFree.height != clean.height) {
                std::fprintf(stderr, "the noise-free picture differs in size\n");
                return 2;
            }
            const std::vector<float> l = lumaPlane(*noiseFree.rgba), low = lowPass(*noiseFree.rgba, s.w, s.h);
            Mask detail(s.mask.size());
            for (std::size_t p = 0; p < detail.size(); ++p) detail[p] = std::fabs(l[p] - low[p]) >= 1.0f;
            detail = Inpainter::dilate(detail, s.w, s.h, 2);
            for (std::size_t p = 0; p < detail.size(); ++p) s.grainWhere[p] = !detail[p];
            s.plainAt = awayFromEdges(*noiseFree.rgba, s.w, s.h);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    s.holes = LintRoller::components(std::span<const std::uint8_t>(s.mask), s.w, s.h);
    long long masked = std::count(s.mask.begin(), s.mask.end(), 1);
    std::printf("scene %s: %d x %d, %d-bit, %zu holes, %lld px masked\n", fs::path(files[1]).stem().c_str(), s.w, s.h,
                s.damaged16 ? 16 : 8, s.holes.size(), masked);

    // As the command line: the inpainting model when one is installed.
    std::unique_ptr<LamaEngine> lama;
    try {
        lama = std::make_unique<LamaEngine>();
    } catch (const DustError&) {
    }
    std::unique_ptr<LamaEngine> model;
    try {
        if (modelFile) model = std::make_unique<LamaEngine>(*modelFile);
    } catch (const DustError& e) {
        std::fprintf(stderr, "%s: %s\n", modelFile->c_str(), e.what());
        return 2;
    }
    InpaintModel* route = model ? model.get() : lama.get();
    std::vector<Method> methods;
    methods.push_back(ours(s, "derodedo", false, lama.get()));
    methods.push_back(ours(s, "classical", false, nullptr));
    if (route) {
        methods.push_back(ours(s, "model", false, route));
        methods.push_back(allToModel(s, *route));
    }
    if (live) {
        methods.push_back(liveHeal(s));
        methods.push_back(ours(s, "brushed", true, lama.get()));
    }
    if (twin) methods.push_back(textureTwin(s));
    for (const auto& file : others) {
        const ScanImage other = ScanImage::load(file);
        if (other.width == static_cast<std::size_t>(s.w) && other.height == static_cast<std::size_t>(s.h)) {
            methods.push_back(Method{file.stem().string(), *other.rgba, 0});
            continue;
        }
        // A stage dump is a crop named for its corner, "…-XxY": laid over
        // the damaged picture where it was cut.
        int x0 = 0, y0 = 0;
        const std::string stem = file.stem().string();
        const std::size_t dash = stem.rfind('-');
        if (dash == std::string::npos || std::sscanf(stem.c_str() + dash + 1, "%dx%d", &x0, &y0) != 2 || x0 < 0 ||
            y0 < 0 || x0 + static_cast<long long>(other.width) > s.w || y0 + static_cast<long long>(other.height) > s.h) {
            std::fprintf(stderr, "%s: neither the scene's size nor a crop of it\n", file.c_str());
            continue;
        }
        Method m{stem, s.damaged, 0};
        for (std::size_t y = 0; y < other.height; ++y)
            std::memcpy(&m.rgba[((y0 + y) * static_cast<std::size_t>(s.w) + x0) * 4], &(*other.rgba)[y * other.width * 4],
                        other.width * 4);
        methods.push_back(std::move(m));
    }
#ifdef DERODEDO_BENCH_OPENCV
    for (const auto& [name, flags] : {std::pair{"telea", int(cv::INPAINT_TELEA)}, std::pair{"navier-stokes", int(cv::INPAINT_NS)}}) {
        const auto t0 = std::chrono::steady_clock::now();
        Bytes out = openCVInpaint(s.damaged, s.w, s.h, s.mask, flags);
        methods.push_back(Method{name, std::move(out), msSince(t0)});
    }
#endif
    const Reference ref = reference(s);
    for (const auto& m : methods) printQuality(m.name, measure(m.rgba, s, ref), m.ms);
    if (route) {
        const std::vector<std::size_t> routed = routedHoles(s, methods[2].modelled);
        std::printf("routed %zu of %zu holes\n", routed.size(), s.holes.size());
        if (!routed.empty()) {
            const Scene sub = withHoles(s, routed);
            const Reference subRef = reference(sub);
            for (const auto& m : methods) printQuality(m.name + "@routed", measure(m.rgba, sub, subRef), m.ms);
            if (worst > 0)
                for (const auto& m : methods) listWorst(m, m.name + "@routed", sub, subRef, worst);
        }
        if (reroll) {
            Bytes before = methods[2].rgba;
            for (int attempt = 1; attempt <= 2; ++attempt) {
                auto r = Inpainter::inpaint(s.damaged, s.damaged16.get(), s.w, s.h, s.mask,
                                            {.lama = route, .attempt = attempt});
                if (!r) break;
                printReroll(attempt, s, routed, before, r->rgba);
                before = std::move(r->rgba);
            }
        }
    }
    if (holes && route) listHoles(s, methods, methods[2]);
    if (worst > 0)
        for (const auto& m : methods) listWorst(m, m.name, s, ref, worst);
    if (shots) writeShots(*shots, fs::path(files[1]).stem().string(), s, methods);
    return 0;
}
