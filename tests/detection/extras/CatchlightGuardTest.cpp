#include "detection/extras/CatchlightGuard.h"
#include "detection/extras/FaceColour.h"

#include "platform/faces/FaceFinder.h"
#include "platform/faces/FaceFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

namespace derodedo::CatchlightGuard {
namespace {

using derodedo::testing::enlarged;
using derodedo::testing::halved;
using derodedo::testing::loadFaceFixture;
using derodedo::testing::placedOn;
using derodedo::testing::RGBAPicture;

constexpr int kSide = 400;

// The portrait on a grey canvas, and its eye boxes as the guard derives them
// (the canvas is small enough to be searched at full size).
struct Portrait {
    RGBAPicture picture = placedOn(loadFaceFixture(), kSide, kSide, 120, 110);
    std::vector<EyeBox> eyes;
    Portrait() {
        auto faces = faces::FaceFinder::landmarks(picture.rgba.data(), kSide, kSide, kSide * 4, faces::Orientation::up);
        if (!faces || faces->size() != 1) return;
        const auto& f = faces->front();
        for (const auto* eye : {&f.leftEye, &f.rightEye}) {
            if (!*eye) continue;
            double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
            for (const auto& p : **eye) {
                const double X = (f.box.x + p.x * f.box.width) * kSide, Y = (f.box.y + p.y * f.box.height) * kSide;
                minX = std::min(minX, X), maxX = std::max(maxX, X), minY = std::min(minY, Y), maxY = std::max(maxY, Y);
            }
            eyes.push_back({minX, kSide - maxY, maxX - minX, maxY - minY});
        }
    }
};

// The catchlight tests look at the catchlight rule alone: the features'
// clearing would take every mark in an eye.
constexpr Options catchlightsOnly{.features = false};

struct Map {
    std::vector<float> p = std::vector<float>(std::size_t(kSide) * kSide, 0.0f);
    // A block of w x h detections with its top-left pixel at (x, y).
    Map& block(int x, int y, int w, int h, float v = 0.9f) {
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) p[std::size_t(yy) * kSide + std::size_t(xx)] = v;
        return *this;
    }
    float at(int x, int y) const { return p[std::size_t(y) * kSide + std::size_t(x)]; }
};

TEST(CatchlightGuard, CatchlightIsKeptOutWhileANearbySpeckStays) {
    Portrait portrait;
    ASSERT_EQ(portrait.eyes.size(), 2u);
    const EyeBox& eye = portrait.eyes[0];
    const int cx = int(eye.x + eye.width / 2), cy = int(eye.y + eye.height / 2);
    Map map;
    map.block(cx, cy, 2, 2).block(cx - 1, cy + 30, 3, 3);
    map.p[std::size_t(cy - 2) * kSide + std::size_t(cx)] = 0.1f;  // faint, below the cut, inside the grown box
    const Stats s = protect(map.p, portrait.picture.rgba, kSide, kSide, catchlightsOnly);
    EXPECT_EQ(s.faces, 1);
    EXPECT_EQ(s.eyes, 2);
    EXPECT_EQ(s.kept, 1);
    EXPECT_EQ(s.keptPx, 5);  // the 2 x 2 catchlight and the faint value beside it
    ASSERT_EQ(s.where_.size(), 1u);
    EXPECT_EQ(s.where_[0].rfind("mark at " + std::to_string(cx) + "," + std::to_string(cy) + " (2x2 px) in eye box ", 0),
              0u)
        << s.where_[0];
    EXPECT_EQ(map.at(cx, cy), 0.0f);
    EXPECT_EQ(map.at(cx, cy - 2), 0.0f);
    EXPECT_EQ(map.at(cx, cy + 31), 0.9f);  // the speck on the cheek stays
}

TEST(CatchlightGuard, OnlySmallRoundCentralDetectionsCount) {
    Portrait portrait;
    ASSERT_EQ(portrait.eyes.size(), 2u);
    const EyeBox eye = portrait.eyes[0];
    ASSERT_GT(eye.width, eye.height);  // an eye is wider than tall: t runs across it
    const int cx = int(eye.x + eye.width / 2), cy = int(eye.y + eye.height / 2);
    struct Case {
        const char* what;
        int x, y, w, h;
        bool cleared;
    };
    const Case cases[] = {
        {"2 x 2 in the middle", cx, cy, 2, 2, true},
        {"1 x 2 is round", cx, cy, 2, 1, true},
        {"1 x 3 is not", cx, cy, 3, 1, false},
        {"outer 15 % of the eye", int(eye.x + 0.05 * eye.width), cy, 2, 2, false},
        {"a lash across the eye", int(eye.x) - 10, cy, int(eye.width) + 20, 1, false},
        {"too large for the eye", cx - 5, cy - 4, 10, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        map.block(c.x, c.y, c.w, c.h);
        const Stats s = protect(map.p, portrait.picture.rgba, kSide, kSide, catchlightsOnly);
        EXPECT_EQ(map.at(c.x, c.y) == 0.0f, c.cleared);
        EXPECT_EQ(s.kept, c.cleared ? 1 : 0);
    }

    // Two catchlights in one eye: both cleared, two descriptions.
    Map two;
    two.block(int(eye.x + 0.3 * eye.width), cy, 2, 2).block(int(eye.x + 0.7 * eye.width), cy, 2, 2);
    const Stats s = protect(two.p, portrait.picture.rgba, kSide, kSide, catchlightsOnly);
    EXPECT_EQ(s.kept, 2);
    EXPECT_EQ(s.where_.size(), 2u);
}

// The face's own box as the guard finds it, in the canvas's pixels.
faces::NormRect faceBox() {
    Portrait portrait;
    auto found = faces::FaceFinder::landmarks(portrait.picture.rgba.data(), kSide, kSide, kSide * 4,
                                              faces::Orientation::up);
    if (!found || found->size() != 1) return {};
    const faces::NormRect b = found->front().box;
    return {b.x * kSide, (1 - b.y - b.height) * kSide, b.width * kSide, b.height * kSide};
}

TEST(CatchlightGuard, MarksOnAFacesFeaturesGoAndASpeckOnTheCheekStays) {
    Portrait portrait;
    const faces::NormRect f = faceBox();
    ASSERT_GT(f.width, 40.0);
    auto px = [&](double u, double v) { return std::pair{int(f.x + u * f.width), int(f.y + v * f.height)}; };
    struct Case {
        const char* what;
        double u, v;  // the mark's place as shares of the face box
        bool cleared;
    };
    const Case cases[] = {
        {"on an eye", 0.32, 0.38, true},       {"on the other eye", 0.68, 0.38, true},
        {"on the nose", 0.5, 0.6, true},       {"on the mouth", 0.5, 0.82, true},
        {"on a cheek", 0.15, 0.72, false},     {"on the other cheek", 0.86, 0.72, false},
        {"on the forehead", 0.5, 0.06, false}, {"beside the face", 1.4, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [x, y] = px(c.u, c.v);
        Map map;
        map.block(x - 2, y - 2, 5, 5);
        const Stats s = protect(map.p, portrait.picture.rgba, kSide, kSide);
        EXPECT_EQ(map.at(x, y) == 0.0f, c.cleared);
        // A small round mark in an eye goes as a catchlight first.
        EXPECT_EQ(s.featureMarks + s.kept, c.cleared ? 1 : 0);
    }

    // Only the caller's options turn the features' clearing off, never the
    // environment.
    const auto [x, y] = px(0.5, 0.6);
    ::setenv("DERODEDO_FACE_FEATURES", "0", 1);
    Map nose;
    nose.block(x - 2, y - 2, 5, 5);
    protect(nose.p, portrait.picture.rgba, kSide, kSide);
    ::unsetenv("DERODEDO_FACE_FEATURES");
    EXPECT_EQ(nose.at(x, y), 0.0f);
    nose.block(x - 2, y - 2, 5, 5);
    const Stats s = protect(nose.p, portrait.picture.rgba, kSide, kSide, catchlightsOnly);
    EXPECT_EQ(nose.at(x, y), 0.9f);
    EXPECT_EQ(s.featureMarks, 0);
}

// On a face as large as a portrait's at a film scanner's resolution the
// features are far larger than a speck of dust: a blot the net is sure of,
// a fiftieth of the face's box or smaller, is dust on them and stays; one
// as large as an eye goes, and so do a faint one, a sliver along a
// feature's edge and a speck of a few pixels (a pore, a lash's tip). The
// same blot on a small face goes (the case above).
TEST(CatchlightGuard, DustOnALargeFacesFeaturesStaysWhereAFeatureSizedMarkGoes) {
    constexpr int side = 720;
    const RGBAPicture picture = placedOn(enlarged(loadFaceFixture(), 3), side, side, 120, 105);
    auto found = faces::FaceFinder::landmarks(picture.rgba.data(), side, side, side * 4, faces::Orientation::up);
    ASSERT_TRUE(found && found->size() == 1);
    const faces::NormRect b = found->front().box;
    const double fx = b.x * side, fy = (1 - b.y - b.height) * side, fw = b.width * side, fh = b.height * side;
    ASSERT_GE(fw, 250.0);
    const auto square = [&](double share) { return int(std::sqrt(share * fw * fh)); };
    struct Case {
        const char* what;
        double u, v;  // the mark's centre as shares of the face box
        int w, h;     // its size in pixels
        float answer;
        bool stays;
    };
    const Case cases[] = {
        {"a blot on the nose", 0.5, 0.6, square(0.004), square(0.004), 0.9f, true},
        {"a blot on the mouth", 0.5, 0.82, square(0.015), square(0.015), 0.9f, true},
        {"a blot between the eyes", 0.5, 0.4, square(0.002), square(0.002), 0.9f, true},
        {"a hair over an eye", 0.32, 0.3, int(0.2 * fw), 2, 0.9f, true},
        {"a mark as large as an eye", 0.32, 0.38, square(0.03), square(0.03), 0.9f, false},
        {"a mark over the mouth", 0.5, 0.82, square(0.04), square(0.04), 0.9f, false},
        {"a faint blot on the nose", 0.5, 0.6, square(0.004), square(0.004), 0.6f, false},
        {"a sliver along the lips", 0.5, 0.82, 24, 2, 0.9f, false},
        {"a speck of a few pixels on the nose", 0.5, 0.6, 5, 5, 0.9f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> map(std::size_t(side) * side, 0.0f);
        const int cx = int(fx + c.u * fw), cy = int(fy + c.v * fh);
        for (int y = cy - c.h / 2; y < cy - c.h / 2 + c.h; ++y)
            for (int x = cx - c.w / 2; x < cx - c.w / 2 + c.w; ++x) map[std::size_t(y) * side + std::size_t(x)] = c.answer;
        protect(map, picture.rgba, side, side);
        EXPECT_EQ(map[std::size_t(cy) * side + std::size_t(cx)] > 0.3f, c.stays);
    }
}

TEST(CatchlightGuard, AMarkCoveringTheFaceGoesWhereALineAcrossItStaysWhole) {
    Portrait portrait;
    const faces::NormRect f = faceBox();
    ASSERT_GT(f.width, 40.0);
    // The whole face marked as one blot: nothing of it is left inside.
    Map blot;
    blot.block(int(f.x), int(f.y), int(f.width), int(f.height));
    protect(blot.p, portrait.picture.rgba, kSide, kSide);
    long left = 0;
    for (float v : blot.p) left += v > 0.3f;
    EXPECT_EQ(left, 0);

    // A crack, a scratch or a hair across the whole face is damage on it,
    // not a feature: it stays whole, over the nose and mouth as well.
    struct Line {
        const char* what;
        int x0, y0, x1, y1, width;
        bool stays;
    };
    const int l = int(f.x - 0.2 * f.width), r = int(f.x + 1.2 * f.width);
    const int cheeks = int(f.y + 0.72 * f.height), eyes = int(f.y + 0.38 * f.height);
    const Line lines[] = {
        {"a crack across the cheeks and the mouth's column", l, cheeks, r, cheeks, 2, true},
        {"a scratch down through the nose", int(f.x + 0.5 * f.width), int(f.y - 0.15 * f.height),
         int(f.x + 0.5 * f.width), int(f.y + 1.15 * f.height), 3, true},
        {"a hair across the eyes, corner to corner", int(f.x - 0.1 * f.width), int(f.y - 0.1 * f.height),
         int(f.x + 1.1 * f.width), int(f.y + 1.1 * f.height), 2, true},
        // What the net makes of the features themselves: a short line on
        // the mouth, a band over both eyes.
        {"a short line on the mouth", int(f.x + 0.3 * f.width), int(f.y + 0.82 * f.height),
         int(f.x + 0.7 * f.width), int(f.y + 0.82 * f.height), 3, false},
        {"a band over both eyes", l, eyes, r, eyes, int(0.14 * f.width), false},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.what);
        Map m;
        const int steps = std::max(std::abs(line.x1 - line.x0), std::abs(line.y1 - line.y0));
        for (int k = 0; k <= steps; ++k) {
            const int x = line.x0 + (line.x1 - line.x0) * k / steps, y = line.y0 + (line.y1 - line.y0) * k / steps;
            m.block(x - line.width / 2, y - line.width / 2, line.width, line.width);
        }
        const int mx = (line.x0 + line.x1) / 2, my = (line.y0 + line.y1) / 2;
        protect(m.p, portrait.picture.rgba, kSide, kSide);
        EXPECT_EQ(m.at(mx, my) > 0.3f, line.stays);
    }
}

// A picture of colours: stripes of red, green, blue and yellow.
constexpr std::uint8_t kStripeColours[4][3] = {{200, 60, 60}, {60, 160, 60}, {60, 80, 200}, {220, 200, 60}};

// The cascade reads grey and sees faces in grass, leaves and skies, often
// round a pair of dust blots, which the features' clearing then leaves. In
// a picture of colours a face of no skin's colour keeps its marks, unless
// the cascade finds both its eyes; in a grey or toned picture every face is
// of the picture's tone and keeps its features clear.
TEST(CatchlightGuard, AFaceOfNoSkinsColourInAPictureOfColoursKeepsItsMarks) {
    // Colour stripes round the face, the face's channels turned (red to
    // blue, green to red, blue to green) for one of no skin's colour, and
    // the whole picture in grey.
    const auto striped = [](RGBAPicture p) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                std::uint8_t* q = &p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4];
                if (q[0] == 128 && q[1] == 128 && q[2] == 128) std::copy_n(kStripeColours[(x / 20) % 4], 3, q);
            }
        return p;
    };
    const auto turned = [](RGBAPicture p) {
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            const std::uint8_t r = p.rgba[i], g = p.rgba[i + 1], b = p.rgba[i + 2];
            p.rgba[i] = g, p.rgba[i + 1] = b, p.rgba[i + 2] = r;
        }
        return p;
    };
    const auto grey = [](RGBAPicture p) {
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            const auto v = std::uint8_t((299 * p.rgba[i] + 587 * p.rgba[i + 1] + 114 * p.rgba[i + 2]) / 1000);
            p.rgba[i] = p.rgba[i + 1] = p.rgba[i + 2] = v;
        }
        return p;
    };
    const RGBAPicture small = halved(loadFaceFixture()), large = loadFaceFixture();
    struct Case {
        const char* what;
        RGBAPicture picture;
        int eyes;  // the eyes the cascade finds
        bool cleared;
    };
    const Case cases[] = {
        {"a face of skin", striped(placedOn(small, kSide, kSide, 150, 140)), 0, true},
        {"a face of no skin's colour", striped(placedOn(turned(small), kSide, kSide, 150, 140)), 0, false},
        {"the same in a grey picture", grey(striped(placedOn(turned(small), kSide, kSide, 150, 140))), 0, true},
        {"a face of no skin's colour with both eyes found", striped(placedOn(turned(large), kSide, kSide, 120, 110)), 2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto found = faces::FaceFinder::landmarks(c.picture.rgba.data(), kSide, kSide, kSide * 4, faces::Orientation::up);
        ASSERT_TRUE(found && found->size() == 1);
        const faces::FaceLandmarks& face = found->front();
        ASSERT_EQ(int(face.leftEye.has_value()) + int(face.rightEye.has_value()), c.eyes);
        const int x = int((face.box.x + 0.5 * face.box.width) * kSide);
        const int y = int((1 - face.box.y - face.box.height + 0.6 * face.box.height) * kSide);
        Map nose;
        nose.block(x - 2, y - 2, 5, 5);
        const Stats s = protect(nose.p, c.picture.rgba, kSide, kSide);
        EXPECT_EQ(nose.at(x, y) == 0.0f, c.cleared);
        EXPECT_EQ(s.notSkin, c.cleared ? 0 : 1);
    }
}

