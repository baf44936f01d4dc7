/*
 * Checks the plane that raw samples are turned into: linear RGB floats, a tone window over their
 * natural logarithms, a soft positive drawn through that window, and edits carried back into the
 * raw samples. The helpers make a layout, a calibration that leaves samples unscaled, and mosaics
 * computed from a formula, so expected values can be worked out by hand. Window tests come before
 * those of the positive and of `carryBack`, which both depend on it: a changed pixel goes back
 * through `lo` and `hi`, then black level or linearization table, to a stored sample. `carryBack`
 * needs the positive from before the edit as well as the one after it.
 */
#include "rawdng/RawNegative.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace derodedo;

namespace {

DNGFile::Layout layout(int w, int h, int samples, int tile = 16) {
    DNGFile::Layout L;
    L.width = w;
    L.height = h;
    L.samples = samples;
    L.bits = 16;
    L.compression = 7;
    L.tileW = tile;
    L.tileH = tile;
    // Rounds up, so a partly filled tile counts: 12 across with tiles of 16 gives 1, and 32 gives
    // 2.
    L.across = (w + tile - 1) / tile;
    L.down = (h + tile - 1) / tile;
    return L;
}

DNGFile::Calibration calibration(int w, int h, std::optional<std::vector<std::vector<int>>> cfa = std::nullopt) {
    DNGFile::Calibration c;
    c.activeW = w;
    c.activeH = h;
    c.cfa = std::move(cfa);
    // Black 0 and white 65535 let samples through unchanged, so `lin` can be compared with the raw
    // numbers. Tests that need an offset set `black` themselves.
    c.black = {0};
    c.white = {65535, 65535, 65535};
    c.defaultCrop = {0, 0, static_cast<double>(w), static_cast<double>(h)};
    return c;
}

// 0 is red, 1 green, 2 blue. Even rows run red, green and odd rows green, blue, so a site with
// even x and even y is red.
const std::vector<std::vector<int>> kRGGB{{0, 1}, {1, 2}};

// A one-sample mosaic of w x h whose value is f(x, y).
std::vector<std::uint16_t> mosaic(int w, int h, const std::function<double(int, int)>& f) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint16_t>(f(x, y));
    return v;
}

// Three interleaved floats per pixel, row by row; no bounds check, so x, y and c must lie inside
// the plane.
float lin(const RawNegative& n, int x, int y, int c) { return (*n.lin)[static_cast<std::size_t>((y * n.width + x) * 3 + c)]; }

// Returns the payload of the refusal so that tests can tell one reason from another. The closing
// text stands for no refusal at all; an exception of another type passes through and fails the
// test.
std::string unsupportedReason(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const DNGFile::Failure& f) {
        return f.payload();
    }
    return "(nothing thrown)";
}

}  // namespace

TEST(RawNegative, RefusesWhatItCannotRead) {
    // Exactly enough for 8 x 8 pixels of 4 samples, so the first refusal cannot come from a short
    // buffer.
    const std::vector<std::uint16_t> samples(8 * 8 * 4, 100);
    EXPECT_EQ(unsupportedReason([&] { RawNegative(samples, layout(8, 8, 4), calibration(8, 8)); }), "4 samples per pixel");
    EXPECT_EQ(unsupportedReason([&] { RawNegative(samples, layout(8, 8, 2), calibration(8, 8)); }), "2 samples per pixel");
    EXPECT_EQ(unsupportedReason([&] { RawNegative(samples, layout(8, 8, 1), calibration(8, 8)); }), "CFA without a pattern");
    // Samples that do not fill the layout are refused, never read past.
    EXPECT_NE(unsupportedReason([&] { RawNegative(std::vector<std::uint16_t>(10, 1), layout(8, 8, 3), calibration(8, 8)); }),
              "(nothing thrown)");
}

