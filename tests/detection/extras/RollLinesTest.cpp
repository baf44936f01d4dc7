/*
 * Checks the removal of lines and bands that recur at the same place on the frames of a roll. Each
 * frame is reduced to a profile, find() compares the profiles, model() learns the shape of each
 * band from the frames, and apply() corrects a frame's 8-bit pixels together with their 16-bit
 * twin. The small tests pin down the single steps with values worked out by hand. A synthetic roll
 * then runs the whole chain in that order and compares the result with the same frames before the
 * marks were added.
 */
#include "detection/extras/RollLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

namespace derodedo::RollLines {
namespace {

// A deterministic generator for grain.
struct Lcg {
    // The whole state; the same seed therefore gives the same grain on every run and platform, as
    // unsigned arithmetic wraps at 32 bits.
    std::uint32_t s;
    explicit Lcg(std::uint32_t seed) : s(seed * 2654435761u + 12345u) {}
    // Uniform integer in [-a, a].
    int next(int a) {
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the remainder is taken. For a = 3 the remainder runs from 0 to 6 and the
        // result from -3 to 3.
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % std::uint32_t(2 * a + 1)) - a;
    }
};

std::vector<std::uint8_t> flat(int w, int h, std::uint8_t v) {
    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * 4, v);
    // Alpha is every fourth byte and stays opaque whatever grey level was asked for.
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

// Brightens columns x0 to x1 - 1 of one row; a negative x1 stands for the full width. Alpha is
// left alone, and sums are clamped so that a bright row cannot wrap round to black.
void addToRow(std::vector<std::uint8_t>& px, int w, int y, int delta, int x0 = 0, int x1 = -1) {
    if (x1 < 0) x1 = w;
    for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) {
            auto& v = px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + std::size_t(c)];
            v = std::uint8_t(std::clamp(int(v) + delta, 0, 255));
        }
}

TEST(RollLines, OneRecurringRowOnFlatFramesIsOneThinLine) {
    const int w = 120, h = 200, y = 90;
    std::vector<Profile> profiles;
    // Five frames of one size are enough for a roll; the next test shows that four are not.
    for (int k = 0; k < 5; ++k) {
        auto px = flat(w, h, 100);
        addToRow(px, w, y, 4);
        profiles.push_back(profile(px, w, h));
    }
    const Found found = find(profiles);
    EXPECT_TRUE(found.bands.empty());
    ASSERT_EQ(found.thin.size(), 1u);
    EXPECT_EQ(found.thin[0].axis, Axis::rows);
    EXPECT_EQ(found.thin[0].at, y);
    // The line is measured against a mean over 31 rows that includes the line itself. That mean
    // rises by 4/31, so of the 4 levels 4 - 4/31 = 3.87 remain.
    EXPECT_NEAR(found.thin[0].strength, 4.0 * 30 / 31, 1e-4);
    EXPECT_EQ(found.note, "");
    Model m;
    m.thin = found.thin;
    EXPECT_EQ(m.summary(), "row ~90 (3.87)");
}

TEST(RollLines, TooFewOrMixedFramesAreNoRoll) {
    std::vector<Profile> four(4, profile(flat(100, 100, 50), 100, 100));
    EXPECT_EQ(find(four).note, "too few frames of one size for a roll (4)");
    auto mixed = four;
    // One row more makes this a different size. The note still counts all five profiles, although
    // only four of them match.
    mixed.push_back(profile(flat(100, 101, 50), 100, 101));
    const Found f = find(mixed);
    EXPECT_EQ(f.note, "too few frames of one size for a roll (5)");
    EXPECT_TRUE(f.bands.empty() && f.thin.empty());
}

