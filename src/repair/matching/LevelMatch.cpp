// Level matching of fills: every fill component is shifted, pixel by pixel,
// by one offset equal on R, G and B, so that its local level meets the local
// level of the film around it. The film is measured with box sums at three
// radii (fine, then two coarse fall-backs), with local plane fits and a
// quadratic surface where the film allows. Two refinements guard against a
// misleading ring: ring trust drops far-off film around thick blobs, and the
// side split matches thin marks along a tonal boundary against the film of
// their own side only.

#include "heal/LintRoller.h"
#include "platform/Dispatch.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/Knobs.h"
#include "repair/core/LeftAsFound.h"
#include "repair/matching/CellBoxSums.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/PostPasses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>

namespace derodedo::Inpainter {
namespace {

using detail::fmt;

double realKnobOnce(const char* key, double def) {
    if (auto v = envValue(key))
        if (auto parsed = parseRealText(*v)) return *parsed;
    return def;
}

double levelCapSmooth() {
    static const double v = realKnobOnce("DERODEDO_LEVELCAP", 14.0);
    return v;
}

double levelCapEdge() {
    static const double v = realKnobOnce("DERODEDO_LEVELCAPEDGE", 6.0);
    return v;
}

// Cell classes of a component's work window.
enum : std::uint8_t { kFilm = 0, kFill = 1, kDropped = 2 };

// A window's planes: every cell is written before it is read, and a long
// mark's cells are first written by every core.
using Plane = std::vector<double, LeftAsFound<double>>;
using Classes = std::vector<std::uint8_t, LeftAsFound<std::uint8_t>>;

// The work window of one component and the pixels whose box sums are read.
struct Window {
    int x0 = 0, y0 = 0, W = 0, H = 0;
    int imageWidth = 0;
    int pixel(int g) const { return (y0 + g / W) * imageWidth + x0 + g % W; }
    // The cell of image pixel p, or -1 outside the window.
    int cellOf(int p) const {
        const int x = p % imageWidth - x0, y = p / imageWidth - y0;
        if (x < 0 || y < 0 || x >= W || y >= H) return -1;
        return y * W + x;
    }
};

// Slots of the per-pixel sums.
enum Slot_ : int {
    sFilmSum12, sFilmCnt12, sFilmSq12, sFillSum12, sFillCnt12,
    sFilmSum32, sFilmCnt32, sFillSum32, sFillCnt32,
    sFilmSum96, sFilmCnt96, sFillSum96, sFillCnt96,
    sFilmMx, sFilmMy, sFilmMxx, sFilmMyy, sFilmMxy, sFilmMvx, sFilmMvy,
    sFillMx, sFillMy, sFillMxx, sFillMyy, sFillMxy, sFillMvx, sFillMvy,
    sDarkFilmSum, sDarkFilmCnt, sLightFilmSum, sLightFilmCnt,
    sDarkFillSum, sDarkFillCnt, sLightFillSum, sLightFillCnt,
    sStepSum12, sStepCnt12, sStepSum32, sStepCnt32, sStepSum96, sStepCnt96,
    sDarkStepSum, sDarkStepCnt, sLightStepSum, sLightStepCnt,
    sCount
};

// Value of the least-squares plane through the flagged cells around a cell
// (box-summed moments at r = 12), or none.
std::optional<double> planeAt(const double* v, int base, double w, double sumV, double a, double b) {
    constexpr double minW = 24;
    if (w < minW) return std::nullopt;
    const double mx = v[base + 0] / w, my = v[base + 1] / w;
    const double vx = v[base + 2] / w - mx * mx;
    const double vy = v[base + 3] / w - my * my;
    const double cxy = v[base + 4] / w - mx * my;
    const double D = vx * vy - cxy * cxy;
    if (!(D > 4)) return std::nullopt;
    const double half = (vx - vy) / 2;
    if ((vx + vy) / 2 - std::sqrt(half * half + cxy * cxy) < 12) return std::nullopt;
    const double mv = sumV / w;
    const double cvx = v[base + 5] / w - mx * mv;
    const double cvy = v[base + 6] / w - my * mv;
    const double bx = (vy * cvx - cxy * cvy) / D;
    const double by = (vx * cvy - cxy * cvx) / D;
    if (!(std::fabs(bx) <= 2) || !(std::fabs(by) <= 2)) return std::nullopt;
    return mv + (a - mx) * bx + (b - my) * by;
}

struct QuadPoint {
    double x, y, v;
};

// Least-squares quadratic surface c0 + c1 x + c2 y + c3 x² + c4 y² + c5 xy.
std::optional<std::array<double, 6>> fitQuadratic(const std::vector<QuadPoint>& points) {
    if (points.size() < 24) return std::nullopt;
    double A[6][7] = {};
    for (const QuadPoint& p : points) {
        const double phi[6] = {1, p.x, p.y, p.x * p.x, p.y * p.y, p.x * p.y};
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) A[i][j] += phi[i] * phi[j];
            A[i][6] += p.v * phi[i];
        }
    }
    for (int col = 0; col < 6; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 6; ++r)
            if (std::fabs(A[r][col]) > std::fabs(A[pivot][col])) pivot = r;
        if (!(std::fabs(A[pivot][col]) >= 1e-9)) return std::nullopt;
        if (pivot != col)
            for (int j = 0; j < 7; ++j) std::swap(A[pivot][j], A[col][j]);
        for (int r = 0; r < 6; ++r) {
            if (r == col) continue;
            const double f = A[r][col] / A[col][col];
            if (f == 0) continue;
            for (int j = col; j < 7; ++j) A[r][j] -= f * A[col][j];
        }
    }
    std::array<double, 6> c{};
    for (int i = 0; i < 6; ++i) c[static_cast<std::size_t>(i)] = A[i][6] / A[i][i];
    return c;
}

