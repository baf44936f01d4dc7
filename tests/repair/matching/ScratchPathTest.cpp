/*
 * Draws synthetic scratches along a slanted line and checks that levelAlongPath levels them,
 * follows them past the stroke or leaves the picture alone. The helpers give the line's geometry,
 * a film with a chosen cross profile, a two-point stroke over part of the line and the mean luma
 * left along it. Film and measurement share a fixed 320 by 220 frame, so the sizes written in each
 * have to change together.
 */
#include "repair/matching/LineRepair.h"

#include "LogCapture.h"
#include "MatchingFixtures.h"
#include "TestSupport.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::ScopedEnv;

// Distance of (x, y) from the line through (x0, y0) and (x1, y1), and the
// position along it (0 … 1 between the two points).
struct Line {
    double x0, y0, x1, y1;
    double dist(double x, double y) const {
        // The cross product over the length, whose sign tells the side: on kLine, (30, 70) gives
        // (0 * 90 - 10 * 260) / 275.1, about -9.5, so points below the line are negative.
        // Coinciding end points would divide by zero.
        const double dx = x1 - x0, dy = y1 - y0, l = std::hypot(dx, dy);
        return ((x - x0) * dy - (y - y0) * dx) / l;
    }
    double along(double x, double y) const {
        const double dx = x1 - x0, dy = y1 - y0;
        return ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy);
    }
};

// Film at `level` with grain; a scratch whose cross profile is `profile(d)`
// (d = signed distance from the line) between the line's two end points.
template <typename Profile>
Film scratched(double level, double grain, const Line& line, Profile profile, std::uint64_t seed = 21) {
    Film f = testing::makeFilm(320, 220, [&](int x, int y) {
        const double a = line.along(x, y);
        if (a < 0 || a > 1) return level;
        return level + profile(line.dist(x, y));
    }, grain, seed);
    return f;
}

const Line kLine{30, 60, 290, 150};

// Both bounds are fractions of the line: 0.4 and 0.6 on kLine give the points (134, 96) and (186,
// 114).
std::vector<PathPoint> strokeAlong(const Line& l, double from, double to) {
    return {{l.x0 + (l.x1 - l.x0) * from, l.y0 + (l.y1 - l.y0) * from},
            {l.x0 + (l.x1 - l.x0) * to, l.y0 + (l.y1 - l.y0) * to}};
}

// Averages a band one pixel wide about the line, so a narrow profile is measured near its peak. A
// range without a pixel in the band would divide 0 by 0.
double meanOnLine(const Bytes& rgba, const Line& l, double from, double to) {
    double s = 0;
    int n = 0;
    for (int y = 0; y < 220; ++y)
        for (int x = 0; x < 320; ++x) {
            const double a = l.along(x, y);
            if (a < from || a > to || std::fabs(l.dist(x, y)) > 0.5) continue;
            s += luma(rgba, y * 320 + x);
            ++n;
        }
    return s / n;
}

TEST(ScratchPath, LevelsABrightScratchAndFollowsItPastTheStroke) {
    const Film f = scratched(110, 2, kLine, [](double d) { return 35 * std::exp(-d * d / 2); });
    Bytes into = f.rgba;
    Words twin = f.twin();
    const auto [px, refused] = levelAlongPath(into, &twin, f.rgba, 320, 220, strokeAlong(kLine, 0.4, 0.6), 4);
    EXPECT_FALSE(refused);
    ASSERT_FALSE(px.empty());
    // Under the stroke and beyond both of its ends at least four fifths of
    // the scratch are gone.
    for (auto [from, to] : {std::pair{0.4, 0.6}, std::pair{0.1, 0.3}, std::pair{0.7, 0.9}}) {
        // The profile peaks at 35 and is still about 30.9 at 0.5 px from the line, which leaves
        // room above the bound of 25 for grain.
        const double before = meanOnLine(f.rgba, kLine, from, to) - 110;
        const double after = meanOnLine(into, kLine, from, to) - 110;
        EXPECT_GT(before, 25) << from;
        EXPECT_LT(std::fabs(after), 0.2 * before) << from;
    }
    // Film away from the scratch keeps its pixels; the twin moves in step.
    for (int p : px) {
        ASSERT_LE(std::fabs(kLine.dist(p % 320, p / 320)), 12.0);
        // 257 scales 8 bits to 16 (255 * 257 = 65535), so the allowed gap is one 8-bit level.
        ASSERT_NEAR(twin[static_cast<std::size_t>(p) * 4], into[static_cast<std::size_t>(p) * 4] * 257.0, 257);
    }
    EXPECT_EQ(into[static_cast<std::size_t>(10 * 320 + 10) * 4], f.rgba[static_cast<std::size_t>(10 * 320 + 10) * 4]);
}

