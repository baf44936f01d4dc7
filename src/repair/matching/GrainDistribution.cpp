// Grain distribution matching: the fine detail of every fill (its deviation
// from the local smooth tone) is reshaped, tone band by tone band, so that
// its histogram matches that of the film around it. A quantile table per
// band maps fill residuals to film residuals; levels and colours stay.

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/SevenTaps.h"
#include "repair/matching/GrainReference.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/PostPasses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace derodedo::Inpainter {
namespace {

using detail::fmt;

constexpr int kBins = 129;
using Histogram = std::array<double, kBins>;

struct BandPos {
    int band;
    double pos;
};

BandPos bandOf(double tone) {
    const int b = grainBandOf(tone);
    const double lo = grainBandEdges[b], hi = grainBandEdges[b + 1];
    return {b, (tone - lo) / std::max(hi - lo, 1.0)};
}

struct Stats {
    double n = 0, mean = 0, sd = 0, mad = 0;
};

Stats stats(const Histogram& h) {
    Stats s;
    for (double c : h) s.n += c;
    if (s.n <= 0) return Stats{};
    for (int b = 0; b < kBins; ++b) s.mean += (b - 64) * h[static_cast<std::size_t>(b)];
    s.mean /= s.n;
    double v = 0;
    for (int b = 0; b < kBins; ++b) v += (b - 64 - s.mean) * (b - 64 - s.mean) * h[static_cast<std::size_t>(b)];
    s.sd = std::sqrt(v / s.n);
    double cum = 0;
    int medianBin = kBins - 1;
    for (int b = 0; b < kBins; ++b) {
        cum += h[static_cast<std::size_t>(b)];
        if (cum >= s.n / 2) {
            medianBin = b;
            break;
        }
    }
    int k = 0;
    for (; k < kBins; ++k) {
        double within = 0;
        for (int b = std::max(medianBin - k, 0); b <= std::min(medianBin + k, kBins - 1); ++b)
            within += h[static_cast<std::size_t>(b)];
        if (within >= s.n / 2) break;
    }
    s.mad = std::max(k, 1);
    return s;
}

// A window's rows in blocks: a large window's blocks go to every core, a
// small one is a single block.
struct RowBlocks {
    int h = 0, each = 0;
    std::size_t count = 0;
    RowBlocks(int w, int h, int sharedEach = 32) : h(h) {
        const bool shared = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) >= 131072;
        each = shared ? sharedEach : std::max(h, 1);
        count = h > 0 ? static_cast<std::size_t>((h + each - 1) / each) : 0;
    }
    int first(std::size_t b) const { return static_cast<int>(b) * each; }
    int end(std::size_t b) const { return std::min(h, first(b) + each); }
    template <typename F>
    void run(const F& f) const {
        if (count == 1) f(std::size_t{0});
        else if (count > 1) dispatch::concurrentPerform(count, f);
    }
};

// The seven taps of the toolkit's blur (edge samples repeated).
constexpr const double (&kTaps)[7] = blurSeparableTaps;

// One row of interleaved RGB blurred along x. The interior runs as one run
// of samples, every channel alike: each sum still adds its seven taps in
// order from zero, two sums at a time.
void blurAlongX(const double* row, int w, double* out) {
    auto clamped = [&](int x) {
        for (int c = 0; c < 3; ++c) {
            double acc = 0.0;
            for (int k = -3; k <= 3; ++k)
                acc += kTaps[k + 3] * row[static_cast<std::size_t>(std::clamp(x + k, 0, w - 1)) * 3 + c];
            out[static_cast<std::size_t>(x) * 3 + c] = acc;
        }
    };
    for (int x = 0; x < std::min(3, w); ++x) clamped(x);
    const std::size_t end = w > 6 ? static_cast<std::size_t>(w - 3) * 3 : 9;
    sevenTaps::acrossRun(row, 9, end, out);
    for (int x = std::max(w - 3, 3); x < w; ++x) clamped(x);
}

// The seven-tap blur of the toolkit, with the same arithmetic in the same
// order, so the result is identical; the interior skips the edge clamping.
// Each block of rows blurs its rows along x into a band of its own (its rows
// and three on either side), then down the band back into its rows, so no
// plane of the whole window's first pass is made. The rows a block reads
// from its neighbours are kept in `edges` before any block writes. `band`
// serves a window of one block.
void blur7(double* rgb, int w, int h, const RowBlocks& blocks, std::vector<double>& edges, std::vector<double>& band) {
    if (w <= 0 || h <= 0) return;
    const std::size_t W = static_cast<std::size_t>(w), rowSize = W * 3;
    // A neighbour's row kept in `edges`: the first and last three of each block.
    const int each = blocks.each;
    auto edgeSlot = [each](int y) {
        const int b = y / each, o = y - b * each;
        return static_cast<std::size_t>(b) * 6 + static_cast<std::size_t>(o < 3 ? o : o - each + 6);
    };
    if (blocks.count > 1) {
        edges.resize(blocks.count * 6 * rowSize);
        blocks.run([&](std::size_t b) {
            for (int y = blocks.first(b); y < blocks.end(b); ++y) {
                const int o = y - blocks.first(b);
                if (o < 3 || o >= each - 3)
                    std::copy_n(rgb + static_cast<std::size_t>(y) * rowSize, rowSize,
                                edges.data() + edgeSlot(y) * rowSize);
            }
        });
    }
    blocks.run([&](std::size_t b) {
        const int y0 = blocks.first(b), y1 = blocks.end(b);
        const int a = std::max(y0 - 3, 0), e = std::min(y1 + 3, h);
        const std::size_t bandSize = static_cast<std::size_t>(e - a) * rowSize;
        std::unique_ptr<double[]> own;
        double* across = nullptr;
        if (blocks.count == 1) {
            band.resize(bandSize);
            across = band.data();
        } else {
            own = std::make_unique_for_overwrite<double[]>(bandSize);
            across = own.get();
        }
        for (int y = a; y < e; ++y) {
            const double* row = y >= y0 && y < y1 ? rgb + static_cast<std::size_t>(y) * rowSize
                                                  : edges.data() + edgeSlot(y) * rowSize;
            blurAlongX(row, w, across + static_cast<std::size_t>(y - a) * rowSize);
        }
        for (int y = y0; y < y1; ++y) {
            const double* rows[7];
            for (int k = -3; k <= 3; ++k)
                rows[k + 3] = across + static_cast<std::size_t>(std::clamp(y + k, 0, h - 1) - a) * rowSize;
            sevenTaps::down(rows, rowSize, rgb + static_cast<std::size_t>(y) * rowSize);
        }
    });
}

