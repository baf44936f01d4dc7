// Texture carried into a smooth fill on textured film. Where no donor fitted
// a hole on cloth, wood, grass or sand, the fill is a diffusion: the right
// tone, none of the weave or grain of the picture around it. The grain match
// cannot give it that texture (it would map the fill's faint residuals onto
// the texture's strength, pixel by pixel: coloured speckle), so the fill
// takes the film's own fine detail instead, as a whole patch from beside the
// hole, at the offset whose detail runs on best across the hole's rim. Only
// the detail above the smooth tone moves; the fill's tone stays its own.

#include "repair/core/PixelToolkit.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace derodedo::Inpainter::detail {
namespace {

// A fill whose detail is under kSmoothShare of the film's spread carries no
// texture of its own (a diffusion keeps a fifth of it) and takes a patch;
// one under kWeakShare has some (the model's) and takes a patch only where
// the patch's detail runs on from the rim's (its mean squared difference
// under kRunsOn of that between unrelated detail, twice the variance).
constexpr double kSmoothShare = 0.6, kWeakShare = 0.85, kRunsOn = 0.35;
// The offsets a patch may come from, and how many of them a hole may mix
// (a cell takes the best-matching one whose cell is film).
constexpr int kMinReach = 24, kMaxReach = textureCarryReach;
constexpr std::size_t kKeep = 16;
// How far around film beyond the texture's strength no patch is taken.
constexpr int kForeignReach = 2;
// Rim cells compared per offset, a long rim sampled evenly: a coarse
// sample ranks every third offset and the neighbours of the best `kSeeds`,
// the fuller one the best `kLooked` of them.
constexpr std::size_t kRingSamples = 600, kCoarseSamples = 150, kSeeds = 64, kLooked = 256;

struct Candidate {
    double cost;
    int dx, dy;
};

// Whether the patch's detail runs on from the rim's: its mean squared
// difference there under kRunsOn of that between unrelated detail.
bool runsOn(const Candidate& c, double filmSd) { return c.cost < kRunsOn * 2 * filmSd * filmSd; }

bool better(const Candidate& a, const Candidate& b) {
    return a.cost < b.cost || (a.cost == b.cost && (a.dy < b.dy || (a.dy == b.dy && a.dx < b.dx)));
}

// The window round a hole, its reach grown from the hole's box, and what
// each of its cells is.
struct TextureWindow {
    int x0 = 0, y0 = 0, W = 0, H = 0, reach = 0;
    std::size_t cells = 0;
    // The smooth tone per channel, three to a cell.
    std::vector<double> smooth;
    // 0 off the film, 1 film, 2 hole.
    std::vector<std::uint8_t> kind;
    // The detail above the smooth tone, of the mean of the channels.
    std::vector<float> residual;
    // The hole's cells, in the order of its pixels.
    std::vector<std::size_t> hole;
    long long filmN = 0;
    double filmSd = 0, holeSd = 0;

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < W && y < H; }
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y) * W + x; }
    bool filmAt(int x, int y) const { return inside(x, y) && kind[at(x, y)] == 1; }
};

std::optional<TextureWindow> openWindow(const Box& box, int width, int height) {
    TextureWindow win;
    win.reach = std::clamp(std::min(box.x1 - box.x0, box.y1 - box.y0) + 16, kMinReach, kMaxReach);
    win.x0 = std::max(box.x0 - win.reach, 0);
    win.y0 = std::max(box.y0 - win.reach, 0);
    const int x1 = std::min(box.x1 + win.reach, width - 1), y1 = std::min(box.y1 + win.reach, height - 1);
    win.W = x1 - win.x0 + 1;
    win.H = y1 - win.y0 + 1;
    if (win.W < 8 || win.H < 8) return std::nullopt;
    win.cells = static_cast<std::size_t>(win.W) * win.H;
    return win;
}

