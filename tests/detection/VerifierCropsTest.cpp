// Candidates, the half-resolution frame and the crops of the second look.

#include "VerifierTestSupport.h"

#include <cmath>
#include <numeric>

namespace derodedo {
namespace {

using testing::Frame;
using V = Verifier::Candidate;

std::vector<float> mapWithRect(int w, int h, int x0, int y0, int x1, int y1, float value) {
    std::vector<float> m(static_cast<std::size_t>(w) * h, 0.0f);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) m[static_cast<std::size_t>(y) * w + x] = value;
    return m;
}

TEST(VerifierCandidates, AreaAndThresholdLimits) {
    struct Case {
        const char* what;
        int x1, y1;  // rectangle (0, 0)..(x1, y1) in a 40 × 40 map
        float value;
        std::size_t expected;
    };
    const Case cases[] = {
        {"299 px is too small", 22, 12, 0.9f, 0},  // 23 × 13 = 299
        {"300 px is a candidate", 19, 14, 0.9f, 1},  // 20 × 15 = 300
        {"exactly 0.5 never belongs", 29, 29, 0.5f, 0},
        {"just above 0.5", 29, 29, 0.5001f, 1},
    };
    for (const Case& c : cases) {
        auto m = mapWithRect(40, 40, 0, 0, c.x1, c.y1, c.value);
        EXPECT_EQ(Verifier::largeComponents(m, 40, 40).size(), c.expected) << c.what;
    }
    EXPECT_TRUE(Verifier::largeComponents({}, 0, 10).empty());
    EXPECT_TRUE(Verifier::largeComponents({}, 10, 0).empty());
}

TEST(VerifierCandidates, DiagonalTouchJoinsAndOrderIsRaster) {
    // Two 13 × 13 squares (169 px each) touching only at a corner make one
    // 338 px component; a later square on its own comes second.
    std::vector<float> m(100 * 100, 0.0f);
    auto fill = [&](int x0, int y0, int size) {
        for (int y = y0; y < y0 + size; ++y)
            for (int x = x0; x < x0 + size; ++x) m[y * 100 + x] = 0.9f;
    };
    fill(60, 5, 18);   // 324 px, first pixel at row 5
    fill(10, 10, 13);  // rows 10..22
    fill(23, 23, 13);  // diagonal neighbour of (22, 22)
    auto c = Verifier::largeComponents(m, 100, 100);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].pixels.size(), 324u);
    EXPECT_EQ(c[0].pixels.front(), 5 * 100 + 60);  // the flood starts at the first raster pixel
    EXPECT_EQ(c[1].pixels.size(), 338u);
    EXPECT_EQ((std::vector<int>{c[1].x0, c[1].y0, c[1].x1, c[1].y1}), (std::vector<int>{10, 10, 35, 35}));
    // Every pixel once.
    auto sorted = c[1].pixels;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(VerifierCandidates, CentroidRoundsHalvesToEven) {
    // Columns 0..21 (mean 10.5) and 1..22 (mean 11.5), 14 rows each.
    auto a = Verifier::largeComponents(mapWithRect(40, 20, 0, 0, 21, 13, 0.9f), 40, 20);
    auto b = Verifier::largeComponents(mapWithRect(40, 20, 1, 0, 22, 13, 0.9f), 40, 20);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].cx, 10);
    EXPECT_EQ(b[0].cx, 12);
    EXPECT_EQ(a[0].cy, 6);  // 6.5 → 6
}

TEST(VerifierCandidates, CancellationStopsAtComponentStart) {
    // Components start at index 0 (a multiple of 65,536): asked there; a no
    // returns nothing found.
    auto m = mapWithRect(300, 300, 0, 0, 29, 29, 0.9f);
    int asked = 0;
    auto none = Verifier::largeComponents(m, 300, 300, [&] { ++asked; return false; });
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(asked, 1);
    // A component starting elsewhere is never asked about.
    auto later = mapWithRect(300, 300, 5, 5, 34, 34, 0.9f);
    asked = 0;
    EXPECT_EQ(Verifier::largeComponents(later, 300, 300, [&] { ++asked; return false; }).size(), 1u);
    EXPECT_EQ(asked, 0);
}

TEST(VerifierHalfFrame, SizesAndTables) {
    struct Case {
        int w, h, hw, hh;
        bool fast;
    };
    for (const Case& c : {Case{7, 7, 4, 4, false}, Case{6, 8, 3, 4, true}, Case{5, 9, 2, 4, false},
                          Case{11, 1, 6, 1, false}, Case{6000, 4000, 3000, 2000, true}}) {
        Verifier::HalfFrame h(c.w, c.h);
        EXPECT_EQ(h.hw, c.hw) << c.w;
        EXPECT_EQ(h.hh, c.hh) << c.h;
        EXPECT_EQ(h.fast, c.fast) << c.w << "x" << c.h;
        EXPECT_EQ(h.xTab.size(), c.fast ? 0u : static_cast<std::size_t>(c.hw));
        EXPECT_EQ(h.yTab.size(), c.fast ? 0u : static_cast<std::size_t>(c.hh));
    }
}