bool switchOn(const char* key) {
    auto v = envValue(key);
    return v && *v != "0";
}

// The knobs of the pass, read anew for every component.
struct GrainKnobs {
    bool fine = false, edgeX = false, leave = false, edgeBand = false;
    bool ownTone = false, agree = false;
    double agreeLimit = 25;
};

GrainKnobs readKnobs(bool excludeEdges) {
    GrainKnobs k;
    const std::string mode = envValue("DERODEDO_GRAINDIST_MODE").value_or("agree");
    k.edgeX = excludeEdges || switchOn("DERODEDO_GRAINDIST_EDGEX");
    k.leave = switchOn("DERODEDO_GRAINDIST_LEAVE");
    if (auto v = envValue("DERODEDO_GRAINDIST_AGREE"))
        if (auto parsed = parseRealText(*v)) k.agreeLimit = *parsed;
    k.edgeBand = switchOn("DERODEDO_GRAINDIST_EDGEBAND");
    k.ownTone = mode == "owntone";
    k.agree = mode == "agree";
    return k;
}

// A component's work window (its box grown by 24) and its smooth planes.
struct GrainWindow {
    int wx0 = 0, wy0 = 0, W = 0, H = 0;
    std::size_t cells = 0;
    int imageWidth = 0;
    int pixelOf(std::size_t g) const {
        return (wy0 + static_cast<int>(g) / W) * imageWidth + wx0 + static_cast<int>(g) % W;
    }
};

// The buffers of one component: the one-pass base (fine knob), blur
// scratch and the smooth tone. The planes are left unset until their rows
// are written, each block of rows on the thread that writes it.
struct GrainScratch {
    std::unique_ptr<double[]> base, smoothTone;
    std::vector<double> edges, band;
    // Window cells within the smooth tone's reach of film that is picture,
    // not grain (a thin line, a highlight, a speck nobody marked).
    std::vector<std::uint8_t> nearPicture;
    // The film's residuals from the smooth tone, NaN off the film.
    std::vector<float> residual;
    // The lower quartile of the film's residuals' sizes (0: too little film).
    double quartile = 0;
    // The residual beyond which a film cell is picture (0 until measured).
    double pictureLimit = 0;
};

// The smooth tone of a window: its copy from `into` blurred six times as
// blur7 blurs, then the mean of the three channels. No plane of the blurred
// copy is made: a block of rows streams down the window, and every pass
// keeps only the last seven of its rows blurred along x, in a ring. A block
// also blurs the rows beside it that its passes read (three more each pass
// further back), with the same arithmetic, so every value is the one the
// whole-window passes give.
class ToneStream {
public:
    static constexpr int passes = 6;
    static constexpr int ring = 7;

    ToneStream(const Bytes& into, int width, const GrainWindow& win)
        : into_(into), width_(width), win_(win), rowSize_(static_cast<std::size_t>(win.W) * 3),
          rows_(std::make_unique_for_overwrite<double[]>((passes * ring + 1) * rowSize_)) {}

    // The tone of the window's rows [y0, y1) into tone (the window's plane).
    void run(int y0, int y1, double* tone) {
        for (int p = 0; p < passes; ++p) next_[p] = std::max(y0 - 3 * (passes - p), 0);
        double* row = line();
        for (int y = y0; y < y1; ++y) {
            down(passes - 1, y, row);
            double* t = tone + static_cast<std::size_t>(y) * win_.W;
            for (int x = 0; x < win_.W; ++x) {
                const double* v = row + static_cast<std::size_t>(x) * 3;
                t[x] = (v[0] + v[1] + v[2]) / 3;
            }
        }
    }

private:
    double* line() { return rows_.get() + passes * ring * rowSize_; }
    double* slot(int p, int y) {
        return rows_.get() + (static_cast<std::size_t>(p) * ring + static_cast<std::size_t>(y % ring)) * rowSize_;
    }

    // Row y of pass p's result into out (which no ring holds).
    void down(int p, int y, double* out) {
        ready(p, std::min(y + 3, win_.H - 1));
        const double* rows[7];
        for (int k = -3; k <= 3; ++k) rows[k + 3] = slot(p, std::clamp(y + k, 0, win_.H - 1));
        sevenTaps::down(rows, rowSize_, out);
    }

    // Pass p's rows blurred along x, up to row y, in its ring.
    void ready(int p, int y) {
        for (; next_[p] <= y; ++next_[p]) {
            const int r = next_[p];
            double* in = line();
            if (p == 0) {
                const std::uint8_t* src = into_.data() + (static_cast<std::size_t>(win_.wy0 + r) * width_ + win_.wx0) * 4;
                for (int x = 0; x < win_.W; ++x) {
                    in[x * 3] = src[x * 4];
                    in[x * 3 + 1] = src[x * 4 + 1];
                    in[x * 3 + 2] = src[x * 4 + 2];
                }
            } else {
                down(p - 1, r, in);
            }
            blurAlongX(in, win_.W, slot(p, r));
        }
    }

    const Bytes& into_;
    const int width_;
    const GrainWindow& win_;
    const std::size_t rowSize_;
    std::unique_ptr<double[]> rows_;
    int next_[passes] = {};
};