// The window's smooth tone per channel, about as smooth as the grain
// match's (a spread of 3.5 px).
void measureSmoothTone(const Bytes& into, int width, TextureWindow& win) {
    const int W = win.W, H = win.H;
    win.smooth.assign(win.cells * 3, 0.0);
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* src = into.data() + (static_cast<std::size_t>(win.y0 + y) * width + win.x0) * 4;
        double* dst = win.smooth.data() + static_cast<std::size_t>(y) * W * 3;
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) dst[x * 3 + c] = src[x * 4 + c];
    }
    boxBlurThrice(win.smooth, W, H, 3);
}

// Sorts the cells into film, hole and neither, with their detail and the
// spread of each. False when the hole is too small, the film too scarce, or
// the fill's detail already the texture's.
bool sortCells(const Bytes& into, int width, const Mask& mask, const Mask& notFilm, const std::vector<int>& mem,
               TextureWindow& win) {
    const int W = win.W, H = win.H;
    const std::vector<double>& smooth = win.smooth;
    win.kind.assign(win.cells, 0);
    win.residual.assign(win.cells, 0.0f);
    double filmSq = 0, holeSq = 0;
    long long filmN = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            const int p = (win.y0 + y) * width + win.x0 + x;
            const double r = level3(into, p) - (smooth[g * 3] + smooth[g * 3 + 1] + smooth[g * 3 + 2]) / 3.0;
            win.residual[g] = static_cast<float>(r);
            if (!mask[static_cast<std::size_t>(p)] && !notFilm[static_cast<std::size_t>(p)]) {
                win.kind[g] = 1;
                filmSq += r * r;
                ++filmN;
            }
        }
    win.hole.reserve(mem.size());
    for (int p : mem) {
        const int x = p % width - win.x0, y = p / width - win.y0;
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        const std::size_t g = static_cast<std::size_t>(y) * W + x;
        win.kind[g] = 2;
        win.hole.push_back(g);
        holeSq += static_cast<double>(win.residual[g]) * win.residual[g];
    }
    if (win.hole.size() < 40 || filmN < static_cast<long long>(win.hole.size())) return false;
    win.filmN = filmN;
    win.filmSd = std::sqrt(filmSq / static_cast<double>(filmN));
    win.holeSd = std::sqrt(holeSq / static_cast<double>(win.hole.size()));
    return !(win.holeSd >= kWeakShare * win.filmSd);
}

// Film far beyond the texture's own strength (a speck, a scratch or a hair
// nobody marked yet) gives no patch and is no measure of the rim: its
// detail would be copied into the fill whole. The limit is twice the
// residual that nine in ten film cells stay within (3.3 times the spread of
// grain; twice the swing of a weave).
void setAsideForeignFilm(TextureWindow& win) {
    const int W = win.W, H = win.H;
    std::vector<float> spread;
    spread.reserve(static_cast<std::size_t>(win.filmN));
    for (std::size_t g = 0; g < win.cells; ++g)
        if (win.kind[g] == 1) spread.push_back(std::fabs(win.residual[g]));
    const auto upper = spread.begin() + static_cast<std::ptrdiff_t>(spread.size() * 9 / 10);
    std::nth_element(spread.begin(), upper, spread.end());
    const double limit = 2 * *upper + 1;
    NearCounts foreign(0, 0, W, H);
    foreign.build([&](int x, int y) {
        const std::size_t g = static_cast<std::size_t>(y) * W + x;
        return win.kind[g] == 1 && std::fabs(win.residual[g]) > limit;
    });
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t& k = win.kind[static_cast<std::size_t>(y) * W + x];
            if (k == 1 && foreign.near(x, y, kForeignReach)) k = 0;
        }
}

std::vector<std::size_t> evenly(const std::vector<std::size_t>& all, std::size_t most) {
    if (all.size() <= most) return all;
    std::vector<std::size_t> some;
    some.reserve(most);
    for (std::size_t i = 0; i < most; ++i) some.push_back(all[i * all.size() / most]);
    return some;
}

