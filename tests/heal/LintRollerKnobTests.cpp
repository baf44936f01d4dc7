/*
 * Checks two parts of LintRoller: a shape measure on small hand-made masks, and numeric settings
 * looked up by key. The settings tests change the process environment and the shared UserDefaults,
 * so each removes what it set before it ends.
 */
#include "heal/LintRoller.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace derodedo;

TEST(LintRollerElongation, RoundBlobsAndLines) {
    EXPECT_EQ(LintRoller::loopElongation(std::span<const std::uint8_t>(), 10), 1.0);
    const std::vector<std::uint8_t> two{1, 1, 0, 0};
    EXPECT_EQ(LintRoller::loopElongation(two, 2), 1.0);
    std::vector<std::uint8_t> square(100, 1);
    EXPECT_NEAR(LintRoller::loopElongation(square, 10), 1.0, 1e-9);
    std::vector<std::uint8_t> line(100, 0);
    for (int x = 0; x < 10; ++x) line[static_cast<std::size_t>(30 + x)] = 1;
    // Ten pixels at x 0 to 9 have squared distances from their mean 4.5 that sum to 82.5. The
    // spread across the line is zero, so the expected ratio divides by a floor of 1e-9 and stays
    // finite.
    EXPECT_NEAR(LintRoller::loopElongation(line, 10), std::sqrt(82.5 / 1e-9), 1.0);
    std::vector<std::uint8_t> ellipse(40 * 40, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if ((x - 20) * (x - 20) / 256.0 + (y - 20) * (y - 20) / 64.0 <= 1) ellipse[static_cast<std::size_t>(y * 40 + x)] = 1;
    // Semi-axes of 16 and 8 give 2.0; the tolerance covers pixel rounding.
    EXPECT_NEAR(LintRoller::loopElongation(ellipse, 40), 2.0, 0.1);
}

TEST(LintRollerKnob, EnvironmentFirstThenDefaults) {
    const std::string key = "DERODEDO_LINTTESTKNOB";
    UserDefaults::standard().set(key, 3.0);
    setenv(key.c_str(), "7.5", 1);
    EXPECT_EQ(LintRoller::knob(key), 7.5);
    // Text that is no number falls through to the stored 3.0.
    setenv(key.c_str(), "seven", 1);
    EXPECT_EQ(LintRoller::knob(key), 3.0);
    unsetenv(key.c_str());
    UserDefaults::standard().set(key, "2.25");
    EXPECT_EQ(LintRoller::knob(key), 2.25);
    UserDefaults::standard().remove(key);
    EXPECT_FALSE(LintRoller::knob(key));
    setenv(key.c_str(), "inf", 1);
    EXPECT_TRUE(std::isinf(*LintRoller::knob(key)));
    unsetenv(key.c_str());
}

TEST(LintRollerKnob, LongLoopRatioDefaultsWhenNotANumber) {
    // Read once per process: this test runs in its own process under ctest.
    setenv("DERODEDO_LINTLONG", "long", 1);
    EXPECT_EQ(LintRoller::longLoopRatio(), 2.5);
    unsetenv("DERODEDO_LINTLONG");
}