// The images of the call.
struct Images {
    Bytes& into;
    Words* out16;
    const Bytes& rgba;
    int width, height;
    const Mask& mask;
    std::size_t n;
};

// The caps and the flatness limit, read once a call.
struct Caps {
    double smooth, edge, flatSpread;
};

// Buffers every component reuses.
struct Scratch {
    Classes cls;
    Plane filmPlane, fillPlane;
    BoxScratch box;
    std::vector<double> sums;
    std::vector<float> bg;
};

// One component's work: its window, the pixels to correct with the cells
// whose sums are read, and what the ring stages leave for the correction.
struct Component {
    int c = 0;
    long long count = 0;
    Window win;
    std::size_t cells = 0;
    std::vector<int> toCorrect;
    int thickness = 0;
    bool trace = false;
    std::vector<int> cellList, order;
    ListedSpans spans;
    RowRuns fillRuns;
    bool planes = false;
    double sideMid = -1;
    std::optional<std::array<double, 6>> quad;
    double cxC = 0, cyC = 0;

    double filmValue(const Images& im, std::size_t g) const {
        return detail::level3(im.rgba, win.pixel(static_cast<int>(g)));
    }
};

// The window's cell classes and value planes as the box sums read them.
struct CellPlanes {
    const Classes& cls;
    const Plane& film;
    const Plane& fill;
    int W;
    std::uint8_t at(int x, int y) const { return cls[static_cast<std::size_t>(y) * W + x]; }
    double filmV(int x, int y) const { return film[static_cast<std::size_t>(y) * W + x]; }
    double filmF(int x, int y) const { return at(x, y) == kFilm ? 1.0 : 0.0; }
    double fillV(int x, int y) const { return fill[static_cast<std::size_t>(y) * W + x]; }
    double fillF(int x, int y) const { return at(x, y) == kFill ? 1.0 : 0.0; }
    // The step a fill cell makes at the boundary: in each direction where
    // the two cells beyond it are film that `beside` admits, the film's line
    // through them carried one cell on, minus the fill (so that a fill which
    // follows the picture's own slope across the boundary makes none); summed
    // over those directions, or how many there are.
    template <bool count, typename Beside>
    double step(int x, int y, int H, const Beside& beside) const {
        if (at(x, y) != kFill) return 0.0;
        double sum = 0;
        const int dirs[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& d : dirs) {
            const int ax = x + d[0], ay = y + d[1], bx = x + 2 * d[0], by = y + 2 * d[1];
            if (bx < 0 || by < 0 || bx >= W || by >= H || at(ax, ay) != kFilm || at(bx, by) != kFilm ||
                !beside(ax, ay))
                continue;
            sum += count ? 1.0 : 2 * filmV(ax, ay) - filmV(bx, by) - fillV(x, y);
        }
        return sum;
    }
};

// Box sum of the plane `f` at radius r into the slot of every pixel read.
template <typename Value>
void boxInto(const Value& f, int r, int slot, const Component& w, Scratch& s) {
    boxedAt(f, {w.win.W, w.win.H, w.cellList, w.order, s.sums, sCount}, r, slot, s.box);
}

// The same for a plane of whole numbers, summed near the pixels read only.
template <typename Value>
void wholeBoxInto(const Value& f, int r, int slot, const Component& w, Scratch& s) {
    wholeBoxedAt(f, {w.win.W, w.win.H, w.cellList, w.order, s.sums, sCount}, w.spans, r, slot, s.box);
}

// The same for a plane that is zero off the fill cells.
template <typename Value>
void fillBoxInto(const Value& f, int r, int slot, const Component& w, Scratch& s) {
    sparseBoxedAt(f, w.fillRuns, {w.win.W, w.win.H, w.cellList, w.order, s.sums, sCount}, r, slot, s.box);
}

// The film cells of a window counted by their level: a film value is the
// sum of its three channels over three, so one of 766 sums stands for it,
// and the ascending list of the values is read off the counts. The ones it
// holds at N / 20 (low) and at 95 % (high) are the ones a sort of the
// values gives; a long mark's window holds millions of film cells, which
// every core counts in bands of rows.
struct FilmValues {
    static constexpr int sums = 766;
    std::array<std::size_t, sums> count{};
    std::size_t n = 0;
    double low = 0, high = 0;

    static double value(int sum) { return static_cast<double>(sum) / 3.0; }
    // The value at index k of the ascending list (k < n).
    double at(std::size_t k) const {
        std::size_t below = 0;
        int sum = 0;
        while (below + count[static_cast<std::size_t>(sum)] <= k) below += count[static_cast<std::size_t>(sum++)];
        return value(sum);
    }
    // How many values lie strictly between a and b.
    std::size_t between(double a, double b) const {
        std::size_t m = 0;
        for (int sum = 0; sum < sums; ++sum)
            if (value(sum) > a && value(sum) < b) m += count[static_cast<std::size_t>(sum)];
        return m;
    }
};