// Skin at a face's middle, light or dark; not a sky, grass, a flower or a
// taxi's yellow. The picture's tone: grey, sepia and a cyanotype are of one
// tone; a picture of colours is not, nor a field of grass all of one hue.
TEST(FaceColour, SkinIsToldFromTheColoursACascadeSeesFacesInAndAToneFromColours) {
    const auto filled = [](std::array<std::uint8_t, 3> c) {
        std::vector<std::uint8_t> px(40 * 40 * 4, 255);
        for (std::size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + std::ptrdiff_t(i));
        return px;
    };
    const struct {
        const char* what;
        std::array<std::uint8_t, 3> colour;
        bool skin;
    } colours[] = {
        {"light skin", {225, 180, 160}, true}, {"dark skin", {105, 72, 58}, true},
        {"tanned skin", {180, 122, 92}, true},  {"a sky", {150, 180, 220}, false},
        {"grass", {110, 140, 60}, false},       {"a taxi", {250, 205, 50}, false},
        {"a pink petal", {240, 80, 150}, false}, {"grey", {128, 128, 128}, false},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(skinAtMiddle(FaceBox{0, 0, 40, 40}, filled(c.colour), 40, 40), c.skin);
    }

    const auto toned = [](double r, double g, double b) {
        std::vector<std::uint8_t> px(64 * 64 * 4, 255);
        for (int i = 0; i < 64 * 64; ++i) {
            const double v = 40 + 3 * (i % 64);
            px[std::size_t(i) * 4] = std::uint8_t(v * r), px[std::size_t(i) * 4 + 1] = std::uint8_t(v * g),
                             px[std::size_t(i) * 4 + 2] = std::uint8_t(v * b);
        }
        return px;
    };
    EXPECT_TRUE(oneTone(toned(1, 1, 1), 64, 64));
    EXPECT_TRUE(oneTone(toned(1, 0.85, 0.65), 64, 64));
    EXPECT_TRUE(oneTone(toned(0.55, 0.75, 1), 64, 64));
    EXPECT_FALSE(oneTone(toned(0.8, 1, 0.5), 64, 64));  // a field of grass
    std::vector<std::uint8_t> stripes(64 * 64 * 4, 255);
    for (int i = 0; i < 64 * 64; ++i)
        std::copy_n(kStripeColours[(i % 64) / 16], 3, stripes.begin() + std::ptrdiff_t(i) * 4);
    EXPECT_FALSE(oneTone(stripes, 64, 64));
}

