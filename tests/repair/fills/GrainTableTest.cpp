/*
 * Checks that a rebuilt grain table repeats the shared one exactly, and that seeded normal draws
 * repeat and have mean 0 and variance 1.
 */
#include "repair/fills/GrainTable.h"

#include "repair/fills/GrainMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace derodedo::Inpainter {
namespace {

TEST(GrainTable, ThirtyOneSigmasInOrderAndStable) {
    const auto& table = grainRhoTable();
    ASSERT_EQ(table.size(), 31u);
    for (int k = 0; k <= 30; ++k) EXPECT_EQ(table[static_cast<std::size_t>(k)].sigma, static_cast<float>(k) * 0.05f);
    const auto again = buildGrainRhoTable();
    for (std::size_t k = 0; k < table.size(); ++k) EXPECT_EQ(again[k].rho, table[k].rho);
}

TEST(GaussianDraw, UnitNormalFromTheSeededGenerator) {
    SeededRNG a(0xACF00000ULL), b(0xACF00000ULL);
    double sum = 0, sq = 0;
    for (int i = 0; i < 20000; ++i) {
        const float z = gaussianDraw(a);
        EXPECT_EQ(z, gaussianDraw(b));
        sum += z;
        sq += static_cast<double>(z) * z;
    }
    // Over 20000 unit normal draws the mean strays by about 0.007 and the mean square by about
    // 0.01, so these limits lie some four and five standard errors out.
    EXPECT_NEAR(sum / 20000, 0.0, 0.03);
    EXPECT_NEAR(sq / 20000, 1.0, 0.05);
    SeededRNG c(1);
    for (int i = 0; i < 1000; ++i) {
        const float u = uniformDraw(c, 0.0f, 1.0f);
        EXPECT_GE(u, 0.0f);
        EXPECT_LE(u, 1.0f);
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