bool openWindow(const Box& box, int width, int height, GrainWindow& win) {
    win.imageWidth = width;
    win.wx0 = std::max(box.x0 - grainWindowMargin, 0);
    const int wx1 = std::min(box.x1 + grainWindowMargin, width - 1);
    win.wy0 = std::max(box.y0 - grainWindowMargin, 0);
    const int wy1 = std::min(box.y1 + grainWindowMargin, height - 1);
    if (!(win.wx0 < wx1 && win.wy0 < wy1)) return false;
    win.W = wx1 - win.wx0 + 1;
    win.H = wy1 - win.wy0 + 1;
    win.cells = static_cast<std::size_t>(win.W) * win.H;
    return true;
}

// The window's smooth tone, and its copy blurred once into the base when
// the fine knob asks.
void smoothWindow(const Bytes& into, int width, const GrainWindow& win, bool fine, GrainScratch& s) {
    const int W = win.W, H = win.H;
    if (fine) {
        const std::size_t rowSize = static_cast<std::size_t>(W) * 3;
        const RowBlocks blocks(W, H);
        s.base = std::make_unique_for_overwrite<double[]>(win.cells * 3);
        blocks.run([&](std::size_t b) {
            for (int y = blocks.first(b); y < blocks.end(b); ++y) {
                const std::uint8_t* src = into.data() + (static_cast<std::size_t>(win.wy0 + y) * width + win.wx0) * 4;
                double* dst = s.base.get() + static_cast<std::size_t>(y) * rowSize;
                for (int x = 0; x < W; ++x) {
                    dst[x * 3] = src[x * 4];
                    dst[x * 3 + 1] = src[x * 4 + 1];
                    dst[x * 3 + 2] = src[x * 4 + 2];
                }
            }
        });
        blur7(s.base.get(), W, H, blocks, s.edges, s.band);
    }
    // A streaming block redoes the rows its passes read beside it; blocks
    // of this many rows keep that small.
    const RowBlocks blocks(W, H, 128);
    s.smoothTone = std::make_unique_for_overwrite<double[]>(win.cells);
    blocks.run([&](std::size_t b) { ToneStream(into, width, win).run(blocks.first(b), blocks.end(b), s.smoothTone.get()); });
}

// Where the film's smooth tone is not its own: a thin bright line lifts the
// smooth tone of the film for several pixels beside it, so that film reads
// as a run of dark residuals, and a fill's grain mapped onto it comes out
// darker than the film and speckled with near-black pixels. Grain reaches
// four times its strength, read from the lower quartile of the film's
// residuals, which the few line pixels leave where grain puts it; film
// beyond that is picture, and no film within the smooth tone's reach of it
// is counted, nor, where enough of the fill lies clear of it, the fill's
// pixels there. A fill's own pixels are not taken for picture (a fill
// rougher than the film is what the matching is for), and every one of them
// is still matched, but for the lines a model's fill carries (`carried` of
// gatherHistograms and applyTables).
void markNearPicture(const Bytes& into, const Mask& mask, const Mask& E, const GrainWindow& win, GrainScratch& s) {
    const int W = win.W, H = win.H;
    const double* tone = s.smoothTone.get();
    auto isFilm = [&](int p) { return !mask[static_cast<std::size_t>(p)] && !E[static_cast<std::size_t>(p)]; };
    // The lower quartile from a histogram of quarter levels: no copy of the
    // window is sorted. The counts are whole numbers, so a large window's
    // blocks of rows count on every core and add up to the same.
    constexpr int kQuarters = 1024;
    using Counts = std::array<int, kQuarters>;
    const RowBlocks blocks(W, H);
    std::vector<Counts> counts(blocks.count, Counts{});
    std::vector<int> filmsIn(blocks.count, 0);
    // Each cell's residual in quarter levels, kQuarters where it is no film.
    std::vector<std::uint16_t> quarters(win.cells);
    s.residual.resize(win.cells);
    blocks.run([&](std::size_t b) {
        for (int y = blocks.first(b); y < blocks.end(b); ++y) {
            const int p0 = (win.wy0 + y) * win.imageWidth + win.wx0;
            const std::size_t g0 = static_cast<std::size_t>(y) * W;
            for (int x = 0; x < W; ++x) {
                const int p = p0 + x;
                if (!isFilm(p)) {
                    quarters[g0 + x] = kQuarters;
                    s.residual[g0 + x] = std::numeric_limits<float>::quiet_NaN();
                    continue;
                }
                const double signedR = detail::level3(into, p) - tone[g0 + x];
                s.residual[g0 + x] = static_cast<float>(signedR);
                const double r = std::fabs(signedR);
                const auto k = static_cast<std::uint16_t>(std::min(r * 4, kQuarters - 1.0));
                quarters[g0 + x] = k;
                ++counts[b][k];
                ++filmsIn[b];
            }
        }
    });
    s.nearPicture.assign(win.cells, 0);
    s.quartile = 0;
    int films = 0;
    for (int f : filmsIn) films += f;
    if (films < 4) return;
    int q = 0;
    for (int seen = 0; q < kQuarters; ++q) {
        for (const Counts& c : counts) seen += c[static_cast<std::size_t>(q)];
        if (seen > films / 4) break;
    }
    const double quartile = (q + 0.5) / 4;
    s.quartile = quartile;
    const double limit = 4 * quartile / 0.3186 + 1;
    s.pictureLimit = limit;
    // Beyond the limit in quarter levels: the residual is cut to a quarter
    // level, so r > limit wherever its quarter reaches past limit · 4.
    auto picture = [&](std::size_t g) {
        const int k = quarters[g];
        if (k == kQuarters) return false;
        if (k + 1 <= limit * 4) return false;
        if (k > limit * 4) return true;
        const int p = win.pixelOf(g);
        return std::fabs(detail::level3(into, p) - tone[g]) > limit;
    };
    // Six passes of the seven taps spread a line by a σ of 3.6 px: ten
    // pixels out its lift is under half a level.
    constexpr int reach = 10;
    // The picture cells, row by row: on film of grain alone a few at most.
    std::vector<std::vector<std::size_t>> found(blocks.count);
    blocks.run([&](std::size_t b) {
        for (std::size_t g = static_cast<std::size_t>(blocks.first(b)) * W; g < static_cast<std::size_t>(blocks.end(b)) * W; ++g)
            if (picture(g)) found[b].push_back(g);
    });
    std::size_t pictures = 0;
    for (const auto& list : found) pictures += list.size();
    if (pictures == 0) return;
    constexpr std::size_t kSquare = (2 * reach + 1) * (2 * reach + 1);
    if (pictures * kSquare < win.cells) {
        // Few: the square within reach of each is marked.
        for (const auto& list : found)
            for (const std::size_t g : list) {
                const int x = static_cast<int>(g % W), y = static_cast<int>(g / W);
                const int x0 = std::max(x - reach, 0), x1 = std::min(x + reach, W - 1);
                for (int yy = std::max(y - reach, 0); yy <= std::min(y + reach, H - 1); ++yy)
                    std::fill_n(s.nearPicture.data() + static_cast<std::size_t>(yy) * W + x0, x1 - x0 + 1, 1);
            }
        return;
    }
    // Many: along each row, then down the columns.
    std::vector<std::uint8_t> across(win.cells, 0);
    for (const auto& list : found)
        for (const std::size_t g : list) across[g] = 1;
    blocks.run([&](std::size_t b) {
        std::vector<int> run(static_cast<std::size_t>(W) + 1);
        for (int y = blocks.first(b); y < blocks.end(b); ++y) {
            std::uint8_t* row = across.data() + static_cast<std::size_t>(y) * W;
            run[0] = 0;
            for (int x = 0; x < W; ++x) run[static_cast<std::size_t>(x) + 1] = run[static_cast<std::size_t>(x)] + row[x];
            for (int x = 0; x < W; ++x)
                row[x] = run[static_cast<std::size_t>(std::min(x + reach + 1, W))] > run[static_cast<std::size_t>(std::max(x - reach, 0))];
        }
    });
    // Each column's count of marked rows within reach; a large window's
    // columns in strips on every core.
    constexpr int kStrip = 256;
    const std::size_t strips = blocks.count > 1 ? static_cast<std::size_t>((W + kStrip - 1) / kStrip) : 1;
    const auto strip = [&](std::size_t k) {
        const int x0 = strips > 1 ? static_cast<int>(k) * kStrip : 0, x1 = strips > 1 ? std::min(x0 + kStrip, W) : W;
        std::vector<int> within(static_cast<std::size_t>(x1 - x0), 0);
        auto addRow = [&](int y, int sign) {
            const std::uint8_t* row = across.data() + static_cast<std::size_t>(y) * W + x0;
            for (int x = 0; x < x1 - x0; ++x) within[static_cast<std::size_t>(x)] += sign * row[x];
        };
        for (int y = 0; y < std::min(reach, H); ++y) addRow(y, 1);
        for (int y = 0; y < H; ++y) {
            if (y + reach < H) addRow(y + reach, 1);
            if (y - reach - 1 >= 0) addRow(y - reach - 1, -1);
            std::uint8_t* out = s.nearPicture.data() + static_cast<std::size_t>(y) * W + x0;
            for (int x = 0; x < x1 - x0; ++x) out[x] = within[static_cast<std::size_t>(x)] > 0;
        }
    };
    if (strips == 1) strip(0);
    else dispatch::concurrentPerform(strips, strip);
}