TEST(ScratchPath, DumpsThePointsWhenAsked) {
    const Film f = scratched(110, 2, kLine, [](double d) { return 35 * std::exp(-d * d / 2); });
    testing::TempDir dir;
    const std::string path = (dir / "points.txt").string();
    ScopedEnv dump("DERODEDO_LINEPATH_DUMP", path.c_str());
    Bytes into = f.rgba;
    levelAlongPath(into, nullptr, f.rgba, 320, 220, strokeAlong(kLine, 0.4, 0.6), 4);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.back(), '\n');
    std::istringstream lines(s);
    std::string line;
    std::string tags;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string x, y, tag;
        fields >> x >> y >> tag;
        // A coordinate has to be written with a point or an exponent, even when its value is
        // whole.
        ASSERT_NE(x.find_first_of(".e"), std::string::npos) << line;
        // Runs of one tag collapse into one entry, so b b s s f becomes bsf; a tag coming back
        // later would be added again and fail the comparison.
        if (tags.empty() || tags.back() != tag[0]) tags += tag;
    }
    EXPECT_EQ(tags, "bsf");
}

TEST(ScratchPath, ShortStrokesFindNothing) {
    const Film f = scratched(110, 2, kLine, [](double d) { return 35 * std::exp(-d * d / 2); });
    Bytes into = f.rgba;
    testing::LogCapture log;
    // 18 unit steps after the first point: 19 points.
    auto [none, r1] = levelAlongPath(into, nullptr, f.rgba, 320, 220, {{100, 40}, {118, 40}}, 4);
    // Too short a stroke is no refusal: the list is empty, the refusal stays unset and the picture
    // is unchanged.
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(r1);
    EXPECT_EQ(into, f.rgba);
    EXPECT_TRUE(log.contains("linepath: stroke too short (19 px)")) << log.text();
    // One step more is long enough to go on.
    log.clear();
    levelAlongPath(into, nullptr, f.rgba, 320, 220, {{100, 40}, {119, 40}}, 4);
    EXPECT_FALSE(log.contains("too short")) << log.text();
}