// The rim: film cells within two of the hole, sampled evenly; empty when
// too few to judge a patch by.
std::vector<std::size_t> rimSample(const TextureWindow& win) {
    const int W = win.W, H = win.H;
    std::vector<std::size_t> ring;
    std::vector<std::uint8_t> near(win.cells, 0);
    for (std::size_t g : win.hole) {
        const int x = static_cast<int>(g % W), y = static_cast<int>(g / W);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int qx = x + dx, qy = y + dy;
                if (qx < 0 || qy < 0 || qx >= W || qy >= H) continue;
                const std::size_t q = static_cast<std::size_t>(qy) * W + qx;
                if (win.kind[q] == 1 && !near[q]) {
                    near[q] = 1;
                    ring.push_back(q);
                }
            }
    }
    if (ring.size() < 20) return {};
    return evenly(ring, kRingSamples);
}

// The offsets whose film detail best meets the rim's, best first.
class PatchSearch {
public:
    PatchSearch(const TextureWindow& win, const std::vector<std::size_t>& ring)
        : win_(win),
          coarse_(cellsOf(evenly(ring, kCoarseSamples))),
          rim_(cellsOf(ring)),
          holeSample_(cellsOf(evenly(win.hole, kRingSamples))),
          side_(2 * win.reach + 1),
          tried_(static_cast<std::size_t>(side_) * side_, 0) {}

    // Offsets ranked on a coarse sample of the rim, every third one first
    // and then the neighbours of the best; then, best first, the full rim
    // and the share of the hole covered decide, until enough patches are
    // found.
    std::vector<Candidate> ranked() {
        const int reach = win_.reach;
        for (int dy = -reach; dy <= reach; dy += 3)
            for (int dx = -reach; dx <= reach; dx += 3) tryOffset(dx, dy);
        const std::size_t seeds = std::min(kSeeds, scan_.size());
        std::partial_sort(scan_.begin(), scan_.begin() + static_cast<std::ptrdiff_t>(seeds), scan_.end(), better);
        for (std::size_t i = 0; i < seeds; ++i) {
            const Candidate c = scan_[i];
            for (int ny = -1; ny <= 1; ++ny)
                for (int nx = -1; nx <= 1; ++nx) tryOffset(c.dx + nx, c.dy + ny);
        }
        const std::size_t looked = std::min(kLooked, scan_.size());
        std::partial_sort(scan_.begin(), scan_.begin() + static_cast<std::ptrdiff_t>(looked), scan_.end(), better);
        std::vector<Candidate> ranked;
        for (std::size_t i = 0; i < looked && ranked.size() < kKeep; ++i) {
            const Candidate& c = scan_[i];
            std::size_t covered = 0;
            for (const Cell& h : holeSample_) covered += win_.filmAt(h.x + c.dx, h.y + c.dy);
            if (10 * covered < 3 * holeSample_.size()) continue;
            const double cost = meets(rim_, c.dx, c.dy);
            if (std::isfinite(cost)) ranked.push_back({cost, c.dx, c.dy});
        }
        std::sort(ranked.begin(), ranked.end(), better);
        return ranked;
    }

private:
    struct Cell {
        int x, y;
        float r;
    };
    std::vector<Cell> cellsOf(const std::vector<std::size_t>& list) const {
        std::vector<Cell> out;
        out.reserve(list.size());
        for (std::size_t g : list)
            out.push_back({static_cast<int>(g % win_.W), static_cast<int>(g / win_.W), win_.residual[g]});
        return out;
    }
    // How the detail at an offset meets the rim's: the mean squared
    // difference over the rim cells whose partner is film.
    double meets(const std::vector<Cell>& rim, int dx, int dy) const {
        double sq = 0;
        std::size_t n = 0;
        for (const Cell& c : rim) {
            const int qx = c.x + dx, qy = c.y + dy;
            if (!win_.filmAt(qx, qy)) continue;
            const double e = c.r - win_.residual[win_.at(qx, qy)];
            sq += e * e;
            ++n;
        }
        return 5 * n < 3 * rim.size() ? std::numeric_limits<double>::infinity() : sq / static_cast<double>(n);
    }
    void tryOffset(int dx, int dy) {
        const int reach = win_.reach;
        if (std::abs(dx) > reach || std::abs(dy) > reach || (std::abs(dx) < 2 && std::abs(dy) < 2)) return;
        std::uint8_t& seen = tried_[static_cast<std::size_t>(dy + reach) * side_ + dx + reach];
        if (seen) return;
        seen = 1;
        const double cost = meets(coarse_, dx, dy);
        if (std::isfinite(cost)) scan_.push_back({cost, dx, dy});
    }

