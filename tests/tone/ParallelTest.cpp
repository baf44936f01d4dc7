// Every pass split over the pool must give the bytes of one serial loop.

#include "ToneFixtures.h"
#include "tone/Adjustments.h"
#include "tone/MarkSummary.h"
#include "tone/ToneGuide.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Results are kept apart by stage, so that a mismatch points to the stage that caused it.
struct Outcome {
    std::vector<std::uint16_t> apply16;
    std::vector<std::uint8_t> apply8, local8, render8, render16, clipping, cube16, cube8;
    std::vector<float> cube, guide;
    Adjustments::Histograms hist;
    std::vector<float> scope;
    std::optional<Adjustments::ShadowCast> cast;
    std::optional<Adjustments::NeutralFit> fit;
};

// The input stays untouched: passes that work in place get their own copy, so no stage sees
// another's output. The picture needs at least 5000 pixels, because the neutral fit takes that
// many from its start.
Outcome runEveryStage(const std::vector<std::uint16_t>& px16, std::size_t w, std::size_t h) {
    const AdjustmentState s = fullState(true);
    const auto px8 = to8(px16);
    Outcome o;
    o.apply16 = px16;
    Adjustments::apply16(s, o.apply16, w, h);
    o.apply8 = px8;
    Adjustments::apply(s, o.apply8, w, h);
    o.local8 = px8;
    Adjustments::localTone(s, o.local8, w, h);
    o.render8 = packedBytes(*Adjustments::render(image8(px8, w, h), s));
    o.render16 = packedBytes(*Adjustments::renderForExport(image16(px16, w, h), s));
    o.clipping = packedBytes(*Adjustments::renderClipping(image16(px16, w, h), s));
    o.cube = Adjustments::toneCube(s);
    std::vector<std::uint16_t> c16 = px16;
    // Both cube passes read the lattice built just above, so a difference in building it could
    // show up in their results as well.
    Adjustments::applyToneCube(o.cube, 48, c16, w, h);
    // Two bytes a sample: the 16-bit result is stored as raw bytes.
    o.cube16.resize(c16.size() * 2);
    std::memcpy(o.cube16.data(), c16.data(), o.cube16.size());
    o.cube8 = px8;
    Adjustments::applyToneCube(o.cube, 48, o.cube8, w, h, Adjustments::ChannelOrder::bgra);
    o.guide = ToneGuide(w, h, std::span<const std::uint16_t>(px16)).grid;
    o.hist = Adjustments::histogram(px8);
    o.scope = Adjustments::vectorscope(px8);
    o.cast = Adjustments::shadowCast(s, px8);
    o.fit = Adjustments::neutralFit(s, std::span(px8).first(4 * 5000));
    return o;
}

}  // namespace

TEST(ParallelTest, EveryStageGivesTheSerialBytes) {
    // Wide enough for several pieces a row band, tall enough for many guide bands.
    const std::size_t w = 1531, h = 1023;
    const auto px16 = scene16(w, h);
    Outcome serial;
    {
        // The guard has to be a named object in its own block. It lasts until the closing brace,
        // so the first run is serial and the second, after the block, uses the pool again.
        Adjustments::SerialPasses one;
        serial = runEveryStage(px16, w, h);
    }
    const Outcome parallel = runEveryStage(px16, w, h);

    EXPECT_NE(serial.apply16, px16);  // the stages did work
    // Comparing inside EXPECT_TRUE reports which member differs without printing elements; this
    // buffer alone holds 1531 × 1023 × 4 = 6,264,852 samples.
    EXPECT_TRUE(parallel.apply16 == serial.apply16);
    EXPECT_TRUE(parallel.apply8 == serial.apply8);
    EXPECT_TRUE(parallel.local8 == serial.local8);
    EXPECT_TRUE(parallel.render8 == serial.render8);
    EXPECT_TRUE(parallel.render16 == serial.render16);
    EXPECT_TRUE(parallel.clipping == serial.clipping);
    EXPECT_TRUE(parallel.cube == serial.cube);
    EXPECT_TRUE(parallel.cube16 == serial.cube16);
    EXPECT_TRUE(parallel.cube8 == serial.cube8);
    EXPECT_TRUE(parallel.guide == serial.guide);
    EXPECT_TRUE(parallel.hist == serial.hist);
    EXPECT_TRUE(parallel.scope == serial.scope);
    // Both runs must have produced a value before the lines below dereference them, so this one
    // stops the test.
    ASSERT_TRUE(serial.cast && parallel.cast);
    // These are compared exactly, with no tolerance: splitting the work into pieces must not shift
    // a measured value even in its last bit.
    EXPECT_EQ(parallel.cast->hue, serial.cast->hue);
    EXPECT_EQ(parallel.cast->strength, serial.cast->strength);
    EXPECT_EQ(parallel.cast->after, serial.cast->after);
    ASSERT_TRUE(serial.fit && parallel.fit);
    EXPECT_EQ(parallel.fit->warmth, serial.fit->warmth);
    EXPECT_EQ(parallel.fit->tint, serial.fit->tint);
    EXPECT_EQ(parallel.fit->after, serial.fit->after);

    // The render is the buffer pass on a copy.
    std::vector<std::uint8_t> apply16Bytes(serial.apply16.size() * 2);
    // The export render is held as packed bytes, so the buffer pass's samples are copied to bytes
    // in memory order before the two are compared.
    std::memcpy(apply16Bytes.data(), serial.apply16.data(), apply16Bytes.size());
    EXPECT_TRUE(serial.render16 == apply16Bytes);
    // Checking the serial results is enough here, since the parallel ones were already held
    // against them above.
    EXPECT_TRUE(serial.render8 == serial.apply8);
}