TEST(RawNegative, FlatFieldsDemosaicFlatWithEitherPattern) {
    const auto flat = mosaic(12, 12, [](int, int) { return 3000; });
    const RawNegative bayer(flat, layout(12, 12, 1), calibration(12, 12, kRGGB));
    std::vector<std::vector<int>> six(6, std::vector<int>(6));
    // Each row cycles through all three colours, beginning 0, 2, 1 in row 0 and 2, 1, 0 in row 1,
    // so the 6 x 6 pattern cannot be mistaken for a 2 x 2 one.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) six[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = (r * 2 + c * 5) % 3;
    const RawNegative xtrans(flat, layout(12, 12, 1), calibration(12, 12, six));
    // On a flat field any interpolation whose weights add up to one returns the field itself,
    // borders included. A wrong weight or a wrong border sample would show as a tint.
    for (const RawNegative* n : {&bayer, &xtrans})
        for (float v : *n->lin) EXPECT_FLOAT_EQ(v, 3000.0f);
    ASSERT_TRUE(bayer.site);
    EXPECT_EQ((*bayer.site)[0], 0);
    // Index 13 in a plane 12 wide is pixel (1, 1), the blue site.
    EXPECT_EQ((*bayer.site)[13], 2);

    const auto rgb = std::vector<std::uint16_t>(4 * 4 * 3, 77);
    const RawNegative three(rgb, layout(4, 4, 3), calibration(4, 4));
    EXPECT_FALSE(three.site);
    EXPECT_FLOAT_EQ(lin(three, 3, 3, 2), 77.0f);
}

TEST(RawNegative, EdgesMirrorWithoutRepeatingAndKernelsFollowTheRow) {
    // Row -1 is row 1 and row -2 is row 2: on 100 + 10 y^2 the green at the
    // red corner site is (4*100 + 2*(110+110+100+100) - (140+140+100+100)) / 8.
    const RawNegative rows(mosaic(12, 12, [](int, int y) { return 100 + 10 * y * y; }), layout(12, 12, 1),
                           calibration(12, 12, kRGGB));
    // The sum is (400 + 840 - 480) / 8 = 95. Repeating the border row instead, with row -1 equal
    // to row 0, would give 96.25.
    EXPECT_FLOAT_EQ(lin(rows, 0, 0, 1), 95.0f);

    // A green site in a row starting green, blue takes red from the vertical
    // kernel and blue from the horizontal one.
    const RawNegative cols(mosaic(12, 12, [](int x, int) { return 100 + x * x; }), layout(12, 12, 1),
                           calibration(12, 12, kRGGB));
    // Column 2 of an odd row is a green site, so green is the sample itself: 100 + 2 * 2 = 104.
    EXPECT_FLOAT_EQ(lin(cols, 2, 1, 1), 104.0f);
    EXPECT_FLOAT_EQ(lin(cols, 2, 1, 0), 104.0f);
    // The horizontal kernel is (5 * 104 + 4 * (101 + 109) - (100 + 116) - 420 + 104) / 8 = 103.5,
    // where 420 is the sum of the four diagonal neighbours. The vertical one gives 104, so swapped
    // kernels would swap the two results.
    EXPECT_FLOAT_EQ(lin(cols, 2, 1, 2), 103.5f);
}