FilmValues filmValues(const Images& im, const Component& w, const Scratch& s) {
    FilmValues f;
    std::mutex merge;
    const std::size_t W = static_cast<std::size_t>(w.win.W);
    inRowBands(w.cells, w.win.H, [&](int ya, int yb) {
        std::array<std::size_t, FilmValues::sums> count{};
        for (int y = ya; y < yb; ++y) {
            const std::uint8_t* cls = s.cls.data() + static_cast<std::size_t>(y) * W;
            const std::uint8_t* px = im.rgba.data() + (static_cast<std::size_t>(w.win.y0 + y) * im.width + w.win.x0) * 4;
            for (std::size_t x = 0; x < W; ++x)
                if (cls[x] == kFilm) ++count[static_cast<std::size_t>(px[x * 4] + px[x * 4 + 1] + px[x * 4 + 2])];
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (int sum = 0; sum < FilmValues::sums; ++sum) f.count[static_cast<std::size_t>(sum)] += count[static_cast<std::size_t>(sum)];
    });
    for (std::size_t c : f.count) f.n += c;
    const std::size_t n = f.n;
    if (n == 0) return f;
    f.low = f.at(n / 20);
    f.high = f.at(std::min(static_cast<std::size_t>(static_cast<long long>(n) * 95 / 100), n - 1));
    return f;
}

// The component's box widened by 10, clipped to the image; false when
// nothing is left.
bool openWindow(const Box& box, int width, int height, Window& win) {
    win.imageWidth = width;
    win.x0 = std::max(box.x0 - levelWindowMargin, 0);
    win.y0 = std::max(box.y0 - levelWindowMargin, 0);
    const int wx1 = std::min(box.x1 + levelWindowMargin, width - 1),
              wy1 = std::min(box.y1 + levelWindowMargin, height - 1);
    if (!(win.x0 < wx1 && win.y0 < wy1)) return false;
    win.W = wx1 - win.x0 + 1;
    win.H = wy1 - win.y0 + 1;
    return true;
}

// Cell classes: holes of every component and this component's footprint
// are fill, everything else film. The pixels to correct are the members
// followed by the footprint pixels outside the mask.
void classifyCells(const Images& im, const std::vector<int>& mem, const Footprints& footprints, Component& w,
                   Scratch& s) {
    const int W = w.win.W, H = w.win.H;
    s.cls.resize(w.cells);
    inRowBands(w.cells, H, [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            const std::size_t row = static_cast<std::size_t>(w.win.y0 + y) * im.width + w.win.x0;
            std::uint8_t* out = s.cls.data() + static_cast<std::size_t>(y) * W;
            for (int x = 0; x < W; ++x) out[x] = im.mask[row + x] ? kFill : kFilm;
        }
    });
    w.toCorrect = mem;
    if (auto it = footprints.find(w.c); it != footprints.end()) {
        std::vector<int> extra;
        for (int p : it->second) {
            if (p < 0 || static_cast<std::size_t>(p) >= im.n) continue;
            const int g = w.win.cellOf(p);
            if (g >= 0) s.cls[static_cast<std::size_t>(g)] = kFill;
            if (!im.mask[static_cast<std::size_t>(p)]) extra.push_back(p);
        }
        std::sort(extra.begin(), extra.end());
        extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
        w.toCorrect.insert(w.toCorrect.end(), extra.begin(), extra.end());
    }
}

// Cells within 6 rows and 6 columns of a fill cell.
std::vector<std::uint8_t> nearBand(const Component& w, const Scratch& s) {
    const int W = w.win.W, H = w.win.H;
    std::vector<std::uint8_t> rowNear(w.cells, 0), near(w.cells, 0);
    for (int y = 0; y < H; ++y) {
        int last = -1000000;
        for (int x = 0; x < W; ++x) {
            if (s.cls[static_cast<std::size_t>(y) * W + x] == kFill) last = x;
            if (x - last <= 6) rowNear[static_cast<std::size_t>(y) * W + x] = 1;
        }
        last = 1000000;
        for (int x = W - 1; x >= 0; --x) {
            if (s.cls[static_cast<std::size_t>(y) * W + x] == kFill) last = x;
            if (last - x <= 6) rowNear[static_cast<std::size_t>(y) * W + x] = 1;
        }
    }
    for (int x = 0; x < W; ++x) {
        int last = -1000000;
        for (int y = 0; y < H; ++y) {
            if (rowNear[static_cast<std::size_t>(y) * W + x]) last = y;
            if (y - last <= 6) near[static_cast<std::size_t>(y) * W + x] = 1;
        }
        last = 1000000;
        for (int y = H - 1; y >= 0; --y) {
            if (rowNear[static_cast<std::size_t>(y) * W + x]) last = y;
            if (last - y <= 6) near[static_cast<std::size_t>(y) * W + x] = 1;
        }
    }
    return near;
}