TEST(VerifierHalfFrame, AreaTables) {
    using E = std::vector<std::pair<int, float>>;
    auto t42 = Verifier::areaTable(4, 2);
    ASSERT_EQ(t42.size(), 2u);
    EXPECT_EQ(t42[0], (E{{0, 0.5f}, {1, 0.5f}}));
    EXPECT_EQ(t42[1], (E{{2, 0.5f}, {3, 0.5f}}));
    auto t52 = Verifier::areaTable(5, 2);
    ASSERT_EQ(t52.size(), 2u);
    ASSERT_EQ(t52[0].size(), 3u);
    ASSERT_EQ(t52[1].size(), 3u);
    const E want0{{0, 0.4f}, {1, 0.4f}, {2, 0.2f}}, want1{{2, 0.2f}, {3, 0.4f}, {4, 0.4f}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(t52[0][k].first, want0[k].first);
        EXPECT_FLOAT_EQ(t52[0][k].second, want0[k].second);
        EXPECT_EQ(t52[1][k].first, want1[k].first);
        EXPECT_FLOAT_EQ(t52[1][k].second, want1[k].second);
    }
    EXPECT_TRUE(Verifier::areaTable(9, 0).empty());
    // Weights add up to 1 and every index lies in the source.
    for (auto [src, dst] : {std::pair{7, 4}, {4001, 2000}, {3, 3}, {1, 1}, {513, 257}}) {
        auto t = Verifier::areaTable(src, dst);
        ASSERT_EQ(t.size(), static_cast<std::size_t>(dst));
        for (const auto& entry : t) {
            float sum = 0;
            for (auto [i, w] : entry) {
                EXPECT_GE(i, 0);
                EXPECT_LT(i, src);
                sum += w;
            }
            // Slivers under 0.001 of a sample are left out by design.
            EXPECT_NEAR(sum, 1.0f, 1e-3f) << src << "->" << dst;
        }
    }
    EXPECT_TRUE(Verifier::isAreaFast2(8, 4));
    EXPECT_FALSE(Verifier::isAreaFast2(7, 4));
}

std::vector<float> cropOf(const V& c, const Frame& f) {
    std::vector<float> out(Verifier::cropFloats, -1.0f);
    Verifier::writeCrop(c, f.rgba, Verifier::HalfFrame(f.width, f.height), out.data());
    return out;
}

float planeAt(const std::vector<float>& crop, int plane, int row, int col) {
    return crop[static_cast<std::size_t>(plane) * 65536 + static_cast<std::size_t>(row) * 256 + col];
}

TEST(VerifierCrops, EvenFrameAveragesBlocksAndMarksTheMask) {
    Frame f(600, 400);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            std::uint8_t* p = &f.rgba[4 * f.at(x, y)];
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    // Candidate: pixels of rows 200..201, columns 300..302 and one lone pixel
    // (304, 200); centroid (300, 200) → half centre (150, 100).
    V c;
    for (int y = 200; y <= 201; ++y)
        for (int x = 300; x <= 302; ++x) c.pixels.push_back(y * 600 + x);
    c.pixels.push_back(200 * 600 + 304);
    c.cx = 300;
    c.cy = 200;
    auto crop = cropOf(c, f);
    // Crop (row r, col k) shows half pixel (150 − 128 + k, 100 − 128 + r).
    auto expectColour = [&](int X, int Y) {
        const int row = Y - (100 - 128), col = X - (150 - 128);
        for (int ch = 0; ch < 3; ++ch) {
            int sum = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) sum += f.rgba[4 * f.at(2 * X + dx, 2 * Y + dy) + ch];
            EXPECT_EQ(planeAt(crop, ch, row, col), static_cast<float>((sum + 2) / 4)) << X << "," << Y << " ch " << ch;
        }
    };
    for (auto [X, Y] : {std::pair{150, 100}, {22, 0}, {277, 199}, {123, 45}}) expectColour(X, Y);
    // Above the frame (half rows −28..−1): all planes 0.
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(planeAt(crop, ch, 27, 128), 0.0f);
    // Mask: half (150, 100) holds 4 candidate pixels, (151, 100) holds 2 of
    // its 4, (152, 100) the lone pixel only.
    EXPECT_EQ(planeAt(crop, 3, 128, 128), 255.0f);
    EXPECT_EQ(planeAt(crop, 3, 128, 129), 128.0f);
    EXPECT_EQ(planeAt(crop, 3, 128, 130), 64.0f);
    float maskSum = 0;
    for (int i = 0; i < 65536; ++i) maskSum += crop[3 * 65536 + i];
    EXPECT_EQ(maskSum, 255.0f + 128.0f + 64.0f);
}