TEST(RawNegative, WindowFallsBackToTheCentralHalf) {
    std::vector<std::uint16_t> rgb(64 * 64 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint16_t>(50 + (i * 7919) % 20000);
    RawNegative n(rgb, layout(64, 64, 3), calibration(64, 64));
    const auto central = n.window();
    // A strip 15 across is too narrow to measure, so the window must equal the one taken from the
    // central half. The full frame below is taken and gives another.
    n.setWindow(RawNegative::Region{0, 0, 15, 64});
    EXPECT_EQ(n.window(), central);
    n.setWindow(RawNegative::Region{0, 0, 64, 64});
    EXPECT_NE(n.window(), central);

    const auto before = n.window();
    // A region that is not taken leaves the window untouched, and so does the one-tone picture
    // below, which has no spread to line up.
    n.balance(RawNegative::Region{10, 10, 25, 60});
    EXPECT_EQ(n.window(), before);

    RawNegative grey(std::vector<std::uint16_t>(64 * 64 * 3, 5000), layout(64, 64, 3), calibration(64, 64));
    const auto greyWindow = grey.window();
    grey.balance(std::nullopt);
    EXPECT_EQ(grey.window(), greyWindow);

    // A picture one pixel wide or high has no usable central half. The window is then the neutral
    // one: `lo` 0, `hi` 1 and the last three values 1.
    for (const auto& [w, h] : {std::pair{1, 20}, std::pair{20, 1}}) {
        RawNegative thin(std::vector<std::uint16_t>(static_cast<std::size_t>(w * h * 3), 5000), layout(w, h, 3), calibration(w, h));
        EXPECT_EQ(thin.window(), (std::vector<double>{0, 0, 0, 1, 1, 1, 1, 1, 1}));
    }
}

TEST(RawNegative, BalanceLinesRedAndBlueUpWithGreen) {
    // Channels of different spread and level: after balance each has green's
    // normalised spread.
    std::vector<std::uint16_t> rgb(96 * 96 * 3);
    for (int p = 0; p < 96 * 96; ++p) {
        // One value of t drives all three channels, which makes them the same scene at different
        // contrast. In logarithms their spreads are 1.5, 1.0 and 0.6 times t, and dividing by
        // these factors must bring red and blue to green's spread within 5 percent.
        const double t = ((p * 7919) % 1000) / 1000.0;
        rgb[static_cast<std::size_t>(p * 3)] = static_cast<std::uint16_t>(2000 * std::exp(1.5 * t));
        rgb[static_cast<std::size_t>(p * 3 + 1)] = static_cast<std::uint16_t>(800 * std::exp(1.0 * t));
        rgb[static_cast<std::size_t>(p * 3 + 2)] = static_cast<std::uint16_t>(300 * std::exp(0.6 * t));
    }
    RawNegative n(rgb, layout(96, 96, 3), calibration(96, 96));
    n.balance(std::nullopt);
    const double g = n.hi[1] - n.lo[1];
    EXPECT_NEAR((n.hi[0] - n.lo[0]) / 1.5, g / 1.0, 0.05 * g);
    EXPECT_NEAR((n.hi[2] - n.lo[2]) / 0.6, g / 1.0, 0.05 * g);
}

TEST(RawNegative, StoredWindows) {
    RawNegative n(std::vector<std::uint16_t>(16 * 16 * 3, 500), layout(16, 16, 3), calibration(16, 16));
    n.assignWindow({1, 2, 3, 4, 5, 6, 0.5, 0.6, 0.7});
    EXPECT_EQ(n.window(), (std::vector<double>{1, 2, 3, 4, 5, 6, 0.5, 0.6, 0.7}));
    // The older short form holds just `lo` and `hi`; the last three values then become 1.
    n.assignWindow({1, 1, 1, 9, 9, 9});
    EXPECT_EQ(n.window(), (std::vector<double>{1, 1, 1, 9, 9, 9, 1, 1, 1}));
    // A zero among the last three makes the trio useless, so all three fall back to 1 while `lo`
    // and `hi` are still taken.
    n.assignWindow({2, 2, 2, 8, 8, 8, 0.5, 0, 0.5});
    EXPECT_EQ(n.window(), (std::vector<double>{2, 2, 2, 8, 8, 8, 1, 1, 1}));
    const auto kept = n.window();
    // A NaN, or a count other than 6 or 9 such as the 8 below, must leave the window as it stood.
    n.assignWindow({0, 0, 0, NAN, 1, 1});
    n.assignWindow({0, 0, 0, 1, 1, 1, 1, 1});
    EXPECT_EQ(n.window(), kept);
}

TEST(RawNegative, PositiveSamplesAndTheirEightBitTwins) {
    // lin 100 everywhere; the window puts its log value at 511 / 65535.
    RawNegative n(std::vector<std::uint16_t>(2 * 2 * 3, 100), layout(2, 2, 3), calibration(2, 2));
    n.positiveCapture = true;
    // Red maps to ln(100) / hi = 511 / 65535. Green and blue have `hi` 1, and ln(100) is about
    // 4.6, so they are held at 65535.
    n.assignWindow({0, 0, 0, std::log(100.0) * 65535 / 511, 1, 1});
    const auto p = n.softPositive();
    EXPECT_EQ(p.rgba16[0], 511);
    // 511 >> 8 is 1, whereas 511 / 257 would round to 2.
    EXPECT_EQ(p.rgba[0], 1);  // shifted, not divided by 257
    EXPECT_EQ(p.rgba16[1], 65535);
    EXPECT_EQ(p.rgba[1], 255);
    EXPECT_EQ(p.rgba16[3], 65535);
    EXPECT_EQ(p.rgba[3], 255);
}

TEST(RawNegative, CarryBackWritesOnlyWhatChanged) {
    auto cal = calibration(32, 32, kRGGB);
    cal.black = {64};
    const auto samples = mosaic(32, 32, [](int x, int y) { return 1000 + 20 * x + 10 * y; });
    RawNegative neg(samples, layout(32, 32, 1), cal);
    const auto p = neg.softPositive();

    std::vector<std::uint16_t> into = samples;
    // Equal pictures before and after mean no edit, so not one sample may be rewritten, not even
    // by rounding.
    auto none = neg.carryBack(p.rgba16, p.rgba16, into);
    EXPECT_EQ(none.sites, 0);
    EXPECT_TRUE(none.tiles.empty());
    EXPECT_EQ(into, samples);

    auto greenAtRed = p.rgba16;
    greenAtRed[1] = 123;  // pixel (0, 0) is a red site
    // A mosaic stores one colour per site, so an edit to green at a red site has no sample to go
    // to and is dropped.
    EXPECT_EQ(neg.carryBack(p.rgba16, greenAtRed, into).sites, 0);
    EXPECT_EQ(into, samples);

    // White on a negative is the darkest film: e^lo plus black.
    auto white = p.rgba16;
    const std::size_t red = (20 * 32 + 18) * 4;  // (18, 20): a red site in tile (1, 1)
    white[red] = 65535;
    const auto carried = neg.carryBack(p.rgba16, white, into);
    EXPECT_EQ(carried.sites, 1);
    // Tiles are 16 across and numbered row by row, two per row: 1 * 2 + 1 = 3.
    EXPECT_EQ(carried.tiles, (std::set<std::int64_t>{3}));
    EXPECT_EQ(into[20 * 32 + 18], static_cast<std::uint16_t>(std::round(std::exp(neg.lo[0]) + 64)));

    neg.positiveCapture = true;
    // The positive is drawn again because the flag turns the tones round; an edit is meaningful
    // only against the picture it was made on. White now stands for the brightest value, e^hi.
    const auto pp = neg.softPositive();
    auto top = pp.rgba16;
    top[red] = 65535;
    std::vector<std::uint16_t> into2 = samples;
    neg.carryBack(pp.rgba16, top, into2);
    EXPECT_EQ(into2[20 * 32 + 18], static_cast<std::uint16_t>(std::min(65535.0, std::round(std::exp(neg.hi[0]) + 64))));
}

TEST(RawNegative, LinearisedFilesReceiveTableIndices) {
    const std::vector<std::uint16_t> table{0, 10, 20, 40};
    EXPECT_EQ(RawNegative::inverse(table, 5), 0);  // halfway: the lower index
    // 16 is 4 away from 20 and 6 away from 10, so index 2 wins. A value beyond the table, such as
    // 1000 below, takes the last index.
    EXPECT_EQ(RawNegative::inverse(table, 16), 2);
    EXPECT_EQ(RawNegative::inverse(table, 30), 2);
    EXPECT_EQ(RawNegative::inverse(table, 1000), 3);
    EXPECT_EQ(RawNegative::inverse(std::vector<std::uint16_t>{7}, 5), 0);

    auto cal = calibration(4, 4);
    cal.linearization = std::vector<std::uint16_t>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
    RawNegative n(std::vector<std::uint16_t>(4 * 4 * 3, 5), layout(4, 4, 3), cal);
    // Sample 5 is an index into the table and reads as 500.
    EXPECT_FLOAT_EQ((*n.lin)[0], 500.0f);
    const auto p = n.softPositive();
    auto changed = p.rgba16;
    changed[0] = 0;  // on a negative: the densest film, e^hi
    std::vector<std::uint16_t> into(4 * 4 * 3, 5);
    n.carryBack(p.rgba16, changed, into);
    // The stored sample must again be an index from 0 to 10. Writing the linear value itself would
    // point past the table when the file is read.
    EXPECT_EQ(into[0], RawNegative::inverse(*cal.linearization, std::exp(n.hi[0])));
}
