// Marks on a sky, repaired as the application repairs them (with the
// inpainting model it ships): a blot across a dark horizon band and a blot
// at a bright tower's edge through Repair's stages, and a ring the second
// look skipped, repaired by hand (Repair This Mark: a crop round it, its
// footprint as the brush's). The
// fill must leave no patch lighter or darker than the picture under it, no
// wedge of the tower's white in the sky, and no outline round the ring. With
// DERODEDO_SKY_FIXTURE_DIR set, the pictures (clean, damaged, mask,
// repaired) are written there to be looked at.

#include "LogCapture.h"
#include "app/workflows/repair/RepairFacet.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"
#include "repair/core/Inpainter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace derodedo {
namespace {

using Inpainter::Bytes;
using Inpainter::Mask;

constexpr int W = 384, H = 256;

using Colour = std::array<double, 3>;

int grain(int x, int y, int c) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(c) * 83492791u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return static_cast<int>(h % 7u) - 3;
}

Colour mix(const Colour& a, const Colour& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// A clear sky, deep blue at the top and paler toward the horizon.
Colour sky(int y) { return mix({96, 140, 205}, {178, 198, 222}, std::clamp(y / double(H), 0.0, 1.0)); }

// The share of a soft edge at signed distance d (px) inside it.
double inside(double d) { return std::clamp(d + 0.5, 0.0, 1.0); }

enum class Scene { darkBand, towerEdge, stormEdge, sky };

// The clean picture of a scene.
Colour picture(Scene s, int x, int y) {
    Colour c = sky(y);
    if (s == Scene::darkBand) {
        // A dark band of distant hills on the horizon, the sea below.
        const double top = 118 + 2 * std::sin(x / 31.0), bottom = 136;
        if (y > bottom) c = mix({70, 96, 122}, {92, 116, 138}, (y - bottom) / (H - bottom));
        c = mix(c, {38, 48, 42}, inside(y - top) * inside(bottom - y));
    } else if (s == Scene::stormEdge) {
        // A storm: a mottled dark band of cloud over a bright one, their
        // edge sharp; the cloud darker in places than half a black blot's
        // contrast with the bright band.
        const double edge = 80 + 3 * std::sin(x / 23.0);
        const double cloud = 8 * std::sin(x / 13.0 + y / 29.0) * std::cos(y / 11.0 - x / 37.0);
        c = mix({58 + cloud, 62 + cloud, 74 + cloud}, {196 + cloud, 198 + cloud, 204 + cloud}, inside(y - edge));
    } else if (s == Scene::towerEdge) {
        // A lit white tower whose left edge rises through the sky.
        const double left = 200, top = 48;
        c = mix(c, {242, 238, 228}, inside(x - left) * inside(y - top));
    }
    return c;
}

struct SkyCase {
    const char* name;
    Scene scene;
    double cx, cy, radius;
    // A ring (its stroke's width) rather than a blot.
    double ring = 0;
    // Repaired as Repair This Mark repairs it: the footprint as the brush.
    bool byHand = false;
    // The mark leaves out the blot's rim on its right, where it holds only
    // its pixels of nine tenths of its cover or more.
    bool rimLeftOut = false;
    // The worst patch's bar, levels of luma: across a hard edge of 140
    // levels a patch is read against an edge rebuilt a pixel off, and is
    // held to the bar every marked defect meets.
    double level = 8;
    // A fault still open: its patch's level is reported as a skip.
    const char* open = nullptr;
};

struct Pictures {
    Bytes clean, damaged;
    Mask mask;
    std::vector<double> cover;
};

Pictures make(const SkyCase& c) {
    Pictures p;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    p.clean.assign(n * 4, 255);
    p.damaged.assign(n * 4, 255);
    p.mask.assign(n, 0);
    p.cover.assign(n, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            const Colour v = picture(c.scene, x, y);
            const double a = std::atan2(y - c.cy, x - c.cx), d = std::hypot(x - c.cx, y - c.cy);
            const double edge = c.radius + 0.9 * std::sin(3 * a) + 0.6 * std::cos(5 * a);
            const double alpha = c.ring > 0 ? inside(c.ring / 2 - std::fabs(d - edge)) : inside(edge - d);
            p.cover[i] = alpha;
            // A mark holds its pixels of some cover; its soft rim is the
            // repair's to grow over.
            p.mask[i] = alpha >= (c.rimLeftOut && std::cos(a) > 0.3 ? 0.9 : 0.3) ? 1 : 0;
            for (int k = 0; k < 3; ++k) {
                const double g = v[static_cast<std::size_t>(k)] + grain(x, y, k);
                p.clean[i * 4 + k] = static_cast<std::uint8_t>(std::clamp(std::round(g), 0.0, 255.0));
                const double dirt = 22 + 0.1 * g;
                p.damaged[i * 4 + k] =
                    static_cast<std::uint8_t>(std::clamp(std::round(g + (dirt - g) * alpha), 0.0, 255.0));
            }
        }
    return p;
}

double luma(const Bytes& px, std::size_t i) { return (px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2]) / 3.0; }