TEST(VerifierCrops, CornerCandidateIsZeroBeyondTheFrame) {
    Frame f(64, 64);  // grey 128 everywhere
    V c;
    for (int i = 0; i < 10; ++i) c.pixels.push_back(i);
    c.cx = 0;
    c.cy = 0;
    auto crop = cropOf(c, f);
    // Half pixel (0, 0) sits at crop (128, 128); the frame covers crop rows
    // and columns 128..159.
    for (int row : {0, 127, 128, 159, 160, 255})
        for (int col : {0, 127, 128, 159, 160, 255}) {
            const bool inside = row >= 128 && row < 160 && col >= 128 && col < 160;
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(planeAt(crop, ch, row, col), inside ? 128.0f : 0.0f);
            if (!inside) {
                EXPECT_EQ(planeAt(crop, 3, row, col), 0.0f);
            }
        }
    EXPECT_EQ(planeAt(crop, 3, 128, 128), 128.0f);  // pixels 0 and 1 of the first 2 × 2 block
}

TEST(VerifierCrops, OddFrameUsesAreaTablesForColourAndEdgeMask) {
    // A 303 × 203 frame of one colour, the candidate covering all of it: the
    // area averages keep the colour, and the mask of the window that meets the
    // odd right and bottom edges is full wherever the frame lies.
    Frame f(303, 203);
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        f.rgba[i] = 200;
        f.rgba[i + 1] = 37;
        f.rgba[i + 2] = 5;
    }
    V c;
    for (int p = 0; p < 303 * 203; ++p) c.pixels.push_back(p);
    c.cx = 151;
    c.cy = 101;
    auto crop = cropOf(c, f);
    Verifier::HalfFrame half(303, 203);
    ASSERT_FALSE(half.fast);
    // Half size 152 × 102 (151.5 → 152, 101.5 → 102): twice that passes the
    // frame's edge. Centre (76, 50).
    ASSERT_EQ(half.hw, 152);
    ASSERT_EQ(half.hh, 102);
    const int ox = 76 - 128, oy = 50 - 128;
    for (int Y : {0, 50, 101})
        for (int X : {0, 76, 151}) {
            EXPECT_EQ(planeAt(crop, 0, Y - oy, X - ox), 200.0f);
            EXPECT_EQ(planeAt(crop, 1, Y - oy, X - ox), 37.0f);
            EXPECT_EQ(planeAt(crop, 2, Y - oy, X - ox), 5.0f);
            EXPECT_EQ(planeAt(crop, 3, Y - oy, X - ox), 255.0f);
        }
    EXPECT_EQ(planeAt(crop, 0, 50 - oy, 152 - ox), 0.0f);  // beyond the half frame
    EXPECT_EQ(planeAt(crop, 3, 102 - oy, 20 - ox), 0.0f);

    // Only column 301 marked: the edge window's own tables share it between
    // half columns 150 (weight 0.0033) and 151 (0.498), where 2 × 2 blocks
    // would give 128 and 0.
    V column;
    for (int y = 0; y < 203; ++y) column.pixels.push_back(y * 303 + 301);
    column.cx = 151;
    column.cy = 101;
    auto edge = cropOf(column, f);
    EXPECT_EQ(planeAt(edge, 3, 50 - oy, 150 - ox), 1.0f);
    EXPECT_EQ(planeAt(edge, 3, 50 - oy, 151 - ox), 127.0f);
    EXPECT_EQ(planeAt(edge, 3, 50 - oy, 149 - ox), 0.0f);
}

TEST(VerifierCrops, RingOutsideItsWindowHasAnEmptyMask) {
    Frame f(1000, 1000);
    V c;
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x) {
            const double r = std::hypot(x - 500, y - 500);
            if (r >= 400 && r < 402) c.pixels.push_back(y * 1000 + x);
        }
    c.cx = 500;
    c.cy = 500;
    auto crop = cropOf(c, f);
    EXPECT_EQ(planeAt(crop, 0, 0, 0), 128.0f);
    EXPECT_EQ(planeAt(crop, 2, 255, 255), 128.0f);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(crop[3 * 65536 + i], 0.0f);
}

}  // namespace
}  // namespace derodedo