// Ring trust (thick components only): around a blob whose ring spans a
// large tonal range, film far from the level of the film next to the hole
// is dropped before anything is measured.
void ringTrust(const Images& im, const Component& w, Scratch& s) {
    if (!(w.thickness >= 21 && !envIs("DERODEDO_LEVEL_RINGTRUST", "0"))) return;
    const FilmValues film = filmValues(im, w, s);
    const std::size_t N = film.n;
    if (!(N >= 101 && film.high - film.low > 80)) return;
    const std::vector<std::uint8_t> near = nearBand(w, s);
    std::vector<double> band;
    for (std::size_t g = 0; g < w.cells; ++g)
        if (near[g] && s.cls[g] == kFilm) band.push_back(w.filmValue(im, g));
    if (band.size() < 50) return;
    const double med = detail::upperMedian(band);
    std::vector<double> dev(band.size());
    for (std::size_t i = 0; i < band.size(); ++i) dev[i] = std::fabs(band[i] - med);
    const double tol = std::max(5.9304 * detail::upperMedian(dev), 20.0);
    int dropped = 0;
    for (std::size_t g = 0; g < w.cells; ++g)
        if (s.cls[g] == kFilm && std::fabs(w.filmValue(im, g) - med) > tol) {
            s.cls[g] = kDropped;
            ++dropped;
        }
    if (w.trace)
        std::fprintf(stderr,
                     "level: ringtrust comp %d area %d ring %d median %.0f tol %.0f dropped %d of %d "
                     "film\n",
                     w.c, static_cast<int>(w.count), static_cast<int>(band.size()), med, tol, dropped,
                     static_cast<int>(N));
}

// The cells whose sums are read, the value planes, and their box sums at
// the three radii, with the plane-fit moments at r = 12.
void boxSums(const Images& im, Component& w, Scratch& s) {
    const std::vector<int>& toCorrect = w.toCorrect;
    w.cellList.assign(toCorrect.size(), -1);
    w.order.reserve(toCorrect.size());
    for (std::size_t k = 0; k < toCorrect.size(); ++k) {
        w.cellList[k] = w.win.cellOf(toCorrect[k]);
        if (w.cellList[k] >= 0) w.order.push_back(static_cast<int>(k));
    }
    const std::vector<int>& cellList = w.cellList;
    std::stable_sort(w.order.begin(), w.order.end(),
                     [&](int a, int b) { return cellList[static_cast<std::size_t>(a)] < cellList[static_cast<std::size_t>(b)]; });
    s.sums.assign(toCorrect.size() * sCount, 0.0);
    // The five planes of the window (film value and flag, fill value and
    // flag; the film square is formed on the fly).
    s.filmPlane.resize(w.cells);
    s.fillPlane.resize(w.cells);
    const std::size_t W = static_cast<std::size_t>(w.win.W);
    inRowBands(w.cells, w.win.H, [&](int ya, int yb) {
        for (std::size_t g = static_cast<std::size_t>(ya) * W; g < static_cast<std::size_t>(yb) * W; ++g) {
            const std::uint8_t c = s.cls[g];
            s.filmPlane[g] = c == kFilm ? w.filmValue(im, g) : 0.0;
            s.fillPlane[g] = c == kFill ? detail::level3(im.into, w.win.pixel(static_cast<int>(g))) : 0.0;
        }
    });
    const CellPlanes pl{s.cls, s.filmPlane, s.fillPlane, w.win.W};
    auto filmV = [&](int x, int y) { return pl.filmV(x, y); };
    auto filmF = [&](int x, int y) { return pl.filmF(x, y); };
    auto fillV = [&](int x, int y) { return pl.fillV(x, y); };
    auto fillF = [&](int x, int y) { return pl.fillF(x, y); };
    // The levels are thirds, whose sums hang on their order; the counts and
    // the moments are whole numbers. The fill's planes are zero off its
    // cells, a thin band across a long mark's window.
    auto boxed = [&](const auto& f, int r, int slotIndex) { boxInto(f, r, slotIndex, w, s); };
    auto counted = [&](const auto& f, int r, int slotIndex) { wholeBoxInto(f, r, slotIndex, w, s); };
    auto onFill = [&](const auto& f, int r, int slotIndex) { fillBoxInto(f, r, slotIndex, w, s); };
    w.spans = listedSpans({w.win.W, w.win.H, w.cellList, w.order, s.sums, sCount});
    w.fillRuns = rowRuns(w.win.W, w.win.H, [&](int x, int y) { return pl.at(x, y) == kFill; });
    boxed(filmV, 12, sFilmSum12);
    counted(filmF, 12, sFilmCnt12);
    boxed([&](int x, int y) { const double v = filmV(x, y); return v * v; }, 12, sFilmSq12);
    onFill(fillV, 12, sFillSum12);
    counted(fillF, 12, sFillCnt12);
    boxed(filmV, 32, sFilmSum32);
    counted(filmF, 32, sFilmCnt32);
    onFill(fillV, 32, sFillSum32);
    counted(fillF, 32, sFillCnt32);
    boxed(filmV, 96, sFilmSum96);
    counted(filmF, 96, sFilmCnt96);
    onFill(fillV, 96, sFillSum96);
    counted(fillF, 96, sFillCnt96);
    const int H = w.win.H;
    auto any = [](int, int) { return true; };
    auto stepV = [&](int x, int y) { return pl.step<false>(x, y, H, any); };
    auto stepF = [&](int x, int y) { return pl.step<true>(x, y, H, any); };
    onFill(stepV, 12, sStepSum12);
    counted(stepF, 12, sStepCnt12);
    onFill(stepV, 32, sStepSum32);
    counted(stepF, 32, sStepCnt32);
    onFill(stepV, 96, sStepSum96);
    counted(stepF, 96, sStepCnt96);
    w.planes = !envIs("DERODEDO_LEVEL_PLANE", "0");
    if (w.planes) {
        auto moments = [&](const auto& flag, const auto& val, int base, const auto& valued) {
            counted([&](int x, int y) { return flag(x, y) * x; }, 12, base + 0);
            counted([&](int x, int y) { return flag(x, y) * y; }, 12, base + 1);
            counted([&](int x, int y) { return flag(x, y) * x * x; }, 12, base + 2);
            counted([&](int x, int y) { return flag(x, y) * y * y; }, 12, base + 3);
            counted([&](int x, int y) { return flag(x, y) * x * y; }, 12, base + 4);
            valued([&](int x, int y) { return val(x, y) * x; }, 12, base + 5);
            valued([&](int x, int y) { return val(x, y) * y; }, 12, base + 6);
        };
        moments(filmF, filmV, sFilmMx, boxed);
        moments(fillF, fillV, sFillMx, onFill);
    }
}

