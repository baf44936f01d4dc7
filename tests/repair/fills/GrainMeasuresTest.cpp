#include "repair/fills/GrainMeasures.h"
#include "repair/fills/GrainStrength.h"
#include "repair/fills/GrainTable.h"

#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

// Grey film 128 + amplitude × a grain field (R, G, B alike), with a square
// hole in the middle.
struct GrainFilm {
    int w, h;
    Bytes rgba;
    Mask hole;
    std::vector<int> indices;
    GrainFilm(const std::vector<float>& field, int w_, int h_, float amplitude, int side) : w(w_), h(h_) {
        rgba.assign(static_cast<std::size_t>(w) * h * 4, 255);
        hole.assign(static_cast<std::size_t>(w) * h, 0);
        for (std::size_t i = 0; i < hole.size(); ++i) {
            const auto v = static_cast<std::uint8_t>(std::clamp(std::round(128 + amplitude * field[i]), 0.0f, 255.0f));
            rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
        }
        for (int y = h / 2 - side / 2; y < h / 2 + side / 2; ++y)
            for (int x = w / 2 - side / 2; x < w / 2 + side / 2; ++x) {
                hole[static_cast<std::size_t>(y) * w + x] = 1;
                indices.push_back(y * w + x);
            }
    }
};

double stdDev(const std::vector<float>& v) {
    double s = 0, q = 0;
    for (float x : v) {
        s += x;
        q += static_cast<double>(x) * x;
    }
    const double m = s / v.size();
    return std::sqrt(q / v.size() - m * m);
}

TEST(CorrelatedNoise, SeededUnitVarianceAndItsEdgeCases) {
    SeededRNG a(7), b(7);
    const std::vector<float> f = correlatedNoise(128, 96, 0.9f, a);
    EXPECT_EQ(f, correlatedNoise(128, 96, 0.9f, b));
    EXPECT_NE(f, correlatedNoise(128, 96, 0.9f, b));  // the generator moved on
    EXPECT_NEAR(stdDev(f), 1.0, 0.1);
    // Sigma 0.05: the kernel is (0, 1, 0) and the field is the white draws.
    SeededRNG c(3), d(3);
    const std::vector<float> white = correlatedNoise(40, 30, 0.05f, c);
    for (float v : white) EXPECT_EQ(v, gaussianDraw(d));
    // Nothing to draw: empty, the generator untouched.
    SeededRNG e(5);
    EXPECT_TRUE(correlatedNoise(0, 10, 0.5f, e).empty());
    EXPECT_EQ(e.state, 5u);
    // A one-pixel-wide field is still filtered down its column.
    SeededRNG g(9);
    const std::vector<float> column = correlatedNoise(1, 500, 1.2f, g);
    double lag = 0;
    for (std::size_t i = 0; i + 1 < column.size(); ++i) lag += column[i] * column[i + 1];
    EXPECT_GT(lag / column.size(), 0.3);
}

TEST(GrainCorrelation, MeasuredRhoAndSigmaComeBackToWhatWasSynthesized) {
    const auto& table = grainRhoTable();
    for (float sigma : {0.6f, 1.0f}) {
        SeededRNG rng(0xBEEF);
        const std::vector<float> field = correlatedNoise(256, 256, sigma, rng);
        // The field's own lag-1 correlation matches the table's entry.
        const std::vector<std::uint8_t> all(field.size(), 1);
        const float rho = lag1Rho(field, 256, 256, all, 1, false);
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [&](const RhoSigma& e) { return std::fabs(e.sigma - sigma) < 1e-4f; });
        ASSERT_NE(entry, table.end());
        EXPECT_NEAR(rho, entry->rho, 0.03) << sigma;
        // Drawn as film grain of 6 levels round a hole, the ring gives the
        // sigma back, and the grain strength its amplitude.
        GrainFilm film(field, 256, 256, 6.0f, 60);
        const auto ring = ringGrainSigma(film.rgba, 256, 256, film.hole, film.indices);
        ASSERT_TRUE(ring);
        ASSERT_TRUE(ring->sigma) << sigma;
        EXPECT_NEAR(*ring->sigma, sigma, 0.15) << sigma;
    }
    SeededRNG rng(11);
    std::vector<float> white(256 * 256);
    for (float& v : white) v = gaussianDraw(rng);
    GrainFilm film(white, 256, 256, 6.0f, 60);
    const Slot slot = Slot::of(film.indices);
    const auto fine = grainSigmaPerPixel(film.rgba, 256, 256, film.hole, film.indices, slot, true);
    EXPECT_NEAR(fine[0], 6.0, 0.6);
    const auto ring = ringGrainSigma(film.rgba, 256, 256, film.hole, film.indices);
    ASSERT_TRUE(ring);
    EXPECT_FALSE(ring->sigma);  // white grain
    EXPECT_NEAR(grainCorrelation(film.rgba, 256, 256, film.hole, film.indices), 1.0, 0.1);
}

