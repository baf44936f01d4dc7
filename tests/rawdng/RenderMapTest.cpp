/*
 * Checks the map between a host's render and the sensor, from plain arithmetic up to fitting it
 * from two pictures. The first tests build maps by hand from coefficients and send points, planes
 * and pictures through them. Then come the equation, homography and affine helpers, the cache and
 * the JSON form. The last two tests generate a texture and ask the fit to recover a known
 * distortion of it, or to refuse an unrelated picture.
 */
#include "rawdng/RenderMap.h"

#include "rawdng/RecordsJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace derodedo;

namespace {

// The render shows the sensor upright, uncropped, at scale 1.
RenderMap identityMap(int w, int h) {
    RenderMap m;
    // The first three coefficients are the centre and the weights of the render coordinates,
    // scaled to run from -1 to 1. With w = 400, x = 123.25 scales to -0.38375, and 200 - 0.38375 *
    // 200 gives 123.25 again.
    m.cx = {w / 2.0, w / 2.0, 0, 0, 0, 0, 0, 0, 0, 0};
    m.cy = {h / 2.0, 0, h / 2.0, 0, 0, 0, 0, 0, 0, 0};
    m.renderW = w;
    m.renderH = h;
    return m;
}

// The render turned by `deg` about its centre on the sensor.
RenderMap turnedMap(int w, int h, double deg) {
    const double t = deg * std::numbers::pi / 180, c = std::cos(t), s = std::sin(t);
    RenderMap m = identityMap(w, h);
    // A rotation in pixels, with each scaled coordinate first multiplied by its half side. For a
    // positive angle, a point right of the centre moves towards larger y.
    m.cx = {w / 2.0, c * w / 2.0, -s * h / 2.0, 0, 0, 0, 0, 0, 0, 0};
    m.cy = {h / 2.0, s * w / 2.0, c * h / 2.0, 0, 0, 0, 0, 0, 0, 0};
    return m;
}

}  // namespace

TEST(RenderMap, AnUprightMapIsTheIdentityBothWays) {
    const RenderMap m = identityMap(400, 300);
    for (const RenderPoint p : {RenderPoint{0, 0}, RenderPoint{123.25, 77.5}, RenderPoint{400, 300}}) {
        const RenderPoint s = m.toSensor(p);
        EXPECT_NEAR(s.x, p.x, 1e-9);
        EXPECT_NEAR(s.y, p.y, 1e-9);
        const RenderPoint r = m.toRender(s);
        EXPECT_NEAR(r.x, p.x, 1e-9);
        EXPECT_NEAR(r.y, p.y, 1e-9);
    }
    const auto b = m.renderBounds();
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->x1, 400, 1e-9);
    EXPECT_NEAR(b->y1, 300, 1e-9);
    // A map built by hand was not fitted, so it reports no cells and zero residuals.
    EXPECT_EQ(m.summary(), "0 cells, residual median 0.0 px, p90 0.0 px");
}

TEST(RenderMap, OutlineOnlyForAnUprightRender) {
    // The limit lies somewhere between 1 and 10 degrees; the test does not pin it down.
    EXPECT_FALSE(turnedMap(400, 300, 10).renderBounds());
    EXPECT_TRUE(turnedMap(400, 300, 1).renderBounds());
}

