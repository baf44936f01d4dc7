// The four-lane stages must give the scalar stages' floats bit for bit:
// a one-ulp slip would change a truncated level now and then, and the
// render would no longer be the Part's arithmetic.

#include "tone/ToneLanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace derodedo;
using namespace derodedo::tone_detail;

namespace {

// Comparing bytes is stricter than ==: it tells 0 from -0, and it accepts two NaNs whose bits
// agree, which == would reject.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(LanesTest, ColourStageLanesMatchTheScalarStage) {
    std::mt19937 rng(3);
    struct Setting {
        float sat, vib, shadowSat, highlightSat, balance;
    };
    // Saturation is taken below, at and above 1 and vibrance with either sign, with both split
    // tones, one or neither, and the balance reaches both ends.
    const Setting settings[] = {{1.2f, 0.3f, 30, 20, -10}, {0.4f, -0.8f, 0, 70, 60}, {2, 1, 100, 0, -100},
                                {1, 0.5f, 0, 0, 0},        {0, 0, 50, 50, 100}};
    for (const auto& set : settings) {
        AdjustmentState s;
        s.saturation = set.sat;
        s.vibrance = set.vib;
        s.splitShadowSat = set.shadowSat;
        s.splitHighlightSat = set.highlightSat;
        s.splitShadowHue = 200;
        s.splitHighlightHue = 35;
        s.splitBalance = set.balance;
        const ColourStage stage(s.saturation, s.vibrance, SplitTone(s));
        for (float full : {255.0f, 65535.0f}) {
            std::uniform_real_distribution<float> value(0, full);
            for (int n = 0; n < 200000; ++n) {
                f4 r, g, b;
                // The scalar inputs are filled together with the lanes, because both stages
                // overwrite their colours in place and the originals are gone by the time of the
                // comparison.
                float sr[4], sg[4], sb[4];
                for (int l = 0; l < 4; ++l) {
                    // Whole levels as the tables give, and values between.
                    r[l] = sr[l] = n % 2 ? std::floor(value(rng)) : value(rng);
                    g[l] = sg[l] = value(rng);
                    b[l] = sb[l] = l == 3 ? sr[l] : value(rng);  // some greys
                }
                colour4(stage, r, g, b, full);
                for (int l = 0; l < 4; ++l) {
                    stage(sr[l], sg[l], sb[l], full);
                    ASSERT_TRUE(sameBits(r[l], sr[l]) && sameBits(g[l], sg[l]) && sameBits(b[l], sb[l]))
                        << "setting " << &set - settings << " full " << full << " lane " << l;
                }
            }
        }
    }
}

TEST(LanesTest, LocalGainLanesMatchTheScalarGain) {
    std::mt19937 rng(5);
    // The range runs a little past 0 and 1: about one draw in fifty (0.02 of 1.02) lies outside
    // the scale, and both versions must treat it alike.
    std::uniform_real_distribution<float> unit(-0.01f, 1.01f);
    for (float s : {0.0f, 0.4f, -1.0f, 1.0f})
        for (float t : {0.0f, -0.3f, 1.0f, -1.0f})
            for (int n = 0; n < 100000; ++n) {
                f4 y, g;
                for (int l = 0; l < 4; ++l) {
                    // Lanes are drawn independently, so one group of four can mix values that take
                    // different branches; a choice made once for the whole group would show here.
                    y[l] = unit(rng);
                    g[l] = unit(rng);
                }
                const f4 gain = localGain4(y, g, s, t);
                for (int l = 0; l < 4; ++l)
                    ASSERT_TRUE(sameBits(gain[l], localGain(y[l], g[l], s, t)))
                        << "y " << y[l] << " g " << g[l] << " s " << s << " t " << t;
            }
}
