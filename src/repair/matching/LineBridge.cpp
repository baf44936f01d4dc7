// Lines through thin marks: diffusion fills a mark from all its sides at
// once, so a thin line, a stripe or an edge of the picture that crosses the
// mark at a slant comes out blurred into the tone beside it, or cut. Each
// pixel of a thin mark is carried instead along the direction the film around
// it runs in (its isophotes), from the film that direction meets on either
// side, where the film is coherent enough to have a direction and the two
// sides agree.

#include "repair/matching/LineRepair.h"

#include "platform/Dispatch.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>

namespace derodedo::Inpainter {
namespace {

constexpr int kReach = 7;           // the structure is read within this of a pixel
constexpr int kMargin = kReach + 3;  // the window: a tile grown by the reach of the gradients
constexpr int kTile = 96;            // mark pixels are taken tile by tile
constexpr int kSpan = 24;           // the longest bridge, side to side
constexpr double kStrength = 3;     // the least gradient (levels per pixel) that has a direction
constexpr double kCoherence = 0.6;  // how much of the gradient must run one way
constexpr double kAgree = 30;       // the two sides' largest difference in level
constexpr double kBeyondFilm = 130;  // how far a bridged level may lie from the film right beside it
constexpr int kBeside = 2;           // the film within this of a pixel is its own

struct Window {
    int x0, y0, w, h;
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y - y0) * w + (x - x0); }
};

// Box sums of a plane over (2r + 1)² squares, clipped to the window.
class Integral {
public:
    explicit Integral(const Window& win) : w_(win.w), h_(win.h), s_(static_cast<std::size_t>(win.w + 1) * (win.h + 1), 0) {}
    void build(const std::vector<double>& v) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                s_[idx(x + 1, y + 1)] = v[static_cast<std::size_t>(y) * w_ + x] + s_[idx(x, y + 1)] + s_[idx(x + 1, y)] - s_[idx(x, y)];
    }
    double sum(int x, int y, int r) const {
        const int xa = std::max(x - r, 0), xb = std::min(x + r, w_ - 1), ya = std::max(y - r, 0), yb = std::min(y + r, h_ - 1);
        return s_[idx(xb + 1, yb + 1)] - s_[idx(xa, yb + 1)] - s_[idx(xb + 1, ya)] + s_[idx(xa, ya)];
    }

private:
    std::size_t idx(int x, int y) const { return static_cast<std::size_t>(y) * (w_ + 1) + x; }
    int w_, h_;
    std::vector<double> s_;
};

struct Bridged {
    int p;
    std::array<double, 3> v;
    std::array<double, 3> v16;
};

double levelOf(const Bytes& img, std::size_t p) { return (double(img[p * 4]) + img[p * 4 + 1] + img[p * 4 + 2]) / 3; }

// Whether a bridged level `t` at (x, y) keeps to the film right beside the
// pixel: within kBeyondFilm of the range of the film within kBeside, and of
// each film pixel next to it along the isophote (tx, ty). A highlight the
// mark leaves only as a ragged sliver gives the pass neither a direction nor
// a landing; the direction then comes from an edge further off, and the
// isophote runs past the highlight into the dark on both sides, which would
// lay black notches beside it.
bool keepsToFilmBeside(const Bytes& rgba, const Mask& mask, int width, int height, int x, int y, double tx, double ty,
                       double t) {
    double lo = 1e9, hi = -1e9;
    for (int yy = std::max(y - kBeside, 0); yy <= std::min(y + kBeside, height - 1); ++yy)
        for (int xx = std::max(x - kBeside, 0); xx <= std::min(x + kBeside, width - 1); ++xx) {
            const std::size_t q = static_cast<std::size_t>(yy) * width + xx;
            if (mask[q]) continue;
            const double v = levelOf(rgba, q);
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
    if (lo <= hi && (t < lo - kBeyondFilm || t > hi + kBeyondFilm)) return false;
    for (const double sign : {-1.0, 1.0}) {
        const int nx = static_cast<int>(std::lround(x + sign * tx)), ny = static_cast<int>(std::lround(y + sign * ty));
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const std::size_t q = static_cast<std::size_t>(ny) * width + nx;
        if (!mask[q] && std::fabs(t - levelOf(rgba, q)) > kBeyondFilm) return false;
    }
    return true;
}

}  // namespace

