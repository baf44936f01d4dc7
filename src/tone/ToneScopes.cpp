// Histograms, vectorscope and auto-levels bounds. Samples are counted in
// pieces on the pool and the integer counts summed, so the result does not
// depend on the split.

#include "tone/Adjustments.h"
#include "tone/ToneStages.h"

#include <cmath>

namespace derodedo {

using namespace tone_detail;
using namespace Adjustments;

namespace {

// Samples are pixels 0, stride, 2·stride, … below `pixels`, read through `at`.
constexpr std::size_t kPieceSamples = 1 << 16;

std::size_t sampleCount(std::size_t pixels, std::size_t stride) { return pixels == 0 ? 0 : (pixels - 1) / stride + 1; }

// One sample into the histograms, and into the vectorscope's cells.
inline void countInHistograms(Histograms& h, const std::uint8_t* px) {
    ++h.r[px[0]];
    ++h.g[px[1]];
    ++h.b[px[2]];
    const float y = clampTo(luma709(px[0], px[1], px[2]), 255);
    ++h.luma[static_cast<std::size_t>(y)];
}

inline void countInCells(std::vector<std::uint32_t>& cells, float r, float g, float bl) {
    constexpr std::size_t N = scopeN;
    const int col = static_cast<int>(((r - (g + bl) * 0.5f) * 0.5f + 0.5f) * static_cast<float>(N));
    const int row = static_cast<int>((0.5f - (g - bl) * 0.8660254f * 0.5f) * static_cast<float>(N));
    if (col >= 0 && col < scopeN && row >= 0 && row < scopeN)
        ++cells[static_cast<std::size_t>(row) * N + static_cast<std::size_t>(col)];
}

inline void countInCells(std::vector<std::uint32_t>& cells, const std::uint8_t* px) {
    countInCells(cells, px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f);
}

// A 16-bit sample counts as the 8-bit level each value rounds to, as a draw
// into 8 bits would give it; what it adds over such a copy is that the tone
// was applied before the rounding, so a curve or a levels stretch on a deep
// scan reaches every level in its range instead of leaving a comb of gaps.
struct Levels8 {
    std::uint8_t v[4];
};

inline Levels8 levels8(const std::uint16_t* px) {
    auto level = [](std::uint16_t v) { return static_cast<std::uint8_t>((static_cast<unsigned>(v) + 128) / 257); };
    return {{level(px[0]), level(px[1]), level(px[2]), level(px[3])}};
}

inline void countInHistograms(Histograms& h, const std::uint16_t* px) { countInHistograms(h, levels8(px).v); }

inline void countInCells(std::vector<std::uint32_t>& cells, const std::uint16_t* px) {
    countInCells(cells, levels8(px).v);
}

// The pieces' integer counts summed, in piece order.
void addHistograms(Histograms& into, const Histograms& piece) {
    for (int k = 0; k < 256; ++k) {
        into.r[k] += piece.r[k];
        into.g[k] += piece.g[k];
        into.b[k] += piece.b[k];
        into.luma[k] += piece.luma[k];
    }
}

template <class Piece, class Cells>
std::vector<float> summedCells(const std::vector<Piece>& pieces, Cells cellsOf) {
    constexpr std::size_t N = scopeN;
    std::vector<float> out(N * N);
    for (std::size_t i = 0; i < N * N; ++i) {
        std::uint64_t sum = 0;
        for (const auto& piece : pieces) sum += cellsOf(piece)[i];
        out[i] = static_cast<float>(sum);
    }
    return out;
}

template <class At>
Histograms countHistograms(std::size_t pixels, std::size_t stride, const At& at) {
    stride = std::max<std::size_t>(stride, 1);
    const std::size_t samples = sampleCount(pixels, stride);
    const std::size_t pieces = std::max<std::size_t>(1, (samples + kPieceSamples - 1) / kPieceSamples);
    std::vector<Histograms> part(pieces);
    forEach(pieces, [&](std::size_t p) {
        Histograms& h = part[p];
        const std::size_t a = samples * p / pieces, b = samples * (p + 1) / pieces;
        for (std::size_t s = a; s < b; ++s) countInHistograms(h, at(s * stride));
    });
    Histograms out = std::move(part[0]);
    for (std::size_t p = 1; p < pieces; ++p) addHistograms(out, part[p]);
    return out;
}

template <class At>
std::vector<float> countScope(std::size_t pixels, std::size_t stride, const At& at) {
    constexpr std::size_t N = scopeN;
    stride = std::max<std::size_t>(stride, 1);
    const std::size_t samples = sampleCount(pixels, stride);
    const std::size_t pieces = std::max<std::size_t>(1, (samples + kPieceSamples - 1) / kPieceSamples);
    std::vector<std::vector<std::uint32_t>> part(pieces);
    forEach(pieces, [&](std::size_t p) {
        auto& cells = part[p];
        cells.assign(N * N, 0);
        const std::size_t a = samples * p / pieces, b = samples * (p + 1) / pieces;
        for (std::size_t s = a; s < b; ++s) countInCells(cells, at(s * stride));
    });
    return summedCells(part, [](const std::vector<std::uint32_t>& cells) -> const auto& { return cells; });
}

const std::uint8_t* pixelAt(const Rgba8Rows& rows, std::size_t row, std::size_t col) {
    return rows.base + row * rows.bytesPerRow + col * 4;
}

const std::uint16_t* pixelAt(const Rgba16Rows& rows, std::size_t row, std::size_t col) {
    return rows.base + row * rows.valuesPerRow + col * 4;
}

// Both read-outs in one pass over the samples: each piece counts its own
// histograms and cells, and the integer counts are summed after.
// Samples walk the rows by column and row, so a sample costs no division
// but at a row's end.
template <class Rows>
Scopes countBoth(const Rows& rows, std::size_t stride) {
    const std::size_t pixels = rows.width * rows.height;
    constexpr std::size_t N = scopeN;
    stride = std::max<std::size_t>(stride, 1);
    const std::size_t samples = sampleCount(pixels, stride);
    const std::size_t pieces = std::max<std::size_t>(1, (samples + kPieceSamples - 1) / kPieceSamples);
    struct Part {
        Histograms hist;
        std::vector<std::uint32_t> cells;
    };
    std::vector<Part> part(pieces);
    forEach(pieces, [&](std::size_t p) {
        Histograms& h = part[p].hist;
        auto& cells = part[p].cells;
        cells.assign(N * N, 0);
        const std::size_t a = samples * p / pieces, b = samples * (p + 1) / pieces;
        std::size_t row = (a * stride) / rows.width, col = (a * stride) % rows.width;
        for (std::size_t s = a; s < b; ++s) {
            const auto* px = pixelAt(rows, row, col);
            col += stride;
            if (col >= rows.width) {
                row += col / rows.width;
                col %= rows.width;
            }
            countInHistograms(h, px);
            countInCells(cells, px);
        }
    });
    Scopes out{std::move(part[0].hist), summedCells(part, [](const Part& piece) -> const auto& { return piece.cells; })};
    for (std::size_t p = 1; p < pieces; ++p) addHistograms(out.hist, part[p].hist);
    return out;
}

auto packedAt(std::span<const std::uint8_t> rgba) {
    return [base = rgba.data()](std::size_t i) { return base + 4 * i; };
}

auto rowsAt(const Rgba8Rows& rows) {
    return [&rows](std::size_t i) { return rows.pixel(i); };
}

int lowEnd(const std::vector<std::int64_t>& h, std::int64_t c) {
    std::int64_t run = 0;
    for (int k = 0; k < 256; ++k) {
        run += h[static_cast<std::size_t>(k)];
        if (run > c) return k;
    }
    return 0;
}

int highEnd(const std::vector<std::int64_t>& h, std::int64_t c) {
    std::int64_t run = 0;
    for (int k = 255; k >= 0; --k) {
        run += h[static_cast<std::size_t>(k)];
        if (run > c) return k;
    }
    return 255;
}

}  // namespace

Histograms Adjustments::histogram(std::span<const std::uint8_t> rgba, std::size_t stride) {
    return countHistograms(rgba.size() / 4, stride, packedAt(rgba));
}

std::vector<float> Adjustments::vectorscope(std::span<const std::uint8_t> rgba, std::size_t stride) {
    return countScope(rgba.size() / 4, stride, packedAt(rgba));
}

std::size_t Adjustments::scopeStride(std::size_t pixels) { return pixels < 400000 ? 1 : pixels / 400000; }

// Only the sampled pixels of a picture are read: one that must be drawn
// into 8-bit rows first has those pixels alone drawn.
std::optional<Histograms> Adjustments::histogram(const gfx::Image& image) {
    std::size_t stride = scopeStride(image.width() * image.height());
    const auto rows = sampledRgba8Rows(image, stride);
    if (!rows) return std::nullopt;
    return countHistograms(rows->width * rows->height, stride, rowsAt(*rows));
}

std::optional<Scopes> Adjustments::scopes(const gfx::Image& image) {
    std::size_t stride = scopeStride(image.width() * image.height());
    if (const auto deep = rgba16Rows(image)) return countBoth(*deep, stride);
    const auto rows = sampledRgba8Rows(image, stride);
    if (!rows) return std::nullopt;
    return countBoth(*rows, stride);
}

std::array<float, 2> Adjustments::scopeXY(float r, float g, float b) {
    return {r - (g + b) / 2, (g - b) * 0.8660254f};
}

std::optional<LevelBounds> Adjustments::autoLevelsBounds(const Histograms& hist, double clipPercent) {
    std::int64_t total = 0;
    for (auto v : hist.luma) total += v;
    if (total <= 0 || hist.r.size() != 256 || hist.g.size() != 256 || hist.b.size() != 256) return std::nullopt;
    // A clip amount outside the control's range, or not a number, clips nothing or everything.
    const double clip = std::isfinite(clipPercent) ? std::clamp(clipPercent, 0.0, 100.0) : 0.0;
    const auto c = static_cast<std::int64_t>(std::llround(static_cast<double>(total) * clip / 100));
    const int black = std::min({lowEnd(hist.r, c), lowEnd(hist.g, c), lowEnd(hist.b, c)});
    const int white = std::max({highEnd(hist.r, c), highEnd(hist.g, c), highEnd(hist.b, c)});
    if (black + 8 >= white) return std::nullopt;
    return LevelBounds{static_cast<float>(std::min(black, 120)), static_cast<float>(std::max(white, 135))};
}

std::optional<LevelBounds> Adjustments::autoLevelsBounds(const gfx::Image& image, double clipPercent) {
    const auto hist = histogram(image);
    if (!hist) return std::nullopt;
    return autoLevelsBounds(*hist, clipPercent);
}

}  // namespace derodedo