TEST(RenderMap, LatticeWalkAndTransfers) {
    const RenderMap m = identityMap(10, 10);
    int calls = 0;
    // The callback gets the sensor column and row, then the matching place on the render.
    m.eachSensorPixel(10, 10, [&](int k, int j, double rx, double ry) {
        EXPECT_NEAR(rx, k, 1e-9);
        EXPECT_NEAR(ry, j, 1e-9);
        ++calls;
    });
    EXPECT_EQ(calls, 100);

    // Pixels on or past the render's last column or row stay 0.
    std::vector<float> plane(100, 1.0f);
    const auto s = m.resample(plane, 10, 10);
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    // Index 9 ends the first row and index 90 starts the last.
    EXPECT_FLOAT_EQ(s[9], 0.0f);
    EXPECT_FLOAT_EQ(s[90], 0.0f);

    // Halfway between 100 and 101 is stored as 101; covered pixels are opaque.
    RenderMap half = identityMap(10, 10);
    half.cx[0] += 0.5;  // the sensor sits half a pixel right of the render
    std::vector<std::uint16_t> rgba(400, 0);
    // Red is 100 plus the column. Sensor pixel 1 reads the render at 0.5, between 100 and 101. The
    // input alpha of 1 shows that the 65535 expected below is set by the warp and not copied.
    for (int p = 0; p < 100; ++p) {
        rgba[static_cast<std::size_t>(p * 4)] = static_cast<std::uint16_t>(100 + p % 10);
        rgba[static_cast<std::size_t>(p * 4 + 3)] = 1;
    }
    const auto w = half.warpToSensor(rgba, 10, 10);
    EXPECT_EQ(w.rgba16[(0 * 10 + 1) * 4], 101);
    EXPECT_EQ(w.rgba16[(0 * 10 + 1) * 4 + 3], 65535);
    EXPECT_TRUE(w.covered[1]);
    EXPECT_FALSE(w.covered[0]);  // half a pixel left of the render's first centre
    EXPECT_EQ(w.rgba16[3], 0);
    EXPECT_TRUE(std::all_of(half.warpToSensor(std::vector<std::uint16_t>(10), 10, 10).covered.begin(),
                            half.warpToSensor(std::vector<std::uint16_t>(10), 10, 10).covered.end(),
                            [](std::uint8_t c) { return c == 0; }));
}

TEST(RenderMap, DegenerateMapsCountAsOutside) {
    RenderMap flat = identityMap(50, 50);
    flat.cx[1] = 0;
    flat.cy[1] = 0;  // the linear part has no inverse
    // Each render point lands on sensor x = 25, so no single render point belongs to a sensor
    // point, and the answer is NaN.
    const RenderPoint r = flat.toRender({10, 10});
    EXPECT_TRUE(std::isnan(r.x));
    // Places on the render that are NaN must count as uncovered and never be turned into a pixel
    // index.
    const auto w = flat.warpToSensor(std::vector<std::uint16_t>(50 * 50 * 4, 500), 20, 20);
    EXPECT_TRUE(std::none_of(w.covered.begin(), w.covered.end(), [](std::uint8_t c) { return c != 0; }));
    EXPECT_TRUE(std::all_of(flat.resample(std::vector<float>(2500, 1.0f), 20, 20).begin(),
                            flat.resample(std::vector<float>(2500, 1.0f), 20, 20).end(), [](float v) { return v == 0; }));

    Homography atInfinity;
    atInfinity.h = {1, 0, 0, 0, 1, 0, 1, 0, 0};
    // The divisor is x itself, here 0, so the result is not finite.
    EXPECT_FALSE(std::isfinite(atInfinity.apply({0, 5}).x));
    Homography singular;
    // The second row is twice the first, so the determinant is 0.
    singular.h = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    EXPECT_FALSE(singular.inverse());
}

