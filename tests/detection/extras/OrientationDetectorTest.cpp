/*
 * Checks the path from faces in a picture to the turn that stands it upright, then from the
 * guesses of many frames to one turn for a roll. Hand-made faces pin down the rounding to quarter
 * turns and the weighing of faces that disagree, and lists of guesses pin down how large a
 * majority has to be. The file-name key is checked by itself on paths, and a real portrait is run
 * through the image overload of guess() in all four positions.
 */
#include "detection/extras/OrientationDetector.h"

#include "platform/faces/FaceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace derodedo::OrientationDetector {
namespace {

using derodedo::testing::loadFaceFixture;
using derodedo::testing::placedOn;
using derodedo::testing::RGBAPicture;
using derodedo::testing::turnedClockwise;

// Face holds its roll in radians, while the cases below are easier to read in degrees.
double rad(double deg) { return deg * std::numbers::pi / 180; }

// One side length serves as both width and height, so in the table an upright face of full
// confidence weighs exactly its side: 0.2 gives 0.2.
Face face(double rollDeg, double side = 0.2, double confidence = 1) { return Face{rad(rollDeg), side, side, confidence}; }

TEST(OrientationDetector, GuessFromFaces) {
    // An empty degrees means that no guess is expected; the weight of such a case is a filler,
    // because the loop moves on before comparing it.
    struct Case {
        const char* what;
        std::vector<Face> faces;
        std::optional<int> degrees;
        double weight;
    };
    // A face's weight shrinks with its distance from the nearest quarter turn: at 20 degrees 0.2 x
    // (1 - 20/45) leaves about 0.111, while 21 degrees gives no guess. Faces that agree add up, so
    // 180 and -180 make 0.4. Where they disagree the winner needs a clear lead: 0.2 against 0.1 is
    // not enough, 0.3 against 0.1 is.
    const Case cases[] = {
        {"one upright face", {face(0)}, 0, 0.2},
        {"and a quarter-turned one of half the weight", {face(0), face(90, 0.1)}, std::nullopt, 0},
        {"rolled 20 degrees", {face(20)}, 0, 0.2 * (1 - 20.0 / 45)},
        {"rolled 21 degrees", {face(21)}, std::nullopt, 0},
        {"40 off a quarter", {face(130)}, std::nullopt, 0},
        {"minus a quarter", {face(-90)}, 270, 0.2},
        {"half turn either way", {face(180), face(-180)}, 180, 0.4},
        {"no roll", {Face{std::nullopt, 0.5, 0.5, 1}}, std::nullopt, 0},
        {"heavier by more than 2.5 times", {face(90, 0.3), face(0, 0.1)}, 90, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = guess(c.faces);
        ASSERT_EQ(g.has_value(), c.degrees.has_value());
        // Presence already matches here, so an empty guess was the expected one and must not be
        // dereferenced.
        if (!g) continue;
        EXPECT_EQ(g->degrees, *c.degrees);
        EXPECT_NEAR(g->weight, c.weight, 1e-9);
    }
}

TEST(OrientationDetector, RollConsensus) {
    // With the default weight of 1 the share by weight equals the share by count, which keeps the
    // majority cases easy to work out.
    auto many = [](int n, int degrees, double weight = 1) { return std::vector<Guess>(std::size_t(n), Guess{degrees, weight}); };
    auto join = [](std::vector<Guess> a, const std::vector<Guess>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<Guess> guesses;
        std::optional<int> turn;
    };
    // Two guesses never suffice, even at weight 100. Above that the share decides: 17 of 20 (85%)
    // fails, while 18 of 20 (90%) and 6 of 7 (about 85.7%) pass. In the mixed-weight case the
    // three light guesses bring 0.3 of a total of 5.3.
    const Case cases[] = {
        {"two, however strong", many(2, 90, 100), std::nullopt},
        {"three of 90", many(3, 90), 90},
        {"17 of 180 and 3 of 0", join(many(17, 180), many(3, 0)), std::nullopt},
        {"18 of 180 and 2 of 0", join(many(18, 180), many(2, 0)), 180},
        {"6 of 0 and 1 of 90", join(many(6, 0), many(1, 90)), 0},
        {"three light 90 and one heavy 0", join(many(3, 90, 0.1), many(1, 0, 5)), std::nullopt},
        {"270 stays 270", many(4, 270), 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(consensus(c.guesses), c.turn);
    }
}

TEST(OrientationDetector, RollKeyDropsTrailingFrameNumbers) {
    // The key is the directory, a bar and the stem without its trailing number groups, which may
    // repeat ("roll 3 04") or end in a letter ("12A"). A stem that is nothing but digits is kept
    // whole, whereas "_001" leaves an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"/scans/roll7/IMG_0012-2.tif", "/scans/roll7|IMG"},
        {"/scans/roll7/frame_12A.tif", "/scans/roll7|frame"},
        {"/scans/roll7/frame_13B.tif", "/scans/roll7|frame"},
        {"/scans/Scan E12.tif", "/scans|Scan"},
        {"/scans/roll 3 04.tif", "/scans|roll"},
        {"/scans/0012.tif", "/scans|0012"},
        {"/scans/_001.tif", "/scans|"},
        {"/scans/scan_123456.tif", "/scans|scan_123456"},  // six digits are not a frame number
    };
    for (auto [path, key] : cases) EXPECT_EQ(rollKey(path), key) << path;
}

TEST(OrientationDetector, GuessOnARealFaceStandsItUpright) {
    // The portrait turned q quarter turns clockwise wants (360 - 90 q) mod 360.
    RGBAPicture p = placedOn(loadFaceFixture(), 300, 300, 70, 60);
    // The picture is turned at the end of each pass, so pass q sees q quarter turns. For q = 1 the
    // expected turn is 270, for q = 3 it is 90.
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        auto image = gfx::Image::copying(std::size_t(p.width), std::size_t(p.height), std::size_t(p.width) * 4,
                                         gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                                         gfx::ColorSpace::sRGB(), p.rgba.data(), p.rgba.size());
        ASSERT_TRUE(image);
        const auto g = guess(image);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->degrees, (360 - 90 * q) % 360);
        EXPECT_GT(g->weight, 0);
        p = turnedClockwise(p);
    }
    // A plain canvas without a face, and after it a null image, must both end in no guess instead
    // of a failure.
    RGBAPicture flat = placedOn(RGBAPicture{}, 200, 100, 0, 0);
    auto plain = gfx::Image::copying(200, 100, 800, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), flat.rgba.data(),
                                     flat.rgba.size());
    EXPECT_FALSE(guess(plain));
    EXPECT_FALSE(guess(gfx::ImageRef{}));
}

}  // namespace
}  // namespace derodedo::OrientationDetector
