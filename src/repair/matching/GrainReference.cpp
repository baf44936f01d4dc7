#include "repair/matching/GrainReference.h"

#include "platform/Dispatch.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace derodedo::Inpainter {
namespace {

// A tile's smooth tone reaches about ten pixels (six passes of the seven
// taps, a σ of 3.6 px), and its edges repeat their pixels: only the tile's
// inner part is read.
constexpr int kTile = 64;
constexpr int kInner = 10;
// Up to this many tiles across and down: about 300 tiles in all, enough to
// find plain film in most bands, and a few tens of milliseconds on a large
// scan.
constexpr int kMostAcross = 18;
// Fewer tiles than this in a band and its plainest could be any tile.
constexpr std::size_t kFewestTiles = 6;
// A tile of detail reads high, one of plain film reads the grain; a photograph
// may hold little plain film in a band, so the plainest twentieth of its
// tiles is taken.
constexpr double kPlainShare = 0.05;
// A band without plain film of its own is taken to hold at most twice the
// grain of the scan's plainest film (grain changes with density). Read too
// low, a band only leaves more of its film out: its fills are matched to
// the calmer part of the film, or left as they are.
constexpr double kBandSpread = 2.0;
// Below half a level the 8-bit steps, not grain, set the residuals.
constexpr double kLeastSigma = 0.5;

struct TileGrain {
    int band = -1;
    double sigma = 0;
};

std::vector<int> origins(int extent) {
    const int n = std::clamp(extent / kTile, 1, kMostAcross);
    std::vector<int> at;
    if (extent < kTile) return at;
    for (int i = 0; i < n; ++i) at.push_back(n == 1 ? 0 : static_cast<int>(static_cast<long long>(i) * (extent - kTile) / (n - 1)));
    return at;
}

bool clipped(const Bytes& into, int p) {
    const std::size_t k = static_cast<std::size_t>(p) * 4;
    for (int c = 0; c < 3; ++c)
        if (into[k + c] == 0 || into[k + c] == 255) return true;
    return false;
}

// One tile's grain: the lower quartile of its film's residual sizes, as
// grain of sigma s puts it at 0.3186 s, where picture detail seldom
// reaches. Tiles mostly marked, no film or clipped are not read.
TileGrain tileGrain(const Bytes& into, int width, const Mask& mask, const Mask& notFilm, int x0, int y0,
                    std::vector<float>& sizes) {
    const std::vector<double> tone = detail::grainSmoothTone(into, width, x0, y0, kTile, kTile);
    sizes.clear();
    double toneSum = 0;
    int cut = 0;
    for (int y = kInner; y < kTile - kInner; ++y)
        for (int x = kInner; x < kTile - kInner; ++x) {
            const int p = (y0 + y) * width + x0 + x;
            if (mask[static_cast<std::size_t>(p)] || notFilm[static_cast<std::size_t>(p)]) continue;
            if (clipped(into, p)) {
                ++cut;
                continue;
            }
            const double t = tone[static_cast<std::size_t>(y) * kTile + x];
            sizes.push_back(static_cast<float>(std::fabs(detail::level3(into, p) - t)));
            toneSum += t;
        }
    constexpr std::size_t inner = (kTile - 2 * kInner) * (kTile - 2 * kInner);
    if (sizes.size() < inner / 2 || static_cast<std::size_t>(cut) * 20 > inner) return {};
    const double meanTone = toneSum / static_cast<double>(sizes.size());
    const auto q = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 4);
    std::nth_element(sizes.begin(), q, sizes.end());
    return {grainBandOf(meanTone), *q / 0.3186};
}

double plainTiles(std::vector<double> sigmas) {
    const auto q = sigmas.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(sigmas.size()) * kPlainShare);
    std::nth_element(sigmas.begin(), q, sigmas.end());
    return *q;
}

}  // namespace

int grainBandOf(double tone) {
    for (int b = 0; b < 3; ++b)
        if (tone < grainBandEdges[b + 1]) return b;
    return 3;
}

GrainReference measureGrainReference(const Bytes& into, int width, int height, const Mask& mask,
                                     const Mask& notFilm) {
    GrainReference ref;
    const std::size_t n = detail::pixelCount(width, height);
    if (n == 0 || into.size() < n * 4 || mask.size() != n || notFilm.size() != n) return ref;
    const std::vector<int> xs = origins(width), ys = origins(height);
    const std::size_t tiles = xs.size() * ys.size();
    if (tiles < kFewestTiles) return ref;
    std::vector<TileGrain> grain(tiles);
    dispatch::concurrentPerform(ys.size(), [&](std::size_t j) {
        std::vector<float> sizes;
        for (std::size_t i = 0; i < xs.size(); ++i)
            grain[j * xs.size() + i] = tileGrain(into, width, mask, notFilm, xs[i], ys[j], sizes);
    });
    std::vector<double> all;
    for (const TileGrain& t : grain)
        if (t.band >= 0) all.push_back(t.sigma);
    if (all.size() < kFewestTiles) return ref;
    const double plainest = plainTiles(all);
    for (int b = 0; b < 4; ++b) {
        std::vector<double> band;
        for (const TileGrain& t : grain)
            if (t.band == b) band.push_back(t.sigma);
        double sigma = kBandSpread * plainest;
        if (band.size() >= kFewestTiles) sigma = std::min(sigma, plainTiles(std::move(band)));
        ref.sigma[static_cast<std::size_t>(b)] = std::max(sigma, kLeastSigma);
    }
    return ref;
}

}  // namespace derodedo::Inpainter