// The bridges of one tile's mark pixels, read over the window around it.
static void bridgeTile(const Bytes& into, const Bytes& rgba, const Words* rgba16, const Words* out16, int width, int height,
                const Mask& mask, const Window& win, const std::vector<int>& pixels, std::vector<Bridged>& out) {
    const bool deep = out16 != nullptr;
    // The film's gradients, where the 3 × 3 block around a pixel is film,
    // on the scan's level smoothed over that block.
    const std::size_t cells = static_cast<std::size_t>(win.w) * win.h;
    std::vector<double> smooth(cells, 0.0), xx(cells, 0.0), yy(cells, 0.0), xy(cells, 0.0), count(cells, 0.0);
    std::vector<std::uint8_t> clean(cells, 0);
    // Only the structure within reach of the tile's mark pixels is read:
    // the gradients over their box grown by the reach, the smoothed level a
    // pixel further.
    int bx0 = win.x0 + win.w, bx1 = win.x0 - 1, by0 = win.y0 + win.h, by1 = win.y0 - 1;
    for (int p : pixels) {
        bx0 = std::min(bx0, p % width), bx1 = std::max(bx1, p % width);
        by0 = std::min(by0, p / width), by1 = std::max(by1, p / width);
    }
    const int gx0 = std::max(bx0 - kReach, win.x0 + 1), gx1 = std::min(bx1 + kReach, win.x0 + win.w - 2);
    const int gy0 = std::max(by0 - kReach, win.y0 + 1), gy1 = std::min(by1 + kReach, win.y0 + win.h - 2);
    for (int y = std::max(gy0 - 1, win.y0 + 1); y <= std::min(gy1 + 1, win.y0 + win.h - 2); ++y)
        for (int x = std::max(gx0 - 1, win.x0 + 1); x <= std::min(gx1 + 1, win.x0 + win.w - 2); ++x) {
            double sum = 0;
            bool film = true;
            for (int dy = -1; dy <= 1 && film; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t q = static_cast<std::size_t>(y + dy) * width + x + dx;
                    if (mask[q]) {
                        film = false;
                        break;
                    }
                    sum += levelOf(rgba, q);
                }
            if (!film) continue;
            smooth[win.at(x, y)] = sum / 9;
            clean[win.at(x, y)] = 1;
        }
    for (int y = gy0; y <= gy1; ++y)
        for (int x = gx0; x <= gx1; ++x) {
            const std::size_t g = win.at(x, y);
            if (!clean[g] || !clean[g - 1] || !clean[g + 1] || !clean[g - win.w] || !clean[g + win.w]) continue;
            const double gx = (smooth[g + 1] - smooth[g - 1]) / 2, gy = (smooth[g + win.w] - smooth[g - win.w]) / 2;
            xx[g] = gx * gx;
            yy[g] = gy * gy;
            xy[g] = gx * gy;
            count[g] = 1;
        }
    Integral sXX(win), sYY(win), sXY(win), sN(win);
    sXX.build(xx);
    sYY.build(yy);
    sXY.build(xy);
    sN.build(count);
    for (int p : pixels) {
        const int x = p % width, y = p / width;
        const int cx = x - win.x0, cy = y - win.y0;
        const double nn = sN.sum(cx, cy, kReach);
        if (nn < 20) continue;
        const double a = sXX.sum(cx, cy, kReach) / nn, b = sYY.sum(cx, cy, kReach) / nn,
                     c = sXY.sum(cx, cy, kReach) / nn;
        if (a + b < kStrength * kStrength) continue;
        if (std::sqrt((a - b) * (a - b) + 4 * c * c) / (a + b) < kCoherence) continue;
        const double phi = 0.5 * std::atan2(2 * c, a - b);
        const double tx = -std::sin(phi), ty = std::cos(phi);
        // The film the isophote meets on either side: the first point
        // along it whose four nearest pixels are all film, read between
        // them, so that a line keeps its place to the part of a pixel.
        struct Side {
            double d = 0;
            std::array<double, 3> v{}, v16{};
        };
        auto reach = [&](double sx, double sy, Side& side) {
            for (double s = 0.5; s <= kSpan; s += 0.5) {
                const double fx = x + s * sx, fy = y + s * sy;
                const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
                if (ix < 0 || iy < 0 || ix + 1 >= width || iy + 1 >= height) return false;
                const std::size_t q = static_cast<std::size_t>(iy) * width + ix;
                if (mask[q] || mask[q + 1] || mask[q + width] || mask[q + width + 1]) continue;
                const double ax = fx - ix, ay = fy - iy;
                const double w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
                for (int ch = 0; ch < 3; ++ch) {
                    side.v[ch] = w00 * rgba[q * 4 + ch] + w10 * rgba[(q + 1) * 4 + ch] +
                                 w01 * rgba[(q + width) * 4 + ch] + w11 * rgba[(q + width + 1) * 4 + ch];
                    if (deep)
                        side.v16[ch] = w00 * (*rgba16)[q * 4 + ch] + w10 * (*rgba16)[(q + 1) * 4 + ch] +
                                       w01 * (*rgba16)[(q + width) * 4 + ch] +
                                       w11 * (*rgba16)[(q + width + 1) * 4 + ch];
                }
                side.d = s;
                return true;
            }
            return false;
        };
        Side A, B;
        if (!reach(tx, ty, A) || !reach(-tx, -ty, B) || A.d + B.d > kSpan) continue;
        const double levelA = (A.v[0] + A.v[1] + A.v[2]) / 3, levelB = (B.v[0] + B.v[1] + B.v[2]) / 3;
        if (std::fabs(levelA - levelB) > kAgree) continue;
        const double f = A.d / (A.d + B.d);
        std::array<double, 3> T{}, grain{};
        double S = 0;
        // The fill's own grain: its difference from the mean of the mark's
        // pixels around it.
        const std::array<double, 3> mean = detail::markMean3x3(into, mask, width, height, x, y);
        const std::size_t k = static_cast<std::size_t>(p) * 4;
        for (int ch = 0; ch < 3; ++ch) {
            T[ch] = A.v[ch] + f * (B.v[ch] - A.v[ch]);
            grain[ch] = std::clamp(into[k + ch] - mean[ch], -12.0, 12.0);
            S = std::max(S, std::fabs(into[k + ch] - T[ch]));
        }
        if (S <= 4) continue;
        if (!keepsToFilmBeside(rgba, mask, width, height, x, y, tx, ty, (T[0] + T[1] + T[2]) / 3)) continue;
        const double w = std::min(1.0, (S - 4) / 8);
        Bridged e{p, {}, {}};
        for (int ch = 0; ch < 3; ++ch) {
            e.v[ch] = into[k + ch] + w * (T[ch] + grain[ch] - into[k + ch]);
            if (deep) {
                const double t16 = A.v16[ch] + f * (B.v16[ch] - A.v16[ch]);
                e.v16[ch] = (*out16)[k + ch] + w * (t16 + 257 * grain[ch] - (*out16)[k + ch]);
            }
        }
        out.push_back(e);
    }
}