TEST(GrainCorrelation, RingOfALongDiagonalMarkGivesTheGrainBack) {
    // A scratch three pixels thick from corner to corner, whose ring runs
    // along both image edges at its ends, and a speck farther out in its box
    // with a ring of its own.
    struct Case {
        float sigma;  // 0: white grain
    };
    for (const Case& c : {Case{1.0f}, Case{0.0f}}) {
        SeededRNG rng(0xD1A6);
        std::vector<float> field(256 * 256);
        if (c.sigma > 0)
            field = correlatedNoise(256, 256, c.sigma, rng);
        else
            for (float& v : field) v = gaussianDraw(rng);
        GrainFilm film(field, 256, 256, 6.0f, 0);
        for (int y = 0; y < 256; ++y)
            for (int x = std::max(y - 1, 0); x <= std::min(y + 1, 255); ++x) {
                film.hole[static_cast<std::size_t>(y) * 256 + x] = 1;
                film.indices.push_back(y * 256 + x);
            }
        for (int y = 40; y < 45; ++y)
            for (int x = 200; x < 205; ++x) film.hole[static_cast<std::size_t>(y) * 256 + x] = 1;
        const auto ring = ringGrainSigma(film.rgba, 256, 256, film.hole, film.indices);
        ASSERT_TRUE(ring) << c.sigma;
        if (c.sigma > 0) {
            ASSERT_TRUE(ring->sigma);
            EXPECT_NEAR(*ring->sigma, c.sigma, 0.15);
        } else {
            EXPECT_FALSE(ring->sigma);
        }
    }
}

TEST(GrainCorrelation, NeutralAnswersWithoutFilm) {
    Film flat = testing::flatFilm(120, 120, 100, 0, 1);
    Mask hole = flat.emptyMask();
    std::vector<int> idx;
    for (int y = 50; y < 70; ++y)
        for (int x = 50; x < 70; ++x) {
            hole[static_cast<std::size_t>(flat.at(x, y))] = 1;
            idx.push_back(flat.at(x, y));
        }
    EXPECT_EQ(grainCorrelation(flat.rgba, 120, 120, hole, idx), 1.0);  // constant surround
    EXPECT_EQ(grainCorrelation(flat.rgba, 120, 120, hole, {}), 1.0);
    // A strip less than two pixels high after clipping.
    EXPECT_EQ(grainCorrelation(flat.rgba, 120, 3, Mask(360, 0), {60}), 1.0);
    // A ring too small to measure.
    Film small = testing::flatFilm(30, 30, 100, 4, 2);
    EXPECT_FALSE(ringGrainSigma(small.rgba, 30, 30, small.emptyMask(), {15 * 30 + 15}));
    const std::vector<std::uint8_t> few(100, 1);
    EXPECT_EQ(lag1Rho(std::vector<float>(100, 1.0f), 10, 10, few, 1, false), 0.0f);
}