TEST(CatchlightGuard, SwitchedOffOrWrongSizesLeaveTheMapAlone) {
    Portrait portrait;
    ASSERT_EQ(portrait.eyes.size(), 2u);
    const EyeBox& eye = portrait.eyes[0];
    Map map;
    map.block(int(eye.x + eye.width / 2), int(eye.y + eye.height / 2), 2, 2);
    const std::vector<float> before = map.p;

    ::setenv("DERODEDO_CATCHLIGHT", "0", 1);
    EXPECT_FALSE(enabled());
    Stats s = protect(map.p, portrait.picture.rgba, kSide, kSide);
    ::unsetenv("DERODEDO_CATCHLIGHT");
    EXPECT_TRUE(enabled());
    EXPECT_EQ(map.p, before);
    EXPECT_EQ(s.faces + s.eyes + s.kept + s.keptPx, 0);

    std::vector<float> shortMap(before.begin(), before.end() - 1);
    s = protect(shortMap, portrait.picture.rgba, kSide, kSide);
    EXPECT_EQ(shortMap, std::vector<float>(before.begin(), before.end() - 1));
    EXPECT_EQ(s.faces, 0);

    // No face at all: nothing to protect.
    RGBAPicture flat = placedOn(RGBAPicture{}, kSide, kSide, 0, 0);
    s = protect(map.p, flat.rgba, kSide, kSide);
    EXPECT_EQ(s.faces, 0);
    EXPECT_EQ(map.p, before);
}

}  // namespace
}  // namespace derodedo::CatchlightGuard