// The mean squared residual of each film cell's 5 x 5 neighbourhood of
// film (NaN off the film, or with fewer than 13 film cells around). Row
// sums over the five columns around, then those summed down the five rows
// around; each value depends on its own cells alone, so blocks of rows run
// on every core.
std::vector<float> neighbourPower(const GrainWindow& win, const GrainScratch& s) {
    const int W = win.W, H = win.H;
    constexpr int r = 2;
    std::vector<float> rowPow(win.cells, 0.0f), power(win.cells, std::numeric_limits<float>::quiet_NaN());
    std::vector<std::uint8_t> rowCount(win.cells, 0);
    const RowBlocks blocks(W, H);
    blocks.run([&](std::size_t b) {
        for (int y = blocks.first(b); y < blocks.end(b); ++y) {
            const std::size_t g0 = static_cast<std::size_t>(y) * W;
            for (int x = 0; x < W; ++x) {
                float p = 0;
                std::uint8_t n = 0;
                for (int xx = std::max(x - r, 0); xx <= std::min(x + r, W - 1); ++xx) {
                    const float v = s.residual[g0 + static_cast<std::size_t>(xx)];
                    if (std::isnan(v)) continue;
                    p += v * v;
                    ++n;
                }
                rowPow[g0 + static_cast<std::size_t>(x)] = p;
                rowCount[g0 + static_cast<std::size_t>(x)] = n;
            }
        }
    });
    blocks.run([&](std::size_t b) {
        for (int y = blocks.first(b); y < blocks.end(b); ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t g = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
                if (std::isnan(s.residual[g])) continue;
                double p = 0;
                int n = 0;
                for (int yy = std::max(y - r, 0); yy <= std::min(y + r, H - 1); ++yy) {
                    const std::size_t h = static_cast<std::size_t>(yy) * W + static_cast<std::size_t>(x);
                    p += rowPow[h];
                    n += rowCount[h];
                }
                if (n >= 13) power[g] = static_cast<float>(p / n);
            }
    });
    return power;
}

// Film whose 5 x 5 neighbourhood holds more than twice the power grain of
// sigma[band of its tone] would: the fine detail of a wall, a sign, foliage
// beside plain film. Counted as the film's grain, it gave fills on the
// plain film beside it the roughness of that detail. Fill pixels are never
// left out.
void markBusyFilm(const GrainWindow& win, GrainScratch& s, const std::vector<float>& power,
                  const std::array<double, 4>& sigma) {
    std::array<double, 4> most{};
    for (std::size_t b = 0; b < 4; ++b) most[b] = 2 * sigma[b] * sigma[b];
    const RowBlocks blocks(win.W, win.H);
    blocks.run([&](std::size_t b) {
        for (std::size_t g = static_cast<std::size_t>(blocks.first(b)) * win.W;
             g < static_cast<std::size_t>(blocks.end(b)) * win.W; ++g) {
            const float p = power[g];
            if (std::isnan(p)) continue;
            if (p > most[static_cast<std::size_t>(grainBandOf(s.smoothTone[g]))]) s.nearPicture[g] = 1;
        }
    });
}