// Each case must be refused with its own result and leave the picture as it was. The film is made
// with grain 0, so the outcome rests on the profile, the level and the signal-to-noise bar.
TEST(ScratchPath, Refusals) {
    struct Case {
        const char* name;
        std::function<double(double)> profile;
        double level;
        LineRefusal expect;
        const char* minSnr;
        const char* why;  // the log's reason: gouges come from an inverted profile or a clipped centre
    } cases[] = {
        {"a picture edge", [](double d) { return 80 * std::clamp((d + 4) / 8, 0.0, 1.0); }, 80, LineRefusal::edge,
         nullptr, "linepath: REFUSED, edge: "},
        {"a bright mark with dark flanks", [](double d) {
             // This gives about 45 above the film at d = 0 and about 30 below it at d = 4 on
             // either side.
             return 45 * std::exp(-d * d / 2) - 30 * std::exp(-(std::fabs(d) - 4) * (std::fabs(d) - 4) / 2);
         }, 110, LineRefusal::gouge, nullptr, "linepath: REFUSED, gouge at "},
        {"a dark scratch clipped to black on film of 60", [](double d) { return std::fabs(d) < 1.6 ? -60.0 : 0.0; }, 60,
         LineRefusal::gouge, nullptr, "linepath: REFUSED, blown out at "},
        {"a scratch under an impossible signal-to-noise bar",
         [](double d) { return 35 * std::exp(-d * d / 2); }, 110, LineRefusal::faint, "1e12", nullptr},
    };
    for (const Case& c : cases) {
        ScopedEnv snr("DERODEDO_LINE_MINSNR", c.minSnr);
        const Film f = scratched(c.level, 0, kLine, c.profile);
        Bytes into = f.rgba;
        testing::LogCapture log;
        const auto [px, refused] = levelAlongPath(into, nullptr, f.rgba, 320, 220, strokeAlong(kLine, 0.3, 0.7), 4);
        EXPECT_TRUE(px.empty()) << c.name;
        ASSERT_TRUE(refused) << c.name;
        EXPECT_EQ(*refused, c.expect) << c.name << " got " << lineRefusalName(*refused);
        EXPECT_EQ(into, f.rgba) << c.name;
        // Two cases share the gouge result and are told apart by the log text. The faint case has
        // no text to match, and its log must not contain REFUSED at all.
        if (c.why) {
            EXPECT_EQ(log.count(c.why), 1u) << c.name << "\n" << log.text();
        }
        EXPECT_EQ(log.count("REFUSED"), c.why ? 1u : 0u) << c.name << "\n" << log.text();
    }
}

TEST(ScratchPath, ADarkScratchOnDarkFilmIsNotBlownOut) {
    // Centre at 0 but the film only at 59: too little headroom to call it
    // clipped, so the scratch is levelled.
    const Film f = scratched(59, 0, kLine, [](double d) { return std::fabs(d) < 1.6 ? -59.0 : 0.0; });
    Bytes into = f.rgba;
    const auto [px, refused] = levelAlongPath(into, nullptr, f.rgba, 320, 220, strokeAlong(kLine, 0.3, 0.7), 4);
    // The message dereferences refused, which is fine because it is built only when the assertion
    // fails, and then refused holds a value.
    ASSERT_FALSE(refused) << lineRefusalName(*refused);
    ASSERT_FALSE(px.empty());
    // Under the stroke and past both of its ends the black line comes back
    // to the film's level.
    for (auto [from, to] : {std::pair{0.3, 0.7}, std::pair{0.1, 0.3}, std::pair{0.7, 0.9}}) {
        // Subtracting from 59 makes the drop of a dark line positive. The black core reaches 1.6
        // px to each side, so it covers the whole measured band.
        const double before = 59 - meanOnLine(f.rgba, kLine, from, to);
        const double after = 59 - meanOnLine(into, kLine, from, to);
        EXPECT_GT(before, 55) << from;
        EXPECT_LT(std::fabs(after), 0.1 * before) << from;
    }
    for (int p : px) ASSERT_LE(std::fabs(kLine.dist(p % 320, p / 320)), 12.0);
    EXPECT_EQ(into[static_cast<std::size_t>(10 * 320 + 10) * 4], f.rgba[static_cast<std::size_t>(10 * 320 + 10) * 4]);
}

TEST(ScratchPath, RefusesUnusableArguments) {
    const Film f = scratched(110, 2, kLine, [](double d) { return 35 * std::exp(-d * d / 2); });
    Bytes into = f.rgba;
    std::optional<LineRefusal> r;
    // Unusable arguments give an empty list with r left unset, which sets them apart from a
    // refused scratch.
    EXPECT_TRUE(levelAlongPathImpl(into, nullptr, f.rgba, 320, 220, strokeAlong(kLine, 0.3, 0.7),
                                   std::numeric_limits<double>::quiet_NaN(), true, r).empty());
    // The buffers hold 220 rows, so a height of 219 does not match their size.
    EXPECT_TRUE(levelAlongPathImpl(into, nullptr, f.rgba, 320, 219, strokeAlong(kLine, 0.3, 0.7), 4, true, r).empty());
    EXPECT_FALSE(r);
    EXPECT_EQ(into, f.rgba);
}

}  // namespace
}  // namespace derodedo::Inpainter
