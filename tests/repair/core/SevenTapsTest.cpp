#include "repair/core/SevenTaps.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace derodedo::Inpainter {
namespace {

// Values whose products and sums round (sevenths), so that any change in the
// order of the adds would show in the last bits.
std::vector<double> roughValues(std::size_t n, std::uint32_t seed) {
    std::vector<double> v(n);
    for (double& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<double>(seed >> 20) / 7.0;
    }
    return v;
}

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

constexpr double kUntouched = -1.0;

// The run along a row gives the plain tap-by-tap sum bit for bit, for runs
// of even and odd length (the last value on its own), a run of one, an empty
// run and one that starts off the pair boundary, and writes nothing outside
// its run.
TEST(SevenTaps, AcrossRunIsThePlainSumOfItsTaps) {
    struct Case {
        std::size_t pixels, from, to;
    } cases[] = {{7, 9, 12}, {8, 9, 15}, {40, 9, 111}, {40, 10, 110}, {40, 9, 10}, {40, 30, 30}, {7, 9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixels) + " px, [" + std::to_string(c.from) + ", " + std::to_string(c.to) + ")");
        const std::vector<double> row = roughValues(c.pixels * 3, static_cast<std::uint32_t>(c.pixels + c.from));
        std::vector<double> out(row.size(), kUntouched);
        sevenTaps::acrossRun(row.data(), c.from, c.to, out.data());
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i < c.from || i >= c.to) {
                EXPECT_EQ(out[i], kUntouched) << i;
                continue;
            }
            double plain = 0.0;
            for (int k = 0; k < 7; ++k) plain += blurSeparableTaps[k] * row[i - 9 + 3 * static_cast<std::size_t>(k)];
            EXPECT_TRUE(sameBits(out[i], plain)) << i;
        }
    }
}

// The blur down gives the plain sum of the seven rows bit for bit, for rows
// of no value, one, an odd and an even number, with the edge row repeated as
// the blur's clamping repeats it, and writes nothing past the row.
TEST(SevenTaps, DownIsThePlainSumOfItsRows) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64},
                                std::size_t{301}}) {
        SCOPED_TRACE(std::to_string(n) + " values");
        std::vector<std::vector<double>> planes;
        for (std::uint32_t k = 0; k < 6; ++k) planes.push_back(roughValues(n, 17 + k));
        const double* rows[7] = {planes[0].data(), planes[0].data(), planes[1].data(), planes[2].data(),
                                 planes[3].data(), planes[4].data(), planes[5].data()};
        std::vector<double> out(n + 1, kUntouched);
        sevenTaps::down(rows, n, out.data());
        for (std::size_t i = 0; i < n; ++i) {
            double plain = 0.0;
            for (int k = 0; k < 7; ++k) plain += blurSeparableTaps[k] * rows[k][i];
            EXPECT_TRUE(sameBits(out[i], plain)) << i;
        }
        EXPECT_EQ(out[n], kUntouched);
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
