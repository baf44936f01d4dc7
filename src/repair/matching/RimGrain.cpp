// Grain across a fill's rim: film grain is correlated from one pixel to the
// next, so a fill whose grain is drawn apart from the film's, however true
// its strength, shows a one-pixel seam where the two meet. Each fill pixel
// beside film gets the film's grain carried over by the film's own
// correlation.

#include "repair/matching/PostPasses.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace derodedo::Inpainter {
namespace {

constexpr int kTile = 64;    // rim pixels are taken tile by tile
constexpr int kMargin = 8;   // the window: a tile grown by this
constexpr int kBlur = 3;     // the reach of the blur that gives the smooth picture

struct Window {
    int x0, y0, w, h;
    bool inside(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
    std::size_t cell(int x, int y) const { return static_cast<std::size_t>(y - y0) * w + (x - x0); }
};

struct Carried {
    int p;
    std::array<double, 3> d;
};

// One tile's rim pixels: the film's grain correlation is measured over the
// window's film (residuals from the window's blur, clipped at three times
// their spread, so that lines and edges weigh little), and each rim pixel
// takes the film's residual beside it by that correlation and keeps its own
// for the rest.
void carryTile(const Bytes& into, int width, const Mask& mask, const Mask& exclude, const Window& win,
               const std::vector<int>& rim, std::vector<Carried>& out) {
    std::vector<double> rgb(static_cast<std::size_t>(win.w) * win.h * 3);
    for (int y = 0; y < win.h; ++y)
        for (int x = 0; x < win.w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                rgb[(static_cast<std::size_t>(y) * win.w + x) * 3 + ch] =
                    into[(static_cast<std::size_t>(win.y0 + y) * width + win.x0 + x) * 4 + ch];
    std::vector<double> base = rgb;
    blurSeparable(base, win.w, win.h);
    const auto isFilm = [&](int x, int y) {
        const std::size_t q = static_cast<std::size_t>(y) * width + x;
        return !exclude[q] && !mask[q];
    };
    const auto residual = [&](std::size_t g) {
        return (rgb[g * 3] - base[g * 3] + rgb[g * 3 + 1] - base[g * 3 + 1] + rgb[g * 3 + 2] - base[g * 3 + 2]) / 3;
    };
    // Only cells the blur could read whole count.
    const int xa = win.x0 + kBlur, xb = win.x0 + win.w - kBlur, ya = win.y0 + kBlur, yb = win.y0 + win.h - kBlur;
    double s2 = 0;
    long long n2 = 0;
    for (int y = ya; y < yb; ++y)
        for (int x = xa; x < xb; ++x)
            if (isFilm(x, y)) {
                const double r = residual(win.cell(x, y));
                s2 += r * r;
                ++n2;
            }
    if (n2 < 64 || s2 <= 0) return;
    const double clip = 3 * std::sqrt(s2 / static_cast<double>(n2));
    double sum = 0, sumSq = 0;
    for (int y = ya; y < yb; ++y)
        for (int x = xa; x < xb; ++x) {
            if (!isFilm(x, y)) continue;
            const double r = std::clamp(residual(win.cell(x, y)), -clip, clip);
            sumSq += 2 * r * r;
            if (x + 1 < xb && isFilm(x + 1, y)) sum += 2 * r * std::clamp(residual(win.cell(x + 1, y)), -clip, clip);
            if (y + 1 < yb && isFilm(x, y + 1)) sum += 2 * r * std::clamp(residual(win.cell(x, y + 1)), -clip, clip);
        }
    const double rho = std::clamp(sum / std::max(sumSq, 1e-9), 0.0, 0.9);
    if (rho < 0.05) return;
    const double keep = std::sqrt(1 - rho * rho);
    for (int p : rim) {
        const int x = p % width, y = p / width;
        double beside[3] = {0, 0, 0};
        int k = 0;
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : nb) {
            if (!win.inside(q[0], q[1]) || !isFilm(q[0], q[1])) continue;
            const std::size_t g = win.cell(q[0], q[1]);
            for (int ch = 0; ch < 3; ++ch) beside[ch] += rgb[g * 3 + ch] - base[g * 3 + ch];
            ++k;
        }
        if (k == 0) continue;
        const std::size_t g = win.cell(x, y);
        Carried c{p, {}};
        for (int ch = 0; ch < 3; ++ch) {
            const double own = rgb[g * 3 + ch] - base[g * 3 + ch];
            c.d[ch] = base[g * 3 + ch] + rho * beside[ch] / k + keep * own - rgb[g * 3 + ch];
        }
        out.push_back(c);
    }
}

}  // namespace

void rimGrain(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
              const Components& components, const ComponentSet& skip, const Mask* film) {
    const std::vector<int>& indices = components.indices;
    const std::vector<int>& componentOf = components.componentOf;
    const std::vector<Box>& boxes = components.boxes;
    if (!detail::passArgsOk("rimgrain", into, out16, rgba, width, height, mask, indices, &componentOf)) return;
    if (boxes.empty()) return;
    const Mask& exclude = film ? *film : mask;
    // The rim pixels (fill pixels with film beside them) of the components
    // not skipped, by tile.
    const int tilesX = (width + kTile - 1) / kTile, tilesY = (height + kTile - 1) / kTile;
    std::vector<std::vector<int>> byTile(static_cast<std::size_t>(tilesX) * tilesY);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (skip.count(componentOf[i])) continue;
        const int p = indices[i], x = p % width, y = p / width;
        const bool beside = (x > 0 && !mask[static_cast<std::size_t>(p - 1)] && !exclude[static_cast<std::size_t>(p - 1)]) ||
                            (x + 1 < width && !mask[static_cast<std::size_t>(p + 1)] && !exclude[static_cast<std::size_t>(p + 1)]) ||
                            (y > 0 && !mask[static_cast<std::size_t>(p - width)] && !exclude[static_cast<std::size_t>(p - width)]) ||
                            (y + 1 < height && !mask[static_cast<std::size_t>(p + width)] &&
                             !exclude[static_cast<std::size_t>(p + width)]);
        if (beside) byTile[static_cast<std::size_t>(y / kTile) * tilesX + x / kTile].push_back(p);
    }
    std::vector<std::size_t> busy;
    for (std::size_t t = 0; t < byTile.size(); ++t)
        if (!byTile[t].empty()) busy.push_back(t);
    std::vector<std::vector<Carried>> changes(busy.size());
    dispatch::concurrentPerform(busy.size(), [&](std::size_t i) {
        const std::size_t t = busy[i];
        const int tx = static_cast<int>(t % tilesX), ty = static_cast<int>(t / tilesX);
        Window win{std::max(tx * kTile - kMargin, 0), std::max(ty * kTile - kMargin, 0), 0, 0};
        win.w = std::min((tx + 1) * kTile - 1 + kMargin, width - 1) - win.x0 + 1;
        win.h = std::min((ty + 1) * kTile - 1 + kMargin, height - 1) - win.y0 + 1;
        if (win.w < 2 * kBlur + 2 || win.h < 2 * kBlur + 2) return;
        carryTile(into, width, mask, exclude, win, byTile[t], changes[i]);
    });
    // Every tile reads the fill as the passes before left it; all write after.
    long long carried = 0;
    for (const auto& list : changes)
        for (const Carried& c : list) {
            const std::size_t at = static_cast<std::size_t>(c.p) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                into[at + ch] = static_cast<std::uint8_t>(detail::roundClamp(into[at + ch] + c.d[ch], 0, 255));
                if (out16)
                    (*out16)[at + ch] =
                        static_cast<std::uint16_t>(detail::roundClamp((*out16)[at + ch] + 257.0 * c.d[ch], 0, 65535));
            }
            ++carried;
        }
    if (carried > 0) dlog("rimgrain: " + std::to_string(carried) + " px beside film took on its grain");
}

}  // namespace derodedo::Inpainter