TEST(RollLines, ValuesTextsAndCoding) {
    EXPECT_EQ(Model{}.summary(), "no lines");
    EXPECT_TRUE(Model{}.isEmpty());
    EXPECT_EQ(Applied{}.line(), "rolllines: 0 thin line(s) and 0 band(s) corrected, grain restored in 0");
    Model m;
    m.bands = {Band{Axis::rows, 120, 135, 3.42f}};
    m.thin = {Thin{Axis::cols, 512, 1.87f}};
    EXPECT_EQ(m.summary(), "rows 120-135 (3.42), column ~512 (1.87)");

    const Band b{Axis::cols, 10, 30, 2.5f};
    // The axis is stored as a number, 0 for rows and 1 for columns. Reading has to reject any
    // other number, as well as a band without its end, rather than fill in a default.
    nlohmann::json j = b;
    EXPECT_EQ(j.at("axis"), 1);
    EXPECT_EQ(j.get<Band>(), b);
    const Thin t{Axis::rows, 7, 24};
    EXPECT_EQ(nlohmann::json(t).get<Thin>(), t);
    EXPECT_THROW(nlohmann::json::parse(R"({"axis":2,"at":1,"strength":1})").get<Thin>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"({"axis":0,"start":1,"strength":1})").get<Band>(), nlohmann::json::exception);
}

TEST(RollLines, FrameTakesTheDeepTwinOnlyWhenItFits) {
    std::vector<std::uint8_t> px = {10, 20, 30, 255};
    // The factor 257 maps 255 exactly to 65535. The first sample lies 100 units above its 8-bit
    // level, so it reads as about 10.39 from the twin and as 10 from the bytes; this shows which
    // source was used.
    std::vector<std::uint16_t> deep = {257 * 10 + 100, 257 * 20, 257 * 30, 65535};
    EXPECT_FLOAT_EQ(Frame(px, deep, 1, 1).v[0], float(257 * 10 + 100) / 257.0f);
    // With one sample missing the twin no longer matches the pixels, and the frame falls back to
    // the 8-bit values.
    deep.pop_back();
    EXPECT_FLOAT_EQ(Frame(px, deep, 1, 1).v[0], 10.0f);
}

TEST(RollLines, WriteBackMovesTheTwinBy257TimesTheChange) {
    std::vector<std::uint8_t> px = {100, 200, 255, 255, 7, 7, 7, 255};
    std::vector<std::uint16_t> deep = {25700, 51400, 65535, 65535, 1799, 1799, 1799, 65535};
    Frame f(px, deep, 2, 1);
    // The change of 1.5 levels is 385.5 units in the twin, rounded to 386.
    f.v[0] += 1.5f;  // 100 -> 101.5
    // This would reach 256.5, so both outputs have to stop at their maximum instead of wrapping.
    f.v[2] += 1.5f;  // at the top already
    writeBack(f, px, deep);
    EXPECT_EQ(deep[0], 25700 + 386);
    EXPECT_EQ(px[0], 102);  // 101.5 rounds away from zero
    EXPECT_EQ(deep[2], 65535);
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[1], 200);  // unchanged samples stay
    EXPECT_EQ(deep[1], 51400);
    EXPECT_EQ(deep[4], 1799);
}

TEST(RollLines, SeedsFromAMarkedColumnOrRow) {
    const int w = 200, h = 240, x = 100;
    std::vector<float> prob(std::size_t(w) * std::size_t(h), 0.0f);
    for (int y = 0; y < h; ++y) prob[std::size_t(y) * w + x] = 0.9f;
    auto lines = seeds(prob, w, h);
    // A marked line gives two starting points, two positions to either side of it, and not the
    // marked position itself. Their strength of 24 matches the 24 segments, all of which see the
    // mark here.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (Thin{Axis::cols, x - 2, 24}));
    EXPECT_EQ(lines[1], (Thin{Axis::cols, x + 2, 24}));

    // Cases of how many of the 24 segments (10 rows each) see the mark.
    struct Case {
        Axis axis;
        int segments;
        std::size_t expected;
    };
    // The smallest number of marked segments differs by axis: 7 of 24 for columns, 10 of 24 for
    // rows. Each pair of cases sits directly on either side of its limit.
    for (Case c : {Case{Axis::cols, 6, 0}, Case{Axis::cols, 7, 2}, Case{Axis::rows, 9, 0}, Case{Axis::rows, 10, 2}}) {
        SCOPED_TRACE(c.segments);
        const int W = 240, H = 240;  // 10 positions per segment either way
        std::vector<float> p(std::size_t(W) * std::size_t(H), 0.0f);
        // The mark covers whole segments from the start of the line, so 7 segments are positions 0
        // to 69.
        for (int a = 0; a < c.segments * 10; ++a) {
            if (c.axis == Axis::cols) p[std::size_t(a) * W + 120] = 1;
            else p[std::size_t(120) * W + std::size_t(a)] = 1;
        }
        EXPECT_EQ(seeds(p, W, H).size(), c.expected);
    }

    // A band of marks 30 columns wide is not a line; a map of the wrong size gives nothing.
    std::vector<float> wide(std::size_t(w) * std::size_t(h), 0.0f);
    for (int y = 0; y < h; ++y)
        for (int xx = 80; xx < 110; ++xx) wide[std::size_t(y) * w + xx] = 1;
    EXPECT_TRUE(seeds(wide, w, h).empty());
    EXPECT_TRUE(seeds(std::vector<float>(10, 1.0f), w, h).empty());
}