// Every cell takes the value of the film cell that reaches it first, round
// by round.
void nearestFilmBackground(const Images& im, const Component& w, Scratch& s) {
    const int W = w.win.W, H = w.win.H;
    const std::size_t cells = w.cells;
    std::vector<float> val(cells, 0.0f);
    std::vector<std::uint8_t> has(cells, 0);
    std::vector<int> frontier;
    for (std::size_t g = 0; g < cells; ++g)
        if (s.cls[g] == kFilm) {
            val[g] = static_cast<float>(w.filmValue(im, g));
            has[g] = 1;
            frontier.push_back(static_cast<int>(g));
        }
    std::vector<int> next;
    while (!frontier.empty()) {
        next.clear();
        for (int g : frontier) {
            const int x = g % W, y = g / W;
            const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : nb) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= W || q[1] >= H) continue;
                const std::size_t h = static_cast<std::size_t>(q[1]) * W + q[0];
                if (has[h]) continue;
                has[h] = 1;
                val[h] = val[static_cast<std::size_t>(g)];
                next.push_back(static_cast<int>(h));
            }
        }
        frontier.swap(next);
    }
    int darkHole = 0, holes = 0;
    for (std::size_t g = 0; g < cells; ++g) {
        if (has[g]) s.bg[g] = val[g];
        if (s.cls[g] != kFilm) {
            ++holes;
            if (s.bg[g] < w.sideMid) ++darkHole;
        }
    }
    if (w.trace) std::fprintf(stderr, "side: nearest-film hole dark %d of %d\n", darkHole, holes);
}

// The background that decides each cell's side: the median of the window's
// luma, or with the film-only switch the nearest film.
void sideBackground(const Images& im, const Component& w, Scratch& s) {
    std::vector<float> lumaPlane(w.cells);
    for (std::size_t g = 0; g < w.cells; ++g) {
        const std::size_t k = static_cast<std::size_t>(w.win.pixel(static_cast<int>(g))) * 4;
        lumaPlane[g] = 0.299f * im.rgba[k] + 0.587f * im.rgba[k + 1] + 0.114f * im.rgba[k + 2];
    }
    const int thickness = w.thickness;
    const int radius = thickness < 9 ? std::clamp(2 * std::max(thickness, 1) + 3, 9, 25) : 25;
    s.bg = LintRoller::medianBackground(lumaPlane, w.win.W, w.win.H, radius);
    if (envIs("DERODEDO_SIDE_FILMONLY", "1")) nearestFilmBackground(im, w, s);
}

// Box sums at r = 12 of the film and fill planes split into the dark and
// the light side.
void sideSums(Component& w, Scratch& s) {
    const CellPlanes pl{s.cls, s.filmPlane, s.fillPlane, w.win.W};
    const int W = w.win.W;
    const double sideMid = w.sideMid;
    const std::vector<float>& bg = s.bg;
    auto filmV = [&](int x, int y) { return pl.filmV(x, y); };
    auto filmF = [&](int x, int y) { return pl.filmF(x, y); };
    auto fillV = [&](int x, int y) { return pl.fillV(x, y); };
    auto fillF = [&](int x, int y) { return pl.fillF(x, y); };
    auto boxed = [&](const auto& f, int r, int slotIndex) { boxInto(f, r, slotIndex, w, s); };
    auto counted = [&](const auto& f, int r, int slotIndex) { wholeBoxInto(f, r, slotIndex, w, s); };
    auto onFill = [&](const auto& f, int r, int slotIndex) { fillBoxInto(f, r, slotIndex, w, s); };
    auto dark = [&](int x, int y) { return sideMid > bg[static_cast<std::size_t>(y) * W + x]; };
    boxed([&](int x, int y) { return dark(x, y) ? filmV(x, y) : 0.0; }, 12, sDarkFilmSum);
    counted([&](int x, int y) { return dark(x, y) ? filmF(x, y) : 0.0; }, 12, sDarkFilmCnt);
    boxed([&](int x, int y) { return dark(x, y) ? 0.0 : filmV(x, y); }, 12, sLightFilmSum);
    counted([&](int x, int y) { return dark(x, y) ? 0.0 : filmF(x, y); }, 12, sLightFilmCnt);
    onFill([&](int x, int y) { return dark(x, y) ? fillV(x, y) : 0.0; }, 12, sDarkFillSum);
    counted([&](int x, int y) { return dark(x, y) ? fillF(x, y) : 0.0; }, 12, sDarkFillCnt);
    onFill([&](int x, int y) { return dark(x, y) ? 0.0 : fillV(x, y); }, 12, sLightFillSum);
    counted([&](int x, int y) { return dark(x, y) ? 0.0 : fillF(x, y); }, 12, sLightFillCnt);
    const int H = w.win.H;
    // Each side's step counts the film of its own side only.
    auto light = [&](int x, int y) { return !dark(x, y); };
    onFill([&](int x, int y) { return dark(x, y) ? pl.step<false>(x, y, H, dark) : 0.0; }, 12, sDarkStepSum);
    counted([&](int x, int y) { return dark(x, y) ? pl.step<true>(x, y, H, dark) : 0.0; }, 12, sDarkStepCnt);
    onFill([&](int x, int y) { return dark(x, y) ? 0.0 : pl.step<false>(x, y, H, light); }, 12, sLightStepSum);
    counted([&](int x, int y) { return dark(x, y) ? 0.0 : pl.step<true>(x, y, H, light); }, 12, sLightStepCnt);
}