// The window's grain, read from the lower quartile of its residuals, where
// detail seldom reaches, in every band. Where the whole window is texture
// the quartile rises with it and little is left out.
std::array<double, 4> windowSigma(const GrainScratch& s) {
    const double sigma = s.quartile / 0.3186;
    return {sigma, sigma, sigma, sigma};
}

// Film told busy by the scan's own grain, where that is weaker than the
// window's: the window's grain is read from its lower quartile, which the
// detail of a wall or rubble beside every fill lifts too, while the plain
// film elsewhere in the scan still holds the grain. Gives the share of the
// window's clear film it leaves clear; none where it marks nothing new.
std::optional<double> markBusyByScanGrain(const GrainWindow& win, GrainScratch& s, const std::vector<float>& power,
                                          const GrainReference& ref) {
    std::array<double, 4> sigma = windowSigma(s);
    bool lower = false;
    for (std::size_t b = 0; b < 4; ++b)
        if (ref.sigma[b] > 0 && ref.sigma[b] < sigma[b]) {
            sigma[b] = ref.sigma[b];
            lower = true;
        }
    if (!lower) return std::nullopt;
    auto clearFilm = [&] {
        std::size_t n = 0;
        for (std::size_t g = 0; g < win.cells; ++g) n += !std::isnan(s.residual[g]) && !s.nearPicture[g];
        return n;
    };
    const std::size_t before = clearFilm();
    if (before == 0) return std::nullopt;
    markBusyFilm(win, s, power, sigma);
    return static_cast<double>(clearFilm()) / static_cast<double>(before);
}

// Whether the film around the fill is picture texture rather than grain:
// grain is nearly independent from one pixel to the next, while the fine
// detail of cloth, wood, grass or sand runs on over several (their
// residuals' correlation with the next pixel across or down is 0.7 or more
// where film grain's stays near 0.4). Matched to such film, a fill smoother
// than it (a diffusion where no donor was found) would take the texture's
// strength as pixel-by-pixel noise, a patch of coloured speckle with a step
// at its rim: it takes the texture beside it instead. Film near picture
// finer than grain is left out, as for the histograms.
bool filmIsTexture(const GrainWindow& win, const GrainScratch& s) {
    ResidualRun run;
    run.add(
        win.W, win.H, [&](std::size_t g) { return static_cast<double>(s.residual[g]); },
        [&](std::size_t g) { return !std::isnan(s.residual[g]) && !s.nearPicture[g]; });
    return run.isTexture();
}

// The film the fill is matched to: the window's busy film left out, by the
// window's grain and then by the scan's. False where the window lies on
// picture texture. Where the scan's grain leaves less than a third of the
// film the window's measure left, the window is texture ground, and the
// window's measure says whether it is texture, so that a fill there still
// takes the texture beside it.
bool leaveOutPicture(const GrainWindow& win, GrainScratch& s, const GrainReference& ref) {
    if (s.quartile <= 0) return !filmIsTexture(win, s);
    const std::vector<float> power = neighbourPower(win, s);
    markBusyFilm(win, s, power, windowSigma(s));
    const bool windowTexture = filmIsTexture(win, s);
    const std::optional<double> kept = markBusyByScanGrain(win, s, power, ref);
    if (!kept || *kept < 1.0 / 3) return !windowTexture;
    return !filmIsTexture(win, s);
}

// Where under kAmongEdges of the window's film is clear of picture, edges
// and lines run all round the fill (tiles, lettering, a drawing): the film
// left between them is the smooth tone's ramp beside them more than grain,
// and reads as running on. A patch of the detail beside such a fill is
// taken only where it runs on from the rim (a line or an edge met in step
// at a speck); one that does not brings an edge into the fill: along a
// hair on a tile, a grout line through the middle of it.
constexpr double kAmongEdges = 0.1;

bool amongEdges(const GrainScratch& s) {
    std::size_t film = 0, clear = 0;
    for (std::size_t g = 0; g < s.residual.size(); ++g) {
        if (std::isnan(s.residual[g])) continue;
        ++film;
        clear += !s.nearPicture[g];
    }
    return static_cast<double>(clear) < kAmongEdges * static_cast<double>(film);
}

// The tone that bands a window pixel: the film field's mean where it has
// one, else the pixel's own smooth tone. `own` tells how the tone was
// chosen: 0 the field, 1 own tone against a disagreeing field, 2 own tone
// with no field value.
struct ToneChoice {
    const std::optional<FilmField>& field;
    const Mask& mask;
    const double* smoothTone;
    bool agree;
    double agreeLimit;

    double operator()(std::size_t g, int p, int& own) const {
        const double st = smoothTone[g];
        if (field)
            if (auto fv = field->at(p)) {
                if (agree && mask[static_cast<std::size_t>(p)] && std::fabs(st - fv->first) > agreeLimit) {
                    own = 1;
                    return st;
                }
                own = 0;
                return fv->first;
            }
        own = 2;
        return st;
    }
};

// Per band: the fill and film histograms of the residuals; the fill's
// pixels within reach of picture apart, their residuals drawn down by its
// lift of the smooth tone.
struct BandHistograms {
    std::array<Histogram, 4> fillH{}, filmH{}, fillNearH{};
};

// Whether window cell g of a fill lies on a line the fill carries: its
// residual beyond `limit` and two or more of its neighbours' beyond half of
// it on the same side. Grain beyond the limit comes a pixel at a time; a
// line comes in runs.
bool onCarriedLine(const Bytes& into, const GrainWindow& win, const double* tone, std::size_t g, double limit) {
    const double r = detail::level3(into, win.pixelOf(g)) - tone[g];
    if (std::fabs(r) <= limit) return false;
    const int x = static_cast<int>(g % static_cast<std::size_t>(win.W)), y = static_cast<int>(g / static_cast<std::size_t>(win.W));
    int alike = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= win.W || yy >= win.H) continue;
            const std::size_t n = static_cast<std::size_t>(yy) * win.W + xx;
            const double rn = detail::level3(into, win.pixelOf(n)) - tone[n];
            if (rn * (r > 0 ? 1 : -1) > limit / 2) ++alike;
        }
    return alike >= 2;
}