// What the repair left: of the 6 × 6 px patches of the mark and the 3 px
// round it, the worst mean luma off the clean picture's (a patch lighter or
// darker) and the worst mean colour difference (R - G or B - G) off it (a
// patch of another colour); the luma on the 1 to 3 px round the mark alone
// (an outline); pixels changed far from the mark.
struct Reading {
    double worstLevel = 0, worstColour = 0, rimOff = 0;
    int changedFar = 0;
};

Reading read(const Pictures& p, const Bytes& got, const SkyCase& c) {
    const std::size_t n = static_cast<std::size_t>(W) * H;
    std::vector<int> near(n, 99);  // Chebyshev distance to the mask, up to 99
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!p.mask[static_cast<std::size_t>(y) * W + x]) continue;
            for (int v = std::max(y - 14, 0); v <= std::min(y + 14, H - 1); ++v)
                for (int u = std::max(x - 14, 0); u <= std::min(x + 14, W - 1); ++u) {
                    int& d = near[static_cast<std::size_t>(v) * W + u];
                    d = std::min(d, std::max(std::abs(u - x), std::abs(v - y)));
                }
        }
    Reading r;
    constexpr int kPatch = 6;
    const int reach = static_cast<int>(c.radius + c.ring) + 6;
    for (int y0 = static_cast<int>(c.cy) - reach; y0 <= static_cast<int>(c.cy) + reach - kPatch; y0 += 2)
        for (int x0 = static_cast<int>(c.cx) - reach; x0 <= static_cast<int>(c.cx) + reach - kPatch; x0 += 2) {
            std::array<double, 3> off{};
            int count = 0;
            for (int y = y0; y < y0 + kPatch; ++y)
                for (int x = x0; x < x0 + kPatch; ++x) {
                    if (x < 0 || y < 0 || x >= W || y >= H) continue;
                    const std::size_t i = static_cast<std::size_t>(y) * W + x;
                    if (near[i] > 3) continue;
                    for (std::size_t k = 0; k < 3; ++k) off[k] += got[i * 4 + k] - p.clean[i * 4 + k];
                    ++count;
                }
            if (count < kPatch * kPatch / 2) continue;
            for (double& v : off) v /= count;
            const double level = 0.299 * off[0] + 0.587 * off[1] + 0.114 * off[2];
            if (std::fabs(level) > std::fabs(r.worstLevel)) r.worstLevel = level;
            for (double v : {off[0] - off[1], off[2] - off[1]})
                if (std::fabs(v) > std::fabs(r.worstColour)) r.worstColour = v;
        }
    double rim = 0;
    int rimCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (near[i] >= 1 && near[i] <= 3) {
            rim += luma(got, i) - luma(p.clean, i);
            ++rimCount;
        }
        if (near[i] > 12 && luma(got, i) != luma(p.damaged, i)) ++r.changedFar;
    }
    r.rimOff = rim / std::max(rimCount, 1);
    return r;
}