// Side split (thin components along a tonal boundary): each fill pixel is
// later matched against the film of its own side only.
void splitSides(const Images& im, Component& w, Scratch& s, bool sideSplit) {
    const int count = static_cast<int>(w.count);
    if (w.trace && w.count > 399)
        std::fprintf(stderr, "side: candidate area=%d thick=%d\n", count, std::max(w.thickness, 1));
    if (!(sideSplit && !envIs("DERODEDO_NOSIDE", "1") && w.thickness <= 20)) return;
    const FilmValues film = filmValues(im, w, s);
    const std::size_t N = film.n;
    if (N < 51) return;
    const double low = film.low, high = film.high, span = high - low;
    double threshold = 80;
    if (auto v = envValue("DERODEDO_SIDE_SPAN"))
        if (auto parsed = parseRealText(*v)) threshold = *parsed;
    if (w.trace) {
        std::fprintf(stderr, "side: comp area=%d thick=%d p5=%d p95=%d engage=%s\n", count,
                     std::max(w.thickness, 1), static_cast<int>(low), static_cast<int>(high),
                     span > 40 ? "true" : "false");
        if (span > 40) {
            const int middle = static_cast<int>(film.between(low + span / 4, high - span / 4));
            std::fprintf(stderr, "side: span %d middle %d of %d engage=%s\n", static_cast<int>(span), middle,
                         static_cast<int>(N), span > threshold ? "true" : "false");
        }
    }
    if (!(span > threshold)) return;
    w.sideMid = (low + high) / 2;
    sideBackground(im, w, s);
    sideSums(w, s);
}

// The quadratic surface through the window's film, around the centroid of
// the pixels to correct.
void quadraticSurface(const Images& im, Component& w, const Scratch& s) {
    const std::vector<int>& toCorrect = w.toCorrect;
    if (!(!envIs("DERODEDO_LEVEL_QUAD", "0") && toCorrect.size() <= 1500)) return;
    const int width = im.width, W = w.win.W;
    for (int p : toCorrect) {
        w.cxC += p % width;
        w.cyC += p / width;
    }
    w.cxC /= static_cast<double>(toCorrect.size());
    w.cyC /= static_cast<double>(toCorrect.size());
    std::vector<QuadPoint> pts;
    double sx = 0, sy = 0;
    for (std::size_t g = 0; g < w.cells; ++g)
        if (s.cls[g] == kFilm) {
            const double x = static_cast<double>(w.win.x0 + static_cast<int>(g) % W) - w.cxC;
            const double y = static_cast<double>(w.win.y0 + static_cast<int>(g) / W) - w.cyC;
            pts.push_back({x, y, w.filmValue(im, g)});
            sx += x;
            sy += y;
        }
    if (pts.size() < 100) return;
    const double m = static_cast<double>(pts.size());
    const double mx = sx / m, my = sy / m;
    double vxx = 0, vyy = 0, vxy = 0;
    for (const QuadPoint& q : pts) {
        vxx += (q.x - mx) * (q.x - mx);
        vyy += (q.y - my) * (q.y - my);
        vxy += (q.x - mx) * (q.y - my);
    }
    vxx /= m;
    vyy /= m;
    vxy /= m;
    const double half = (vxx - vyy) / 2;
    if ((vxx + vyy) / 2 - std::sqrt(half * half + vxy * vxy) >= 12) w.quad = fitQuadratic(pts);
}

// What the correction of a component did, for the trace.
struct Tally {
    int written = 0, sidePx = 0, coarsePx = 0, clampedPx = 0, quadUses = 0;
    double sumD = 0, sumU = 0, sumT = 0, sumS = 0, quadTotal = 0;
};

// One pixel's target u, have t, film spread s and cap.
struct PixelLevel {
    double u = 0, t = 0, s = 0, cap = 0;
    bool coarse = false, side = false;
};