void bridgeLines(Bytes& into, Words* out16, const Bytes& rgba, const Words* rgba16, int width, int height,
                 const Mask& mask, const ShouldContinue& shouldContinue) {
    const std::size_t n = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
    if (n == 0 || mask.size() != n || rgba.size() < 4 * n || into.size() < 4 * n) return;
    const bool deep = out16 && rgba16 && out16->size() >= 4 * n && rgba16->size() >= 4 * n;
    // The mark pixels by tile: each tile's structure is read over the tile
    // grown by the margin only, so that a long mark costs what its pixels do.
    const int tilesX = (width + kTile - 1) / kTile, tilesY = (height + kTile - 1) / kTile;
    std::vector<std::vector<int>> byTile(static_cast<std::size_t>(tilesX) * tilesY);
    // A row of tiles is walked apart from the others: its pixels go to its
    // own tiles only, in the same order.
    dispatch::concurrentPerform(static_cast<std::size_t>(tilesY), [&](std::size_t ty) {
        const int y1 = std::min(static_cast<int>(ty + 1) * kTile, height);
        for (int y = static_cast<int>(ty) * kTile; y < y1; ++y) {
            const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x)
                if (row[x])
                    byTile[ty * static_cast<std::size_t>(tilesX) + static_cast<std::size_t>(x / kTile)].push_back(
                        y * width + x);
        }
    });
    std::vector<std::size_t> busy;
    for (std::size_t t = 0; t < byTile.size(); ++t)
        if (!byTile[t].empty()) busy.push_back(t);
    std::vector<std::vector<Bridged>> changes(busy.size());
    std::atomic<bool> stopped{false};
    dispatch::concurrentPerform(busy.size(), [&](std::size_t i) {
        if (stopped.load(std::memory_order_relaxed)) return;
        if (!keepGoing(shouldContinue)) {
            stopped = true;
            return;
        }
        const std::size_t t = busy[i];
        const int tx = static_cast<int>(t % tilesX), ty = static_cast<int>(t / tilesX);
        Window win{std::max(tx * kTile - kMargin, 0), std::max(ty * kTile - kMargin, 0), 0, 0};
        win.w = std::min((tx + 1) * kTile - 1 + kMargin, width - 1) - win.x0 + 1;
        win.h = std::min((ty + 1) * kTile - 1 + kMargin, height - 1) - win.y0 + 1;
        bridgeTile(into, rgba, rgba16, deep ? out16 : nullptr, width, height, mask, win, byTile[t], changes[i]);
    });
    if (stopped) return;
    // Every bridge reads the fill as the fills left it; all are written after.
    std::size_t total = 0;
    for (const auto& list : changes)
        for (const Bridged& e : list) {
            const std::size_t k = static_cast<std::size_t>(e.p) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                into[k + ch] = static_cast<std::uint8_t>(std::clamp(std::round(e.v[ch]), 0.0, 255.0));
                if (deep) (*out16)[k + ch] = static_cast<std::uint16_t>(std::clamp(std::round(e.v16[ch]), 0.0, 65535.0));
            }
            ++total;
        }
    if (total > 0) dlog("linebridge: " + std::to_string(total) + " px carried along the lines of the film across them");
}

}  // namespace derodedo::Inpainter
