#include "repair/core/MaskOps.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace derodedo::Inpainter {
namespace {

using testing::countSet;
using testing::Film;

// Grainy film at 130 with one dark object painted on it and a mark over
// part of (or all of) it; what the growth must make of the mark.
struct GrowCase {
    const char* name;
    void (*paint)(Film&);             // the object
    void (*mark)(Film&, Mask&);       // the mark over it
    bool grows;                       // the mark grows to the whole object
    int reach = 6;                    // and marks nothing new farther out from its centre
    int radius = 5;                   // the object's: every pixel within it is marked
};

// A speck of radius 5, 100 levels darker than the film.
void speck(Film& f) {
    Mask none = f.emptyMask();
    testing::disc(f, none, 40, 40, 5, 30);
}
// Its left half marked.
void leftHalf(Film& f, Mask& m) {
    for (int y = 34; y <= 46; ++y)
        for (int x = 34; x <= 40; ++x)
            if ((x - 40) * (x - 40) + (y - 40) * (y - 40) <= 25) m[f.at(x, y)] = 1;
}
// All of it marked.
void whole(Film& f, Mask& m) { testing::disc(f, m, 40, 40, 6); }
// A faint speck: 12 levels, within what grain and picture make.
void faint(Film& f) {
    Mask none = f.emptyMask();
    testing::disc(f, none, 40, 40, 5, 118);
}
// A dark picture region (the left of the frame) with a mark at its edge.
void darkRegion(Film& f) {
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x <= 40; ++x) f.paint(x, y, 30);
}
void atTheEdge(Film& f, Mask& m) { testing::rect(f, m, 36, 36, 44, 44); }
// A dark hair across the frame, marked in its middle.
void hair(Film& f) {
    for (int x = 0; x < f.w; ++x)
        for (int y = 39; y <= 41; ++y) f.paint(x, y, 30);
}
void hairMiddle(Film& f, Mask& m) { testing::rect(f, m, 36, 38, 44, 42); }
// A ring round the speck's edge that leaves its core out, as a loop's
// finder or a refined blob marks a blot.
void ring(Film& f, Mask& m) {
    for (int y = 30; y <= 50; ++y)
        for (int x = 30; x <= 50; ++x) {
            const int d2 = (x - 40) * (x - 40) + (y - 40) * (y - 40);
            if (d2 >= 9 && d2 <= 36) m[f.at(x, y)] = 1;
        }
}
// The speck on a dark stem running down the frame: growing by contrast
// alone runs on along the stem.
void speckOnStem(Film& f) {
    for (int y = 0; y < f.h; ++y)
        for (int x = 37; x <= 43; ++x) f.paint(x, y, 70);
    speck(f);
}
// A dark hair curled into a loop round clean film: what it rings is film.
void hairLoop(Film& f) {
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const double d = std::hypot(x - 40.0, y - 40.0);
            if (d >= 14 && d <= 16) f.paint(x, y, 30);
        }
}
void theLoop(Film& f, Mask& m) {
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const double d = std::hypot(x - 40.0, y - 40.0);
            if (d >= 13 && d <= 17) m[f.at(x, y)] = 1;
        }
}

// Leaves of a plant, ellipses of (cx, cy, rx, ry), that touch the speck's
// right side and one another.
constexpr int kLeaves[][4] = {{56, 40, 11, 7}, {62, 28, 8, 6}, {63, 52, 9, 6}};
bool inLeaf(int x, int y) {
    for (const auto& l : kLeaves)
        if (std::hypot(double(x - l[0]) / l[2], double(y - l[1]) / l[3]) <= 1) return true;
    return false;
}
// The speck beside a green plant on a grey wall: dark green leaves with
// veins, as dark as the speck's edge.
void speckBesideAPlant(Film& f) {
    speck(f);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            if (inLeaf(x, y) && std::hypot(x - 40, y - 40) > 5) {
                const double vein = (x + y) % 7 == 0 ? 14 : 0;
                f.ch(x, y, 0) = static_cast<std::uint8_t>(30 + vein);
                f.ch(x, y, 1) = static_cast<std::uint8_t>(78 + vein);
                f.ch(x, y, 2) = static_cast<std::uint8_t>(26 + vein);
            }
}
// A plant in grey (a black-and-white print): nothing but the other leaves
// round it, as dark as the speck's edge, tells the leaf the speck touches
// from more of the speck.
void speckBesideAGreyPlant(Film& f) {
    speck(f);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            if (std::hypot((x - 52) / 7.0, (y - 40) / 5.0) <= 1 && std::hypot(x - 40, y - 40) > 5)
                f.paint(x, y, f.lumaAt(x, y) - 78);
    for (int y = 0; y < f.h; ++y)  // leaves of the plant beyond, apart from the speck
        for (int x = 0; x < f.w; ++x)
            if (std::hypot((x - 30) / 6.0, (y - 20) / 4.0) <= 1 || std::hypot((x - 26) / 5.0, (y - 58) / 7.0) <= 1)
                f.paint(x, y, f.lumaAt(x, y) - 78);
}