    const TextureWindow& win_;
    const std::vector<Cell> coarse_, rim_, holeSample_;
    const int side_;
    std::vector<std::uint8_t> tried_;
    std::vector<Candidate> scan_;
};

// Moves each hole cell's detail from the best patch whose cell is film.
// A fill with some texture of its own (the model's) keeps it unless the
// patch runs on from the rim (a weave in step); a patch of random texture
// would only trade the fill's detail for other detail.
int carryDetail(Bytes& into, Words* out16, int width, const TextureWindow& win, const std::vector<Candidate>& ranked) {
    const int W = win.W, H = win.H;
    const double filmSd = win.filmSd, holeSd = win.holeSd;
    const bool topUp = holeSd >= kSmoothShare * filmSd && !runsOn(ranked[0], filmSd);
    const double added = topUp ? std::sqrt(std::max(0.0, 1 - (holeSd / filmSd) * (holeSd / filmSd))) : 1.0;
    const std::vector<double>& smooth = win.smooth;
    int moved = 0;
    for (std::size_t g : win.hole) {
        const int x = static_cast<int>(g % W), y = static_cast<int>(g / W);
        for (const Candidate& c : ranked) {
            const int qx = x + c.dx, qy = y + c.dy;
            if (qx < 0 || qy < 0 || qx >= W || qy >= H) continue;
            const std::size_t q = static_cast<std::size_t>(qy) * W + qx;
            if (win.kind[q] != 1) continue;
            const std::size_t k = (static_cast<std::size_t>(win.y0 + y) * width + win.x0 + x) * 4;
            const std::size_t kq = (static_cast<std::size_t>(win.y0 + qy) * width + win.x0 + qx) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                const double detail = added * (into[kq + ch] - smooth[q * 3 + ch]);
                const double target = topUp ? into[k + ch] + detail : smooth[g * 3 + ch] + detail;
                const double d = target - into[k + ch];
                into[k + ch] = static_cast<std::uint8_t>(roundClamp(target, 0, 255));
                if (out16) (*out16)[k + ch] = static_cast<std::uint16_t>(roundClamp((*out16)[k + ch] + 257.0 * d, 0, 65535));
            }
            ++moved;
            break;
        }
    }
    return moved;
}

}  // namespace

int carryTexture(Bytes& into, Words* out16, int width, int height, const Mask& mask, const Mask& notFilm,
                 const std::vector<int>& mem, const Box& box, const TextureCarryOptions& options) {
    if (mem.empty()) return 0;
    std::optional<TextureWindow> win = openWindow(box, width, height);
    if (!win) return 0;
    measureSmoothTone(into, width, *win);
    if (!sortCells(into, width, mask, notFilm, mem, *win)) return 0;
    setAsideForeignFilm(*win);
    const std::vector<std::size_t> ring = rimSample(*win);
    if (ring.empty()) return 0;
    const std::vector<Candidate> ranked = PatchSearch(*win, ring).ranked();
    if (ranked.empty()) return 0;
    if (options.inStepOnly && !runsOn(ranked[0], win->filmSd)) return 0;
    return carryDetail(into, out16, width, *win, ranked);
}

}  // namespace derodedo::Inpainter::detail