// Residuals of every hole and film pixel of the window against the
// histogram base, counted in their band; with edge exclusion, film on a
// steep smooth tone counts nowhere. The counts are whole numbers, so a
// large window's blocks of rows count on every core and add up to the same.
// A fill pixel on a line it carries (`carried` above 0: see applyTables)
// is not counted.
BandHistograms gatherHistograms(const Bytes& into, const Mask& mask, const Mask& E, const GrainWindow& win,
                                const GrainScratch& s, bool fine, bool edgeX, const ToneChoice& toneOf,
                                double carried) {
    const int W = win.W, H = win.H;
    const double* smoothTone = s.smoothTone.get();
    auto baseTone = [&](std::size_t g) {
        if (!fine) return smoothTone[g];
        return (s.base[g * 3] + s.base[g * 3 + 1] + s.base[g * 3 + 2]) / 3;
    };
    auto count = [&](int y0, int y1, BandHistograms& h) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t g = static_cast<std::size_t>(y) * W + x;
                const int p = win.pixelOf(g);
                const bool hole = mask[static_cast<std::size_t>(p)] != 0;
                const bool isFilm = !hole && !E[static_cast<std::size_t>(p)];
                if (!hole && (!isFilm || s.nearPicture[g])) continue;
                const double r = std::round(detail::level3(into, p) - baseTone(g));
                if (!(r >= -64 && r <= 64)) continue;
                int own = 0;
                const int band = bandOf(toneOf(g, p, own)).band;
                const std::size_t bin = static_cast<std::size_t>(r + 64);
                if (hole) {
                    if (carried > 0 && onCarriedLine(into, win, smoothTone, g, carried)) continue;
                    (s.nearPicture[g] ? h.fillNearH : h.fillH)[static_cast<std::size_t>(band)][bin] += 1;
                    continue;
                }
                if (edgeX) {
                    if (x == 0 || y == 0 || x == W - 1 || y == H - 1) continue;
                    const double gx = smoothTone[g + 1] - smoothTone[g - 1];
                    const double gy = smoothTone[g + static_cast<std::size_t>(W)] - smoothTone[g - static_cast<std::size_t>(W)];
                    if (gx * gx + gy * gy > 9) continue;
                }
                h.filmH[static_cast<std::size_t>(band)][bin] += 1;
            }
    };
    BandHistograms h;
    const RowBlocks blocks(W, H);
    if (blocks.count <= 1) {
        count(0, H, h);
    } else {
        std::mutex merge;
        blocks.run([&](std::size_t b) {
            BandHistograms part;
            count(blocks.first(b), blocks.end(b), part);
            const std::lock_guard<std::mutex> lock(merge);
            for (std::size_t band = 0; band < 4; ++band)
                for (std::size_t bin = 0; bin < kBins; ++bin) {
                    h.fillH[band][bin] += part.fillH[band][bin];
                    h.filmH[band][bin] += part.filmH[band][bin];
                    h.fillNearH[band][bin] += part.fillNearH[band][bin];
                }
        });
    }
    // The table is read from the fill clear of picture (and applies to the
    // whole fill); a fill with too little of it clear is read whole.
    for (std::size_t band = 0; band < 4; ++band)
        if (stats(h.fillH[band]).n < 40)
            for (std::size_t bin = 0; bin < kBins; ++bin) h.fillH[band][bin] += h.fillNearH[band][bin];
    return h;
}

// Bands whose film spread marks a tonal edge: more than twice the larger of
// their neighbours'.
std::array<bool, 4> edgeBands(const BandHistograms& h, int c) {
    std::array<bool, 4> skipBand{};
    std::array<double, 4> sd{};
    for (int b = 0; b < 4; ++b) sd[static_cast<std::size_t>(b)] = stats(h.filmH[static_cast<std::size_t>(b)]).sd;
    for (int b = 0; b < 4; ++b) {
        const double lo = b > 0 ? sd[static_cast<std::size_t>(b - 1)] : 0;
        const double hi = b < 3 ? sd[static_cast<std::size_t>(b + 1)] : 0;
        const double larger = std::max(lo, hi);
        if (larger > 0 && sd[static_cast<std::size_t>(b)] > 2 * larger) {
            skipBand[static_cast<std::size_t>(b)] = true;
            dlog(fmt("graindist: comp %d band %d film sd %.1f is an edge (neighbors %.1f/%.1f)—skipped", c, b,
                     sd[static_cast<std::size_t>(b)], lo, hi));
        }
    }
    return skipBand;
}

using Table = std::array<double, kBins>;

// The quantile table of one band: each fill bin's mid rank looked up in the
// film's cumulative distribution, the ends continued straight.
void quantileTable(const Histogram& fh, const Histogram& hh, const Stats& filmS, const Stats& fillS, Table& t) {
    std::array<double, kBins> F{};
    double cum = 0;
    for (int bin = 0; bin < kBins; ++bin) {
        cum += fh[static_cast<std::size_t>(bin)];
        F[static_cast<std::size_t>(bin)] = cum / filmS.n;
    }
    double running = 0;
    int pointer = 0, lowest = -1, highest = -1;
    for (int m = 0; m < kBins; ++m) {
        const double cnt = hh[static_cast<std::size_t>(m)];
        running += cnt;
        if (cnt > 0) {
            if (lowest < 0) lowest = m;
            highest = m;
        }
        const double mid = (running - cnt / 2) / fillS.n;
        while (pointer < 128 && mid > F[static_cast<std::size_t>(pointer)]) ++pointer;
        t[static_cast<std::size_t>(m)] = pointer - 64;
    }
    for (int bin = 0; bin < lowest; ++bin)
        t[static_cast<std::size_t>(bin)] = t[static_cast<std::size_t>(lowest)] - (lowest - bin);
    for (int bin = highest + 1; bin < kBins; ++bin)
        t[static_cast<std::size_t>(bin)] = t[static_cast<std::size_t>(highest)] + (bin - highest);
}