// The speck on an iris against the pupil: a round dark disc beside it,
// past half the speck's contrast but well short of its level.
void speckBesideAPupil(Film& f) {
    Mask none = f.emptyMask();
    testing::disc(f, none, 52, 40, 7, 62);
    speck(f);
}
// A blot of two dark lobes joined by a grey seam, lighter than its core
// but past half its contrast, where the mark ends: the right lobe touches
// only the mark's grey edge, none of its dark core.
void speckWithAGreySeam(Film& f) {
    speck(f);
    for (int y = 35; y <= 45; ++y)
        for (int x = 39; x <= 40; ++x)
            if ((x - 40) * (x - 40) + (y - 40) * (y - 40) <= 25) f.paint(x, y, 75);
}
// The speck with a short grey spur off its right side, as light as the
// seam; the mark covers the speck and stops at the spur.
void speckWithAGreySpur(Film& f) {
    speck(f);
    for (int y = 39; y <= 41; ++y)
        for (int x = 46; x <= 47; ++x) f.paint(x, y, 75);
}
void theSpeck(Film& f, Mask& m) { testing::disc(f, m, 40, 40, 5); }
// A small pupil beside the speck, and a brush's wide stroke over the speck
// that covers the pupil's near edge: the stroke is far larger than the
// speck, the pupil's rest a small share of it, yet a shape about as large
// as the speck itself.
void speckBesideASmallPupil(Film& f) {
    Mask none = f.emptyMask();
    testing::disc(f, none, 54, 40, 4, 62);
    speck(f);
}
void aWideStroke(Film& f, Mask& m) { testing::disc(f, m, 40, 40, 12); }
// A storm sky: a dark band of cloud over a bright one, their edge sharp,
// the cloud mottled (darker in places than half a black blot's contrast
// with the bright band); and a black blot of radius 11 across the edge,
// `below` px under it.
void stormSky(Film& f, int below) {
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const double edge = 40 - below + 3 * std::sin(x / 23.0);
            const double cloud = 8 * std::sin(x / 13.0 + y / 29.0) * std::cos(y / 11.0 - x / 37.0);
            f.paint(x, y, (y < edge ? 62 : 198) + cloud + f.lumaAt(x, y) - 130);
        }
    Mask none = f.emptyMask();
    testing::disc(f, none, 40, 40, 11, 12);
}
void blotAcrossTheCloudsEdge(Film& f) { stormSky(f, 2); }
void blotBelowTheCloudsEdge(Film& f) { stormSky(f, 6); }
// The blot marked but for its rim on the right.
void mostOfTheBlot(Film& f, Mask& m) {
    testing::disc(f, m, 40, 40, 11);
    for (int y = 28; y <= 52; ++y)
        for (int x = 47; x <= 52; ++x)
            if ((x - 40) * (x - 40) + (y - 40) * (y - 40) > 100) m[f.at(x, y)] = 0;
}

class GrowToObjects : public ::testing::TestWithParam<GrowCase> {};