TEST(RenderMap, Solvers) {
    // 2 * 0.8 + 1.4 = 3 and 0.8 + 3 * 1.4 = 5.
    const auto x = RenderMap::gauss({{2, 1}, {1, 3}}, {3, 5});
    ASSERT_TRUE(x);
    EXPECT_NEAR((*x)[0], 0.8, 1e-12);
    EXPECT_NEAR((*x)[1], 1.4, 1e-12);
    // These equations agree with each other but have endless solutions, and that is refused too.
    EXPECT_FALSE(RenderMap::gauss({{1, 2}, {2, 4}}, {1, 2}));

    // A homography fitted to exact matches of a known one reproduces it.
    const Homography truth{{1.02, 0.01, 30, -0.02, 0.98, 12, 1e-5, -2e-5, 1}};
    std::vector<Homography::Match> matches;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 5; ++j) {
            const double u = 100.0 * i, v = 90.0 * j;
            const RenderPoint s = truth.apply({u, v});
            matches.push_back({u, v, s.x, s.y});
        }
    const auto fitted = Homography::fit(matches, std::vector<double>(matches.size(), 1.0), 600, 400);
    ASSERT_TRUE(fitted);
    // (250, 170) is not one of the 30 matched points, so this tests the fit between them.
    const RenderPoint a = fitted->apply({250, 170}), b = truth.apply({250, 170});
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
    const auto inv = fitted->inverse();
    ASSERT_TRUE(inv);
    const RenderPoint back = inv->apply(a);
    EXPECT_NEAR(back.x, 250, 1e-6);

    // The adjusted affine turns and scales about the sensor image of q.
    const RenderMap::Affine A{1, 0, 10, 0, 1, 20};
    const RenderMap::Affine B = A.adjusted(2, std::numbers::pi / 2, 5, -5, 100, 50);
    // A sends (100, 50) to (110, 70), and the shift of (5, -5) makes it (115, 65). A step of 1 to
    // the right becomes 2 long and turns a quarter, so (101, 50) lands at (115, 67).
    const RenderPoint q = B.apply({100, 50});
    EXPECT_NEAR(q.x, 115, 1e-9);
    EXPECT_NEAR(q.y, 65, 1e-9);
    const RenderPoint r = B.apply({101, 50});
    EXPECT_NEAR(r.x, 115, 1e-9);
    EXPECT_NEAR(r.y, 67, 1e-9);
}

TEST(RenderMap, CacheRemembersOneMapPerPathAndSize) {
    // The path is stored in normalised form, so the spelling with ".." and the plain one find the
    // same map.
    RenderMap::remember(identityMap(400, 300), "/tmp/x/../roll/a.dng");
    EXPECT_TRUE(RenderMap::remembered("/tmp/roll/a.dng", 400, 300));
    EXPECT_FALSE(RenderMap::remembered("/tmp/roll/a.dng", 300, 400));
    RenderMap::forget("/tmp/roll/never-stored.dng");
    EXPECT_TRUE(RenderMap::remembered("/tmp/roll/a.dng", 400, 300));
    // Forgetting the map also keeps it from staying in the shared cache for later tests.
    RenderMap::forget("/tmp/roll/a.dng");
    EXPECT_FALSE(RenderMap::remembered("/tmp/roll/a.dng", 400, 300));
}

TEST(RenderMap, StoredFormRefusesWhatCannotBeUsed) {
    const RenderMap m = identityMap(400, 300);
    const nlohmann::json good = records::toJSON(m);
    EXPECT_EQ(records::mapFrom(good), m);
    // Each case copies the good form and spoils one field, so a refusal can be traced to that
    // field.
    auto without = good;
    without.erase("p90Residual");
    EXPECT_FALSE(records::mapFrom(without));
    auto shortCoefficients = good;
    shortCoefficients["cx"] = {1, 2, 3};
    EXPECT_FALSE(records::mapFrom(shortCoefficients));
    auto noSize = good;
    noSize["renderW"] = 0;
    EXPECT_FALSE(records::mapFrom(noSize));
    auto text = good;
    // A number written as text is refused, not converted.
    text["renderH"] = "300";
    EXPECT_FALSE(records::mapFrom(text));
}

namespace {

// Film-like texture at several scales: every block of it looks different.
double lattice(int i, int j, int seed) {
    // A repeatable value from 0 to 0.9999 for a grid point. Unsigned arithmetic wraps, so large
    // products and negative coordinates are well defined.
    unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u ^ static_cast<unsigned>(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h % 10000) / 10000.0;
}

// Blends four grids of such values, with cells from 7 to 140 pixels. The weights add up to 1, so
// the result stays between 0 and 1 and can be raised to a power.
double texture(double x, double y) {
    double v = 0;
    const double scales[] = {7, 19, 53, 140};
    const double weights[] = {0.15, 0.25, 0.3, 0.3};
    for (int o = 0; o < 4; ++o) {
        const double fx = x / scales[o], fy = y / scales[o];
        // floor, unlike a plain cast, rounds down for negative coordinates too, which keeps the
        // blend weights a and b between 0 and 1.
        const int i = static_cast<int>(std::floor(fx)), j = static_cast<int>(std::floor(fy));
        const double a = fx - i, b = fy - j;
        const double top = lattice(i, j, o) * (1 - a) + lattice(i + 1, j, o) * a;
        const double bottom = lattice(i, j + 1, o) * (1 - a) + lattice(i + 1, j + 1, o) * a;
        v += weights[o] * (top * (1 - b) + bottom * b);
    }
    return v;
}

}  // namespace