TEST(RollLines, ThinLineMustRunAlongMostOfTheFrame) {
    // A flat frame 640 wide: 16 segments of 40; a row brighter by 6 over the
    // first 8 or 9 segments.
    const int w = 640, h = 200, y = 100;
    // Half of the 16 segments is too little and 9 are enough, so the two passes enclose the limit.
    for (int segments : {8, 9}) {
        SCOPED_TRACE(segments);
        auto px = flat(w, h, 100);
        addToRow(px, w, y, 6, 0, segments * 40);
        Frame f(px, {}, w, h);
        const Frame before = f;
        // The search starts three rows off the true line; the track must still settle on y itself.
        auto fixed = fixThin(f, Thin{Axis::rows, y + 3, 1});
        if (segments == 8) {
            EXPECT_FALSE(fixed);
            // A refused line must leave the frame's values exactly as they were, not partly
            // corrected.
            EXPECT_EQ(f.v, before.v);
        } else {
            ASSERT_TRUE(fixed);
            EXPECT_EQ(fixed->track[0], y);
            EXPECT_GE(fixed->half, 3);
            EXPECT_LT(f.at(Axis::rows, y, 10, 0), 102.0f);  // most of the excess is gone
        }
    }
    // Too small across the lines: nothing, silently.
    auto small = flat(200, 91, 100);
    addToRow(small, 200, 45, 6);
    Frame f(small, {}, 200, 91);
    EXPECT_FALSE(fixThin(f, Thin{Axis::rows, 45, 1}));
}

// A roll of 8 deep (16-bit) frames 2400 x 400 with their 8-bit pixels:
// grain (+-3 levels), content that differs per frame, a line 6 levels bright
// at y = 150 on frames 0-5 and a band 8 levels bright at y 250-265 on all.
struct Roll {
    static constexpr int w = 2400, h = 400, frames = 8, lineY = 150, bandY0 = 250, bandY1 = 265;
    struct Scan {
        std::vector<std::uint8_t> px;
        std::vector<std::uint16_t> deep;
    };
    std::vector<Scan> clean, dirty;
    Roll() {
        for (int k = 0; k < frames; ++k) {
            // A seed per frame keeps the grain from lining up across the roll; grain common to all
            // frames would itself look like a recurring mark.
            Lcg g(std::uint32_t(k + 1));
            const std::size_t n = std::size_t(w) * h * 4;
            Scan c{std::vector<std::uint8_t>(n), std::vector<std::uint16_t>(n)}, d;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Brightness and slope both depend on k, so the content does not recur. The
                    // highest level is 60 + 70 + 47 = 177, plus 20 for the third channel, 3 for
                    // grain and 8 for the band: 208, which leaves room below 255 and keeps the
                    // 16-bit sums from overflowing.
                    const int base = 60 + 10 * k + (x * (k + 1)) / 400;
                    for (int ch = 0; ch < 4; ++ch) {
                        const std::size_t i = (std::size_t(y) * w + std::size_t(x)) * 4 + std::size_t(ch);
                        // The grain is drawn in 16-bit units, up to 771 either way, and so also
                        // falls between the 8-bit levels.
                        c.deep[i] = ch == 3 ? 65535 : std::uint16_t((base + 10 * ch) * 257 + g.next(3 * 257));
                    }
                }
            // The copy is taken after the grain is drawn. Clean and dirty frames then differ by
            // the added marks alone, which is what rowError() relies on.
            d = c;
            for (int y = 0; y < h; ++y) {
                // The two marks lie on separate rows and never add up. Both ends of the band are
                // included, which makes it 16 rows.
                const int add = (k < 6 && y == lineY ? 6 : 0) + (y >= bandY0 && y <= bandY1 ? 8 : 0);
                for (int x = 0; x < w; ++x)
                    for (int ch = 0; ch < 3; ++ch) d.deep[(std::size_t(y) * w + std::size_t(x)) * 4 + std::size_t(ch)] += std::uint16_t(add * 257);
            }
            for (Scan* s : {&c, &d}) {
                s->px.resize(n);
                // The bytes are rounded from the twin only after the marks are in, so both
                // describe the same picture. Rounding leaves at most 128 units between a sample
                // and 257 times its byte, hence the tolerance of 129 in the check after apply().
                for (std::size_t i = 0; i < n; ++i) s->px[i] = std::uint8_t(std::lround(s->deep[i] / 257.0));
            }
            clean.push_back(std::move(c));
            dirty.push_back(std::move(d));
        }
    }
    // Mean difference of one row of two pictures, in 8-bit levels.
    static double rowError(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int y) {
        double sum = 0;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t(y) * w + std::size_t(x)) * 4 + std::size_t(c);
                // The difference keeps its sign, so deviations in both directions cancel over the
                // 7200 samples of a row and a lasting offset remains.
                sum += double(a[i]) - double(b[i]);
            }
        return sum / (3.0 * w);
    }
};