TEST(GrainStrength, ChannelSharesAndChromaNoise) {
    // Red noise six times the others: the shares clamp to 2 and 0.5.
    Film film = testing::flatFilm(200, 100, 120, 0, 1);
    SeededRNG rng(4);
    for (std::size_t i = 0; i < film.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            const float amp = c == 0 ? 18.0f : 3.0f;
            film.rgba[i + c] = static_cast<std::uint8_t>(std::clamp(120.0f + amp * gaussianDraw(rng), 0.0f, 255.0f));
        }
    std::vector<int> idx;
    for (int y = 10; y < 90; ++y) idx.push_back(y * 200 + 100);
    const Mask none = film.emptyMask();
    const auto shares = channelNoiseShares(film.rgba, 200, 100, none, idx);
    EXPECT_FLOAT_EQ(shares[0], 2.0f);
    EXPECT_FLOAT_EQ(shares[1], 0.5f);
    EXPECT_GT(chromaNoiseSigma(film.rgba, 200, 100, none, idx), 3.0f);
    // Pixels at x < 7 take no sample: too few samples give the neutral answers.
    std::vector<int> edge;
    for (int y = 0; y < 100; ++y) edge.push_back(y * 200 + 6);
    EXPECT_EQ(channelNoiseShares(film.rgba, 200, 100, none, edge), (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(chromaNoiseSigma(film.rgba, 200, 100, none, edge), 0.0f);
}

// Tiles of two colours (red and blue, 5 px wide) beside the fill, under grain
// the same on all channels: the pairs across their borders are the picture,
// not noise. Read as noise they gave the fill coloured speckle.
TEST(GrainStrength, EdgesOfThePictureAreNotReadAsColourNoise) {
    Film film = testing::flatFilm(200, 100, 120, 0, 1);
    SeededRNG rng(5);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool red = (x / 5) % 2 == 0;
            const float g = 3.0f * gaussianDraw(rng);
            const float base[3] = {red ? 190.0f : 60.0f, 110.0f, red ? 60.0f : 190.0f};
            for (int c = 0; c < 3; ++c) film.ch(x, y, c) = static_cast<std::uint8_t>(std::clamp(base[c] + g, 0.0f, 255.0f));
        }
    std::vector<int> idx;
    for (int y = 5; y < 95; ++y)
        for (int x = 100; x < 104; ++x) idx.push_back(y * 200 + x);
    const Mask none = film.emptyMask();
    // No chroma noise at all: the draw is the same on every channel.
    EXPECT_LT(chromaNoiseSigma(film.rgba, 200, 100, none, idx), 0.5f);
    for (float s : channelNoiseShares(film.rgba, 200, 100, none, idx)) EXPECT_NEAR(s, 1.0f, 0.15f);
}

TEST(GrainStrength, ExistingGrainOfAFlatFillIsZero) {
    Film film = testing::flatFilm(60, 60, 90, 0, 1);
    std::vector<int> idx;
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x) idx.push_back(y * 60 + x);
    const Slot slot = Slot::of(idx);
    for (float s : existingGrainPerComponent(film.rgba, 60, 60, film.emptyMask(), idx, slot)) EXPECT_EQ(s, 0.0f);
    // A component with 16 film pixels in its region has no sigma; out-of-image
    // indices are refused.
    const auto sig = grainSigmaPerPixel(film.rgba, 60, 60, film.emptyMask(), {60 * 60 + 5}, Slot::of({3605}), false);
    EXPECT_EQ(sig, std::vector<float>{0.0f});
}

TEST(GrainTransplant, ResidualsAreZeroMeanAndRespectTheBorder) {
    Film film = testing::flatFilm(200, 200, 120, 5, 21);
    Mask hole = film.emptyMask();
    std::vector<int> idx;
    for (int y = 90; y < 110; ++y)
        for (int x = 90; x < 110; ++x) {
            hole[static_cast<std::size_t>(film.at(x, y))] = 1;
            idx.push_back(film.at(x, y));
        }
    const Slot slot = Slot::of(idx);
    const auto res = transplantResiduals(film.rgba, 200, 200, hole, idx, slot);
    ASSERT_EQ(res.size(), idx.size());
    double sum = 0, sq = 0;
    int n = 0;
    for (const auto& r : res)
        if (r) {
            sum += (*r)[0];
            sq += (*r)[0] * (*r)[0];
            ++n;
        }
    ASSERT_GT(n, 0);
    EXPECT_NEAR(sum / n, 0.0, 1e-3);
    EXPECT_GT(std::sqrt(sq / n), 2.0);  // real grain came with it
    EXPECT_TRUE(transplantResiduals(film.rgba, 200, 200, hole, {}, Slot()).empty());
}

}  // namespace
}  // namespace derodedo::Inpainter