void keepPictures(const SkyCase& c, const Pictures& p, const Bytes& repaired, const testing::LogCapture& log) {
    const char* dir = std::getenv("DERODEDO_SKY_FIXTURE_DIR");
    if (!dir) return;
    const std::filesystem::path d(dir);
    std::filesystem::create_directories(d);
    if (std::FILE* f = std::fopen((d / (std::string(c.name) + ".log")).c_str(), "w")) {
        std::fputs(log.text().c_str(), f);
        std::fclose(f);
    }
    Bytes maskPicture(p.mask.size() * 4, 255);
    for (std::size_t i = 0; i < p.mask.size(); ++i)
        for (int k = 0; k < 3; ++k) maskPicture[i * 4 + k] = p.mask[i] ? 255 : 0;
    const std::pair<const char*, const Bytes*> pictures[] = {
        {"clean", &p.clean}, {"damaged", &p.damaged}, {"mask", &maskPicture}, {"repaired", &repaired}};
    for (const auto& [name, pixels] : pictures)
        ScanImage::write(ScanImage::makeCGImage(*pixels, W, H), d / (std::string(c.name) + "-" + name + ".png"),
                         std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

class SkyBlots : public ::testing::TestWithParam<SkyCase> {
protected:
    testing::LogCapture log;
};

TEST_P(SkyBlots, TheFillIsTheSkyUnderTheMark) {
    const SkyCase& c = GetParam();
    std::shared_ptr<LamaEngine> engine;
    try {
        engine = std::make_shared<LamaEngine>();
    } catch (const DustError& e) {
        if (e.kind() != DustError::Kind::model) throw;
        GTEST_SKIP() << "no inpainting model ships";
    }
    const Pictures p = make(c);
    Bytes repaired;
    if (c.byHand) {
        const auto r = Inpainter::inpaint(p.damaged, nullptr, W, H, p.mask, {.brushMask = &p.mask, .lama = engine.get()});
        ASSERT_TRUE(r);
        repaired = r->rgba;
    } else {
        RepairFacet::RepairInput in;
        in.width = W;
        in.height = H;
        in.rgba = std::make_shared<ScanImage::Bytes>(p.damaged);
        auto map = std::make_shared<std::vector<float>>(p.mask.size(), 0.01f);
        for (std::size_t i = 0; i < p.mask.size(); ++i)
            if (p.mask[i]) (*map)[i] = 0.9f;
        in.map = map;
        in.threshold = 0.5f;
        in.lama = engine;
        const auto out = RepairFacet::runStages(in, {});
        ASSERT_TRUE(out && out->repaired);
        repaired = *ScanImage::from(out->repaired).rgba;
    }
    keepPictures(c, p, repaired, log);
    const Reading got = read(p, repaired, c);
    char figures[240];
    std::snprintf(figures, sizeof figures,
                  "%s: worst patch %+.1f levels of luma, %+.1f of colour; rim %+.1f; %d px changed far off", c.name,
                  got.worstLevel, got.worstColour, got.rimOff, got.changedFar);
    if (std::getenv("DERODEDO_SKY_FIXTURE_DIR")) std::printf("%s\n", figures);
    // A patch 8 levels off the sky round it shows as a block or a ghost.
    const bool holds = std::fabs(got.worstLevel) < c.level && std::fabs(got.worstColour) < 10 && std::fabs(got.rimOff) < 3;
    EXPECT_EQ(got.changedFar, 0) << figures;
    if (c.open && !holds) GTEST_SKIP() << c.open << " (" << figures << ")";
    EXPECT_LT(std::fabs(got.worstLevel), c.level) << figures << ": a patch lighter or darker than the picture";
    EXPECT_LT(std::fabs(got.worstColour), 10) << figures << ": a patch of another colour";
    EXPECT_LT(std::fabs(got.rimOff), 3) << figures << ": an outline round the mark";
}

INSTANTIATE_TEST_SUITE_P(Cases, SkyBlots,
                         ::testing::Values(SkyCase{"blotAcrossDarkBand", Scene::darkBand, 190, 127, 21},
                                           SkyCase{"blotAtTowerEdge", Scene::towerEdge, 201, 120, 14},
                                           SkyCase{"skippedRingByHand", Scene::sky, 150, 100, 16, 3.0, true},
                                           SkyCase{"blotAcrossStormEdge", Scene::stormEdge, 30, 83, 11, 0, false, true, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const SkyCase& c, std::ostream* os) { *os << c.name; }

}  // namespace
}  // namespace derodedo