TEST(RollLines, RollWithALineAndABandIsFoundAndRemoved) {
    Roll roll;
    std::vector<Profile> profiles;
    for (const auto& scan : roll.dirty) profiles.push_back(profile(scan.px, Roll::w, Roll::h));
    const Found found = find(profiles);

    ASSERT_EQ(found.bands.size(), 1u);
    EXPECT_EQ(found.bands[0].axis, Axis::rows);
    EXPECT_LE(found.bands[0].start, Roll::bandY0);
    EXPECT_GE(found.bands[0].end, Roll::bandY1);
    ASSERT_EQ(found.thin.size(), 1u);
    EXPECT_EQ(found.thin[0].axis, Axis::rows);
    // The position found for a line may be slightly off, since the correction tracks the line
    // again on each frame.
    EXPECT_NEAR(found.thin[0].at, Roll::lineY, 2);

    // The model fetches frames by index through this callback, so the indices must match the order
    // of the profiles.
    const Model m = model(Roll::w, Roll::h, found.bands, found.thin, Roll::frames, [&](int i) -> std::optional<Frame> {
        const auto& scan = roll.dirty[std::size_t(i)];
        return Frame(scan.px, scan.deep, Roll::w, Roll::h);
    });
    ASSERT_EQ(m.shapes.size(), 1u);
    // A shape holds one value per row of the band, position along it and colour channel; alpha has
    // none.
    EXPECT_EQ(m.shapes[0].size(), std::size_t(found.bands[0].end - found.bands[0].start + 1) * Roll::w * 3);

    for (int k = 0; k < Roll::frames; ++k) {
        SCOPED_TRACE(k);
        // apply() works in place, so each pass takes a copy and keeps the dirty frame for the
        // comparison below.
        Roll::Scan scan = roll.dirty[std::size_t(k)];
        const Applied a = apply(m, scan.px, scan.deep, Roll::w, Roll::h);
        EXPECT_EQ(a.bandsFixed, 1);
        // The model lists the line for the whole roll, but it is corrected only where the frame
        // really shows it; frames 6 and 7 must report none.
        EXPECT_EQ(a.thinFixed, k < 6 ? 1 : 0);
        // Within the grain level of the clean frame.
        const auto& clean = roll.clean[std::size_t(k)].px;
        EXPECT_LT(std::fabs(Roll::rowError(scan.px, clean, Roll::lineY)), 0.5);
        for (int y = Roll::bandY0; y <= Roll::bandY1; ++y)
            EXPECT_LT(std::fabs(Roll::rowError(scan.px, clean, y)), 0.5) << "row " << y;
        if (k >= 6) {
            // No line on this frame: the rows around it are left exactly alone.
            const auto& before = roll.dirty[std::size_t(k)];
            // Rows 130 to 170 as a half-open range of samples. The same indices serve both
            // buffers, because each holds four samples per pixel.
            const std::size_t from = std::size_t(Roll::lineY - 20) * Roll::w * 4, to = std::size_t(Roll::lineY + 21) * Roll::w * 4;
            EXPECT_TRUE(std::equal(scan.px.begin() + std::ptrdiff_t(from), scan.px.begin() + std::ptrdiff_t(to),
                                   before.px.begin() + std::ptrdiff_t(from)));
            EXPECT_TRUE(std::equal(scan.deep.begin() + std::ptrdiff_t(from), scan.deep.begin() + std::ptrdiff_t(to),
                                   before.deep.begin() + std::ptrdiff_t(from)));
        }
        // The twin moved with the 8-bit pixels.
        for (std::size_t i = 0; i < scan.deep.size(); ++i)
            ASSERT_LE(std::abs(int(scan.deep[i]) - 257 * int(scan.px[i])), 129) << i;
    }

    // Without its twin a frame is corrected on its 8-bit pixels alone.
    auto px = roll.dirty[0].px;
    // The empty twin does not fit the pixels, so the correction is computed from and written to
    // the bytes alone.
    const Applied eight = apply(m, px, {}, Roll::w, Roll::h);
    EXPECT_EQ(eight.thinFixed, 1);
    EXPECT_LT(std::fabs(Roll::rowError(px, roll.clean[0].px, Roll::lineY)), 0.5);

    // A frame of another size is left byte for byte alone.
    auto other = flat(Roll::w, Roll::h + 1, 90);
    const auto copy = other;
    const Applied none = apply(m, other, {}, Roll::w, Roll::h + 1);
    // All three counters have to be zero, as a model applies to frames of its own size only.
    EXPECT_EQ(none.thinFixed + none.bandsFixed + none.grainAdded, 0);
    EXPECT_EQ(other, copy);
}