// The fine level at r = 12 (plane fits and the surface where they hold),
// else the coarse levels at r = 32 and r = 96; false leaves the pixel.
bool chooseLevel(const double* v, int g, int p, const Images& im, const Component& w, const Caps& caps,
                 bool flatOnly, PixelLevel& lv, Tally& tally) {
    const int W = w.win.W, width = im.width;
    if (v[sFilmCnt12] >= 24 && v[sFillCnt12] >= 8) {
        const double filmMean = v[sFilmSum12] / v[sFilmCnt12];
        lv.u = filmMean;
        lv.t = v[sFillSum12] / v[sFillCnt12];
        if (w.planes) {
            const double a = g % W, b = g / W;
            const auto fp = planeAt(v, sFilmMx, v[sFilmCnt12], v[sFilmSum12], a, b);
            const auto qp = planeAt(v, sFillMx, v[sFillCnt12], v[sFillSum12], a, b);
            if (fp && qp) {
                lv.u = *fp;
                lv.t = *qp;
                if (w.quad) {
                    const double dx = p % width - w.cxC, dy = p / width - w.cyC;
                    const auto& q = *w.quad;
                    const double qv =
                        q[0] + q[1] * dx + q[2] * dy + q[3] * dx * dx + q[4] * dy * dy + q[5] * dx * dy;
                    if (std::fabs(qv - lv.u) <= 10) {
                        ++tally.quadUses;
                        tally.quadTotal += qv - lv.u;
                        lv.u = qv;
                    }
                }
            }
        }
        lv.s = std::sqrt(std::max(v[sFilmSq12] / v[sFilmCnt12] - filmMean * filmMean, 0.0));
        if (flatOnly && lv.s >= caps.flatSpread) return false;
        lv.cap = lv.s < 6 ? caps.smooth : caps.edge;
    } else if (v[sFilmCnt32] >= 64 && v[sFillCnt32] >= 24) {
        lv.u = v[sFilmSum32] / v[sFilmCnt32];
        lv.t = v[sFillSum32] / v[sFillCnt32];
        lv.coarse = true;
    } else if (v[sFilmCnt96] >= 256 && v[sFillCnt96] >= 64) {
        lv.u = v[sFilmSum96] / v[sFilmCnt96];
        lv.t = v[sFillSum96] / v[sFillCnt96];
        lv.coarse = true;
    } else {
        return false;
    }
    return true;
}

// Side targets: the film and fill of the pixel's own side, with cap 14.
void sideTargets(const double* v, int g, const Component& w, const Scratch& s, PixelLevel& lv) {
    if (!(w.sideMid >= 0)) return;
    const bool dark = w.sideMid > s.bg[static_cast<std::size_t>(g)];
    const double fc = dark ? v[sDarkFilmCnt] : v[sLightFilmCnt];
    const double hc = dark ? v[sDarkFillCnt] : v[sLightFillCnt];
    if (fc >= 12 && hc >= 4) {
        lv.u = (dark ? v[sDarkFilmSum] : v[sLightFilmSum]) / fc;
        lv.t = (dark ? v[sDarkFillSum] : v[sLightFillSum]) / hc;
        lv.cap = 14;
        lv.side = true;
    }
}

// The step the fill makes at its boundary near a pixel (film minus fill
// across the boundary pairs, averaged): over its own side's pairs for a side
// pixel, else over the nearest of the three radii with enough pairs; none
// where the boundary is too far.
std::optional<double> boundaryStep(const double* v, const Component& w, const Scratch& s, int g, bool side) {
    if (side) {
        const bool dark = w.sideMid > s.bg[static_cast<std::size_t>(g)];
        const double n = dark ? v[sDarkStepCnt] : v[sLightStepCnt];
        if (n >= 8) return (dark ? v[sDarkStepSum] : v[sLightStepSum]) / n;
    }
    if (v[sStepCnt12] >= 8) return v[sStepSum12] / v[sStepCnt12];
    if (v[sStepCnt32] >= 16) return v[sStepSum32] / v[sStepCnt32];
    if (v[sStepCnt96] >= 32) return v[sStepSum96] / v[sStepCnt96];
    return std::nullopt;
}

// Shifts each pixel to correct by its capped level difference, and by no
// more than the fill's step at its boundary nearby: the film and the fill are
// measured over different picture (stripes, lines, an edge the box catches
// more of on one side than the other), and their difference alone shifts
// fills that meet their film without a step, painting a step of their own at
// the rim. The step is let off by what the film's own unevenness hides, an
// eighth of its spread and at most a level: on soft, nearly grainless film a
// level more than the step is itself a step at the rim.
Tally correctPixels(Images& im, const Component& w, const Scratch& s, const Caps& caps,
                    std::optional<double> maxShift, bool flatOnly) {
    Tally tally;
    for (std::size_t k = 0; k < w.toCorrect.size(); ++k) {
        const int g = w.cellList[k];
        if (g < 0) continue;
        const int p = w.toCorrect[k];
        const double* v = s.sums.data() + k * sCount;
        PixelLevel lv;
        lv.cap = caps.smooth;
        if (!chooseLevel(v, g, p, im, w, caps, flatOnly, lv, tally)) continue;
        if (lv.coarse && flatOnly && 0 >= caps.flatSpread) continue;
        sideTargets(v, g, w, s, lv);
        if (maxShift && *maxShift < lv.cap) lv.cap = *maxShift;
        const double raw = lv.u - lv.t;
        if (!(raw == raw)) continue;
        double d = std::clamp(raw, -lv.cap, lv.cap);
        const bool clamped = std::fabs(raw) > lv.cap;
        if (const auto step = boundaryStep(v, w, s, g, lv.side)) {
            const double slack = std::min(lv.s / 8, 1.0);
            d = std::clamp(d, std::min(*step, 0.0) - slack, std::max(*step, 0.0) + slack);
        }
        if (!(std::fabs(d) >= 0.5)) continue;
        detail::shiftPixel(im.into, im.out16, p, d);
        ++tally.written;
        tally.sumD += d;
        tally.sumU += lv.u;
        tally.sumT += lv.t;
        tally.sumS += lv.s;
        if (lv.side) ++tally.sidePx;
        if (lv.coarse) ++tally.coarsePx;
        if (clamped) ++tally.clampedPx;
    }
    return tally;
}