// The tables of the bands with enough fill and film (film clipped around
// its mean); bands already matched are left alone when
// asked. Clears the film bins it clips.
void bandTables(BandHistograms& h, const std::array<bool, 4>& skipBand, const GrainKnobs& knobs, int c,
                std::array<Table, 4>& table, std::array<bool, 4>& mapped) {
    for (int b = 0; b < 4; ++b) {
        const std::size_t bi = static_cast<std::size_t>(b);
        if (skipBand[bi]) continue;
        Histogram& fh = h.filmH[bi];
        const Histogram& hh = h.fillH[bi];
        Stats filmS = stats(fh), fillS = stats(hh);
        if (fillS.n < 40 || filmS.n < 200) continue;
        const Stats before = filmS;
        // The clip holds whatever the edge switch says: the ring of a fill
        // may hold specks that were never marked, the soft edges of other
        // marks or a highlight, and a quantile map onto film with such tails
        // gives the fill light and dark specks of its own.
        for (int bin = 0; bin < kBins; ++bin)
            if (std::fabs(bin - 64 - filmS.mean) > 5.9304 * filmS.mad) fh[static_cast<std::size_t>(bin)] = 0;
        filmS = stats(fh);
        if (filmS.n < 200) continue;
        fillS = stats(hh);
        const bool leftAlone = knobs.leave && filmS.sd > 0 && fillS.sd / filmS.sd > 0.85 && fillS.sd / filmS.sd < 1.18;
        dlog(fmt("graindist: comp %d band %d fill sd %.2f (n %.0f) film sd %.2f -> %.2f after clip (n %.0f -> %.0f, "
                 "mad %.1f) %s",
                 c, b, fillS.sd, fillS.n, before.sd, filmS.sd, before.n, filmS.n, before.mad,
                 leftAlone ? "left alone" : "matched"));
        if (leftAlone) continue;
        auto& t = table[bi];
        quantileTable(fh, hh, filmS, fillS, t);
        mapped[bi] = true;
        if (envPresent("DERODEDO_TRACE")) {
            std::string lut;
            for (int r = -4; r <= 4; ++r) {
                if (!lut.empty()) lut += " ";
                lut += fmt("%+.0f", t[static_cast<std::size_t>(r + 64)]);
            }
            dlog(fmt("graindist-lut: comp %d band %d fill mean r %+.2f film mean r %+.2f | lut(-4..4): %s", c, b,
                     fillS.mean, filmS.mean, lut.c_str()));
        }
    }
}

// Per band: what the apply step did, for the trace.
struct Counter {
    int n = 0;
    double r = 0, target = 0, d = 0, smooth = 0;
};

struct ApplyTally {
    std::array<Counter, 4> counters{};
    int disagreed = 0, outOfReach = 0;
};

// Shifts each member pixel to its residual's target, blended with the
// neighbouring band's table by its position in its band. The model paints the
// picture's lines through a hole (a window frame, a wire): a run of pixels
// of its fill whose residuals are beyond `carried` (when above 0), as far
// from the smooth tone as only picture is, is such a line, and matching it
// to the film's grain would dim it into the smooth tone.
ApplyTally applyTables(Bytes& into, Words* out16, int width, const std::vector<int>& mem, const GrainWindow& win,
                       const double* smoothTone, const ToneChoice& toneOf,
                       const std::array<Table, 4>& table, const std::array<bool, 4>& mapped, double carried) {
    const int W = win.W, H = win.H;
    ApplyTally tally;
    for (int p : mem) {
        const int x = p % width - win.wx0, y = p / width - win.wy0;
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        const std::size_t g = static_cast<std::size_t>(y) * W + x;
        int own = 0;
        const BandPos bp = bandOf(toneOf(g, p, own));
        if (own == 1) ++tally.disagreed;
        if (own == 2) ++tally.outOfReach;
        const double r = detail::level3(into, p) - smoothTone[g];
        const double R = std::round(r);
        if (!(R >= -64 && R <= 64)) continue;
        if (carried > 0 && onCarriedLine(into, win, smoothTone, g, carried)) continue;
        const int nb = bp.pos < 0.5 ? std::max(bp.band - 1, 0) : std::min(bp.band + 1, 3);
        const std::size_t bin = static_cast<std::size_t>(R + 64);
        const bool mb = mapped[static_cast<std::size_t>(bp.band)], mn = mapped[static_cast<std::size_t>(nb)];
        double target;
        if (mb && mn) {
            const double wgt = std::fabs(bp.pos - 0.5);
            target = (1 - wgt) * table[static_cast<std::size_t>(bp.band)][bin] +
                     wgt * table[static_cast<std::size_t>(nb)][bin];
        } else if (mb) {
            target = table[static_cast<std::size_t>(bp.band)][bin];
        } else if (mn) {
            target = table[static_cast<std::size_t>(nb)][bin];
        } else {
            continue;
        }
        const double d = target - r;
        Counter& k = tally.counters[static_cast<std::size_t>(bp.band)];
        ++k.n;
        k.r += r;
        k.target += target;
        k.d += d;
        k.smooth += smoothTone[g];
        if (std::fabs(d) >= 0.5) detail::shiftPixel(into, out16, p, d);
    }
    return tally;
}

void traceApply(const ApplyTally& tally, int c) {
    for (int b = 0; b < 4; ++b) {
        const Counter& k = tally.counters[static_cast<std::size_t>(b)];
        if (k.n == 0) continue;
        dlog(fmt("graindist-apply: comp %d band %d n %d mean r %+.2f -> target %+.2f (d %+.2f) mean smooth "
                 "%.1f; banded by own tone: disagreed with the field %d, field out of reach %d",
                 c, b, k.n, k.r / k.n, k.target / k.n, k.d / k.n, k.smooth / k.n, tally.disagreed, tally.outOfReach));
    }
}

}  // namespace