TEST_P(GrowToObjects, AMarkGrowsOverTheRestOfACompactSpeckOnly) {
    const GrowCase& c = GetParam();
    Film f = testing::flatFilm(80, 80, 130, 3, 11);
    c.paint(f);
    Mask m = f.emptyMask();
    c.mark(f, m);
    const Mask before = m;
    const int added = growToObjects(m, f.rgba, f.w, f.h);
    for (std::size_t i = 0; i < m.size(); ++i) ASSERT_TRUE(!before[i] || m[i]) << c.name;  // never shrinks
    if (!c.grows) {
        EXPECT_EQ(added, 0) << c.name;
        EXPECT_EQ(m, before) << c.name;
        return;
    }
    EXPECT_GT(added, 0) << c.name;
    // Every pixel of the speck is marked now, and nothing beyond its edge.
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const int d2 = (x - 40) * (x - 40) + (y - 40) * (y - 40);
            if (d2 <= c.radius * c.radius) {
                EXPECT_TRUE(m[f.at(x, y)]) << c.name << " at " << x << "," << y;
            }
            if (d2 > c.reach * c.reach) {
                EXPECT_FALSE(m[f.at(x, y)] && !before[f.at(x, y)]) << c.name << " at " << x << "," << y;
            }
        }
    EXPECT_EQ(countSet(m), countSet(before) + added);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowToObjects,
                         ::testing::Values(GrowCase{"halfMarkedSpeck", speck, leftHalf, true},
                                           GrowCase{"wholeSpeck", speck, whole, false},
                                           GrowCase{"faintSpeck", faint, leftHalf, false},
                                           GrowCase{"darkPictureRegion", darkRegion, atTheEdge, false},
                                           GrowCase{"hairAcross", hair, hairMiddle, false},
                                           GrowCase{"ringAroundTheCore", speck, ring, true},
                                           GrowCase{"ringOnADarkStem", speckOnStem, ring, true},
                                           // Grown by its core, with a soft edge of 2 px round it.
                                           GrowCase{"halfMarkedSpeckOnADarkStem", speckOnStem, leftHalf, true, 7},
                                           GrowCase{"hairLoopRingsFilm", hairLoop, theLoop, false},
                                           // The speck grows; the leaves it touches are picture.
                                           GrowCase{"speckBesideAGreenPlant", speckBesideAPlant, leftHalf, true},
                                           // In grey the leaf lies past half the speck's contrast, as
                                           // more of the speck would, but short of its level: the
                                           // speck grows, with its soft edge, and the leaf stays.
                                           GrowCase{"speckBesideAGreyPlant", speckBesideAGreyPlant,
                                                    leftHalf, true, 7},
                                           // The speck grows, with its soft edge; the pupil stays.
                                           GrowCase{"speckBesideAPupil", speckBesideAPupil, leftHalf, true, 7},
                                           // The lobe beyond the seam grows as well.
                                           GrowCase{"speckWithAGreySeam", speckWithAGreySeam, leftHalf, true},
                                           // The spur is a thin part of the speck, not a shape of its
                                           // own as the pupil and the grey leaf are.
                                           GrowCase{"speckWithAGreySpur", speckWithAGreySpur, theSpeck, true, 8},
                                           GrowCase{"wideStrokeBesideASmallPupil", speckBesideASmallPupil,
                                                    aWideStroke, false},
                                           // Its rim grows; the cloud is picture.
                                           GrowCase{"blotAcrossTheCloudsEdge", blotAcrossTheCloudsEdge,
                                                    mostOfTheBlot, true, 13, 11},
                                           GrowCase{"blotBelowTheCloudsEdge", blotBelowTheCloudsEdge,
                                                    mostOfTheBlot, true, 13, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

// A blot sheds crumbs: dots as dark as its edge a few pixels off it that no
// mark reached. They go with the blot, and only with a blot; a dark stroke
// beside it is picture however close.
struct CrumbCase {
    const char* name;
    int blot;           // the blot's radius, marked whole
    int gap;            // the crumbs' distance from its edge
    bool stroke;        // the dark thing beside it is a short line, not dots
    bool taken;
};

class Crumbs : public ::testing::TestWithParam<CrumbCase> {};

TEST_P(Crumbs, GoWithTheBlotTheyLieBeside) {
    const CrumbCase& c = GetParam();
    Film f = testing::flatFilm(96, 96, 130, 3, 7);
    Mask m = f.emptyMask();
    testing::disc(f, m, 48, 48, c.blot + 1);
    Mask none = f.emptyMask();
    testing::disc(f, none, 48, 48, c.blot, 30);
    Mask beside = f.emptyMask();
    const int at = 48 + c.blot + 1 + c.gap;
    if (c.stroke) {
        testing::rect(f, beside, at, 42, at + 1, 53, 40);
    } else {
        testing::disc(f, beside, at + 1, 48, 1, 40);
        testing::disc(f, beside, 48, at + 1, 1, 40);
    }
    const Mask before = m;
    growToObjects(m, f.rgba, f.w, f.h);
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (!beside[i]) continue;
        EXPECT_EQ(m[i] != 0, c.taken) << c.name << " at " << i % f.w << "," << i / f.w;
    }
    for (std::size_t i = 0; i < m.size(); ++i) ASSERT_TRUE(!before[i] || m[i]) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Crumbs,
                         ::testing::Values(CrumbCase{"crumbsOfABlot", 9, 3, false, true},
                                           CrumbCase{"crumbsTooFarOff", 9, 9, false, false},
                                           CrumbCase{"dotsBesideASmallSpeck", 4, 3, false, false},
                                           CrumbCase{"aStrokeBesideABlot", 9, 3, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace derodedo::Inpainter