TEST(RenderMapFit, RecoversACroppedTurnedAndWarpedRender) {
    const int PW = 2000, PH = 1500, RW = 1400, RH = 1050;
    std::vector<float> sensor(static_cast<std::size_t>(PW) * PH);
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x) sensor[static_cast<std::size_t>(y) * PW + static_cast<std::size_t>(x)] = static_cast<float>(texture(x + 0.5, y + 0.5));

    const double t = 1.5 * std::numbers::pi / 180;
    // Render to sensor: a turn of 1.5 degrees about the centre plus a small bend. The x bend is 0
    // at the centre and side edges and reaches about 1.15 pixels between them; the y bend reaches
    // 2 pixels at the corners.
    auto truth = [&](double u, double v) {
        const double du = u - RW / 2.0, dv = v - RH / 2.0;
        const double nu = du / (RW / 2.0), nv = dv / (RH / 2.0);
        return RenderPoint{1000 + std::cos(t) * du - std::sin(t) * dv + 3 * (nu * nu * nu - nu),
                           750 + std::sin(t) * du + std::cos(t) * dv + 2 * nv * nu * nu};
    };
    std::vector<float> render(static_cast<std::size_t>(RW) * RH);
    for (int v = 0; v < RH; ++v)
        for (int u = 0; u < RW; ++u) {
            const RenderPoint s = truth(u + 0.5, v + 0.5);
            // The power changes the tones, so the fit cannot count on equal values in the two
            // pictures.
            render[static_cast<std::size_t>(v) * RW + static_cast<std::size_t>(u)] = static_cast<float>(std::pow(texture(s.x, s.y), 0.8));
        }
    // The host's crop box, without its turn: the start the fit gets.
    const RenderMap::Affine start{1, 0, 300, 0, 1, 225};
    // The offsets 300 and 225 centre the 1400 by 1050 render on the sensor. Without the turn the
    // start is about 23 pixels off at the corners, which the fit has to make up.
    const auto map = RenderMap::fit({render, RW, RH}, {sensor, PW, PH}, start);
    ASSERT_TRUE(map);
    EXPECT_LE(map->medianResidual, 4.0);
    EXPECT_GE(map->cells, 24);
    std::vector<double> errors;
    // Measures 140 points against the known distortion, since the map's own residual could be
    // small for a wrong map.
    for (int v = 50; v < RH; v += 100)
        for (int u = 50; u < RW; u += 100) {
            const RenderPoint a = map->toSensor({u + 0.5, v + 0.5}), b = truth(u + 0.5, v + 0.5);
            errors.push_back(std::hypot(a.x - b.x, a.y - b.y));
        }
    std::sort(errors.begin(), errors.end());
    EXPECT_LE(errors[errors.size() / 2], 4.0);
    EXPECT_LE(errors.back(), 8.0);

    // Cancelled at once: no map.
    EXPECT_FALSE(RenderMap::fit({render, RW, RH}, {sensor, PW, PH}, start, [] { return false; }));
}

TEST(RenderMapFit, ARenderOfSomethingElseIsNotUsed) {
    const int PW = 800, PH = 600;
    std::vector<float> sensor(static_cast<std::size_t>(PW) * PH), other(sensor.size());
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x) {
            sensor[static_cast<std::size_t>(y) * PW + static_cast<std::size_t>(x)] = static_cast<float>(texture(x, y));
            // The same kind of texture taken far away: similar in tone and detail, but with no
            // matching content. The fit must return nothing here and not its best guess.
            other[static_cast<std::size_t>(y) * PW + static_cast<std::size_t>(x)] = static_cast<float>(texture(x + 5000, y + 7000));
        }
    EXPECT_FALSE(RenderMap::fit({other, PW, PH}, {sensor, PW, PH}, RenderMap::Affine{}));
}
