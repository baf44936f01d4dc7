#pragma once
// Estimates of the film around a defect and the tests that decide how one
// defect component is treated, all measured on the luma of unmasked pixels.

#include "repair/core/Inpainter.h"
#include "repair/core/LeftAsFound.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <vector>

namespace derodedo::Inpainter {

struct FilmLevel {
    double level = 0;
    double spread = 0;  // the greatest finite double when there is no usable film
};

// Robust level and spread of the unmasked luma around a box grown by margin.
FilmLevel filmLevel(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box, int margin = 10);

// A grid of local film mean and spread over a box grown by a margin.
struct FilmField {
    std::vector<double, LeftAsFound<double>> mu;
    std::vector<double, LeftAsFound<double>> sp;  // -1: no estimate
    int x0 = 0;
    int y0 = 0;
    int bw = 1;
    int bh = 1;
    int width = 0;

    // (mean, spread) of pixel index i's cell, or none.
    std::optional<std::pair<double, double>> at(int i) const {
        const int x = i % width - x0, y = i / width - y0;
        if (x < 0 || y < 0 || x >= bw || y >= bh) return std::nullopt;
        const std::size_t k = static_cast<std::size_t>(y) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(x);
        if (sp[k] < 0) return std::nullopt;
        return std::make_pair(mu[k], sp[k]);
    }
};

FilmField localFilmField(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box, int margin);

// The component lies across a boundary between two distinct tones. With
// quiet false a positive answer writes one log line.
bool straddlesEdge(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box, bool quiet = false);
// The same answer with the line it would write (empty when it does not
// straddle), for callers that ask for many components at once and log in
// their own order.
std::optional<std::string> straddleLine(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box);
// The same question with looser thresholds and no size floor (2x prepass).
bool straddlesEdgeNoFloor(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box);
// The largest 4-neighbour distance from a pixel of component k to a pixel
// outside it (everything outside its own box counts as outside).
int coreRadius(int k, const std::vector<Box>& boxes, const std::vector<int>& indices,
               const std::vector<int>& componentOf, int width);
// The surround holds nothing but grain.
bool surroundIsFlat(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box);
// The film's residuals about its smooth tone over some window: their
// squares, and their products with the next film residual across and down.
struct ResidualRun {
    double sq = 0, across = 0, down = 0;
    long long n = 0, nAcross = 0, nDown = 0;
    // Adds a W × H window's residuals (residual(g), g = y · W + x) where
    // film(g) holds.
    template <typename Residual, typename Film>
    void add(int W, int H, const Residual& residual, const Film& film) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t g = static_cast<std::size_t>(y) * W + x;
                if (!film(g)) continue;
                const double r = residual(g);
                sq += r * r;
                ++n;
                if (x + 1 < W && film(g + 1)) {
                    across += r * residual(g + 1);
                    ++nAcross;
                }
                if (y + 1 < H && film(g + static_cast<std::size_t>(W))) {
                    down += r * residual(g + static_cast<std::size_t>(W));
                    ++nDown;
                }
            }
    }
    // Whether they run on from one pixel to the next as picture texture's do
    // (correlation with the next pixel across or down above 0.6; film grain
    // stays near 0.4). Too little film to tell is no texture.
    bool isTexture() const;
};

// The film around the component (24 px beyond its box) is picture texture
// (cloth, wood, grass, sand) rather than grain: its detail above the smooth
// tone runs on from one pixel to the next (correlation with the next pixel
// across or down above 0.6, where film grain stays near 0.4), film near
// edges and lines of the picture left out. `notFilm` marks more pixels that
// are not film, beside the mask. A large box is measured in a few windows
// around `pixels` (the component's), spread along it.
bool ringIsTexture(const Bytes& rgba, int width, int height, const Mask& mask, const Mask& notFilm, const Box& box,
                   std::span<const int> pixels);
// What the film round a component holds beyond its grain, on its smooth
// tone (the luma blurred over 2 px, film only) within 16 px of its box:
// `strength`, the 90th percentile of that tone's slope over the grain's
// robust spread (plain or soft film reads low, lines, edges and texture
// high); `peak`, its 98th percentile over the same (a few lines or edges in
// plain film read high there alone); `coherence`, how much of that slope runs one way in each 9 × 9
// block, weighted by the block's slope (lines, edges and wood grain near 1,
// sand's speckle and a weave's crossings lower). A large box is read in
// steps. Zeros when there is too little film to tell.
struct SurroundStructure {
    double strength = 0, coherence = 0, peak = 0;
};
SurroundStructure surroundStructure(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box);
// The surround spans a wide tonal range but changes gently.
bool ringIsSoftRamp(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box);

}  // namespace derodedo::Inpainter