TEST(RollLines, ModelWithoutBandsNeverAsksForFrames) {
    int asked = 0;
    const std::vector<Thin> thin = {Thin{Axis::rows, 100, 2}};
    // Five frames are on offer, but thin lines need no learned shape, so loading them would be
    // wasted work.
    const Model m = model(300, 300, {}, thin, 5, [&](int) -> std::optional<Frame> {
        ++asked;
        return std::nullopt;
    });
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(m.thin, thin);
    EXPECT_TRUE(m.shapes.empty());

    // A band no frame could be had for keeps an all-zero shape.
    const Band band{Axis::cols, 100, 119, 3};
    const Model z = model(300, 200, {band}, {}, 3, [&](int) -> std::optional<Frame> {
        ++asked;
        return std::nullopt;
    });
    // The counter was still zero, so each of the three frames was asked for exactly once, even
    // though every request failed.
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(z.shapes.size(), 1u);
    // A column band runs along the height: 20 columns x 200 rows x 3 channels. The shape keeps its
    // full size, so its indexing stays valid without any learned data.
    EXPECT_EQ(z.shapes[0], std::vector<float>(20 * 200 * 3, 0.0f));
}

TEST(RollLines, BoxAlongAndHighPassRepeatTheEnds) {
    // Three channels, 4 positions; window 31 (h = 15) sees the ends many times.
    const std::vector<float> v = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The channels are interleaved and averaged separately, so red consists of 0, 3, 6 and 9.
    // Position 0 has 15 places to its left and 12 beyond the last value, which gives 126/31, about
    // 4.06.
    const auto box = boxAlong(v, 4, 31);
    // Position 0, red: 15 x 0 (left) + 0 + 3 + 6 + 9 + 12 x 9 (right), over 31.
    EXPECT_FLOAT_EQ(box[0], float((0.0 + 3 + 6 + 9 + 12 * 9) / 31));
    EXPECT_EQ(boxAlong(v, 4, 4), boxAlong(v, 4, 5));  // an even window is the next odd one
    // Here only two positions count, and index 6 is the first value after them.
    EXPECT_EQ(boxAlong(v, 2, 3)[6], 0.0f);            // beyond 3n: zero
    const auto hp = highPass(v, 31);
    // The high pass is the value minus its box mean, and with the same window it can be checked
    // against the result above: 0 - 4.06.
    EXPECT_FLOAT_EQ(hp[0], 0.0f - box[0]);
}

}  // namespace
}  // namespace derodedo::RollLines