void traceComponent(const Component& w, const Tally& t) {
    const double n = t.written;
    std::fprintf(stderr,
                 "level: comp %d area %d corrected %d px mean d %+.1f (target %.1f have %.1f) side %d coarse %d "
                 "clamped %d spread %.1f sideMid %.0f quad %d (%+.1f)\n",
                 w.c, static_cast<int>(w.count), t.written, t.sumD / n, t.sumU / n, t.sumT / n, t.sidePx,
                 t.coarsePx, t.clampedPx, t.sumS / n, w.sideMid, t.quadUses,
                 t.quadUses ? t.quadTotal / t.quadUses : 0.0);
}

}  // namespace

void levelMatch(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                const Components& components, const LevelOptions& options) {
    const std::vector<int>& indices = components.indices;
    const std::vector<int>& componentOf = components.componentOf;
    const std::vector<Box>& boxes = components.boxes;
    static const ComponentSet noSkip;
    static const Footprints noFootprints;
    const ComponentSet& skip = options.skip ? *options.skip : noSkip;
    const Footprints& footprints = options.footprints ? *options.footprints : noFootprints;
    const std::optional<std::int64_t> maxPx = options.maxPx;
    const std::optional<double> maxShift = options.maxShift;
    const bool sideSplit = options.sideSplit;
    const bool flatOnly = options.flatOnly;
    if (!detail::passArgsOk("level", into, out16, rgba, width, height, mask, indices, &componentOf)) return;
    if (boxes.empty()) return;
    const auto members = detail::groupByComponent(indices, componentOf, boxes.size());
    Images im{into, out16, rgba, width, height, mask, detail::pixelCount(width, height)};
    const Caps caps{levelCapSmooth(), levelCapEdge(), postFlatSpread()};

    // A component reads and writes inside its window (box grown by
    // levelWindowMargin) only; its scratch is a few planes over the window
    // and the sums of the pixels it corrects.
    const std::size_t count = std::min(boxes.size(), members.size());
    auto wanted = [&](std::size_t c) {
        const long long area = static_cast<long long>(members[c].size());
        return area > 24 && !(maxPx && area > *maxPx) && !skip.count(static_cast<int>(c));
    };
    std::vector<std::size_t> bytes(count, 0);
    for (std::size_t c = 0; c < count; ++c) {
        Window win;
        if (!wanted(c) || !openWindow(boxes[c], width, height, win)) continue;
        const std::size_t cells = static_cast<std::size_t>(win.W) * static_cast<std::size_t>(win.H);
        std::size_t extra = members[c].size();
        if (auto it = footprints.find(static_cast<int>(c)); it != footprints.end()) extra += it->second.size();
        bytes[c] = cells * (1 + 4 * sizeof(double) + sizeof(float)) + extra * (sCount + 2) * sizeof(double);
    }
    if (count == 0) return;
    MemoryBudget budget = MemoryBudget::besideLargest(*std::max_element(bytes.begin(), bytes.end()));
    const std::vector<Box> boxesRun(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(count));
    const bool trace = envPresent("DERODEDO_TRACE");
    forEachComponent(boxesRun, levelWindowMargin, width, height, [&](std::size_t c) {
        if (!wanted(c)) return;
        const std::vector<int>& mem = members[c];
        const Box& box = boxes[c];
        Component w;
        w.c = static_cast<int>(c);
        w.count = static_cast<long long>(mem.size());
        if (!openWindow(box, width, height, w.win)) return;
        const auto hold = budget.take(bytes[c]);
        Scratch scratch;
        w.cells = static_cast<std::size_t>(w.win.W) * w.win.H;
        classifyCells(im, mem, footprints, w, scratch);
        w.thickness = static_cast<int>(w.count / std::max(box.x1 - box.x0 + 1, box.y1 - box.y0 + 1));
        w.trace = trace;
        ringTrust(im, w, scratch);
        boxSums(im, w, scratch);
        splitSides(im, w, scratch, sideSplit);
        quadraticSurface(im, w, scratch);
        const Tally tally = correctPixels(im, w, scratch, caps, maxShift, flatOnly);
        if (w.trace && tally.written > 0) traceComponent(w, tally);
    });
}

}  // namespace derodedo::Inpainter