void detail::blurSevenTaps(double* rgb, int w, int h, std::vector<double>& edges, std::vector<double>& band) {
    blur7(rgb, w, h, RowBlocks(w, h), edges, band);
}

std::vector<double> detail::grainSmoothTone(const Bytes& into, int width, int x0, int y0, int w, int h) {
    GrainWindow win;
    win.imageWidth = width;
    win.wx0 = x0;
    win.wy0 = y0;
    win.W = w;
    win.H = h;
    win.cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    GrainScratch scratch;
    smoothWindow(into, width, win, false, scratch);
    return std::vector<double>(scratch.smoothTone.get(), scratch.smoothTone.get() + win.cells);
}

void matchGrainDistribution(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                            const Components& components, const GrainMatchOptions& options) {
    static const ComponentSet none;
    const ComponentSet& skip = options.skip ? *options.skip : none;
    const ComponentSet& painted = options.painted ? *options.painted : none;
    const ComponentSet& regrained = options.regrained ? *options.regrained : none;
    const Mask* film = options.film;
    const bool excludeEdges = options.excludeEdges;
    const std::vector<int>& indices = components.indices;
    const std::vector<int>& componentOf = components.componentOf;
    const std::vector<Box>& boxes = components.boxes;
    if (envIs("DERODEDO_GRAINDIST", "0")) return;
    if (!detail::passArgsOk("graindist", into, out16, rgba, width, height, mask, indices, &componentOf)) return;
    if (film && film->size() != mask.size()) film = nullptr;
    const Mask& E = film ? *film : mask;
    if (boxes.empty()) return;
    const auto members = detail::groupByComponent(indices, componentOf, boxes.size());

    // Scratch of a component: a few planes over its window.
    std::vector<std::size_t> bytes(boxes.size(), 0);
    for (std::size_t c = 0; c < boxes.size() && c < members.size(); ++c) {
        GrainWindow win;
        if (members[c].size() >= 40 && openWindow(boxes[c], width, height, win))
            bytes[c] = win.cells * (13 * sizeof(double) + 3 * sizeof(float) + 1);
    }
    if (*std::max_element(bytes.begin(), bytes.end()) == 0) return;
    MemoryBudget budget = MemoryBudget::besideLargest(*std::max_element(bytes.begin(), bytes.end()));
    const GrainReference reference = measureGrainReference(into, width, height, mask, E);
    if (envPresent("DERODEDO_TRACE"))
        dlog(fmt("graindist: the scan's grain by band %.2f %.2f %.2f %.2f", reference.sigma[0], reference.sigma[1],
                 reference.sigma[2], reference.sigma[3]));
    std::mutex textureMutex;
    std::vector<std::size_t> onTexture;
    // Written once per component, by the lane that matches it.
    std::vector<std::uint8_t> inStepOnly(boxes.size(), 0);
    forEachComponent(boxes, grainWindowMargin, width, height, [&](std::size_t c) {
        if (c >= members.size()) return;
        const std::vector<int>& mem = members[c];
        if (mem.size() < 40 || skip.count(static_cast<int>(c))) return;
        const Box& box = boxes[c];
        GrainWindow win;
        if (!openWindow(box, width, height, win)) return;
        const auto hold = budget.take(bytes[c]);
        GrainScratch scratch;
        const bool fine = switchOn("DERODEDO_GRAINDIST_FINE");
        smoothWindow(into, width, win, fine, scratch);
        markNearPicture(into, mask, E, win, scratch);
        if (!leaveOutPicture(win, scratch, reference)) {
            if (envPresent("DERODEDO_TRACE"))
                dlog("graindist: comp " + std::to_string(c) + " lies on picture texture, not grain");
            inStepOnly[c] = amongEdges(scratch);
            std::lock_guard lock(textureMutex);
            onTexture.push_back(c);
            return;
        }
        // Matched to the plain film's histograms, a model's fill on finely
        // detailed ground lost a fifth of the spread its regrain gave it.
        if (regrained.count(static_cast<int>(c))) return;
        const GrainKnobs knobs = readKnobs(excludeEdges);
        std::optional<FilmField> field;
        if (!knobs.ownTone) field = localFilmField(rgba, width, height, E, box, 24);
        const ToneChoice toneOf{field, mask, scratch.smoothTone.get(), knobs.agree, knobs.agreeLimit};

        const double carried = painted.count(static_cast<int>(c)) ? scratch.pictureLimit : 0.0;
        BandHistograms hist = gatherHistograms(into, mask, E, win, scratch, fine, knobs.edgeX, toneOf, carried);
        std::array<bool, 4> skipBand{}, mapped{};
        if (knobs.edgeBand) skipBand = edgeBands(hist, static_cast<int>(c));
        std::array<Table, 4> table{};
        bandTables(hist, skipBand, knobs, static_cast<int>(c), table, mapped);
        if (!(mapped[0] || mapped[1] || mapped[2] || mapped[3])) return;

        const ApplyTally tally =
            applyTables(into, out16, width, mem, win, scratch.smoothTone.get(), toneOf, table, mapped, carried);
        if (envPresent("DERODEDO_TRACE")) traceApply(tally, static_cast<int>(c));
    });

    // Fills on texture take the film's detail once every grain match is
    // written: their patches reach further than the match's windows, and
    // the result must not depend on which lane ran first.
    if (onTexture.empty()) return;
    std::sort(onTexture.begin(), onTexture.end());
    std::vector<Box> textureBoxes;
    for (std::size_t c : onTexture) textureBoxes.push_back(boxes[c]);
    forEachComponent(textureBoxes, detail::textureCarryReach, width, height, [&](std::size_t i) {
        const std::size_t c = onTexture[i];
        const int moved = detail::carryTexture(into, out16, width, height, mask, E, members[c], boxes[c],
                                               {.inStepOnly = inStepOnly[c] != 0});
        if (moved > 0 && envPresent("DERODEDO_TRACE"))
            dlog("graindist: comp " + std::to_string(c) + " took the texture beside it in " + std::to_string(moved) +
                 " px");
    });
}

}  // namespace derodedo::Inpainter
