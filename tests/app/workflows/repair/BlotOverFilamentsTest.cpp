// A dark blot of dirt lying across lit lamp filaments: thin bright curved
// lines with an orange-yellow glow on a dark ground. Repair must let each
// filament run on through the repaired blot at its own brightness and
// colour, and leave the blot's ground as dark and as grainy as the ground
// round it: no pale smear, no tongue of glow across a filament.

#include "LogCapture.h"
#include "app/workflows/repair/RepairFacet.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"
#include "platform/graphics/ColorSpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace derodedo::testing {
namespace {

constexpr int W = 128, H = 128;

// A filament: its centre line y = a + b·x + c·sin(x / d) from x0 to x1,
// its core's width.
struct Filament {
    double a, b, c, d, width, x0 = -4, x1 = W + 4;
    double yAt(double x) const { return a + b * x + c * std::sin(x / d); }
};
// The last, when drawn, is a stub that comes down to end in the first
// case's blot.
constexpr std::size_t kCrossing = 3;
constexpr std::array<Filament, kCrossing + 1> kFilaments{
    {{38, 0.05, 9, 17, 2.2}, {52, 0.18, 6, 23, 1.8}, {104, -0.1, 5, 13, 2.0}, {-52.4, 1.5, 0, 1, 2.0, 44, 60}}};

// The distance of every pixel to each filament's centre line.
using Distances = std::array<std::vector<double>, kFilaments.size()>;
Distances distances() {
    Distances out;
    for (std::size_t k = 0; k < kFilaments.size(); ++k) {
        out[k].assign(static_cast<std::size_t>(W) * H, 1e9);
        for (double t = kFilaments[k].x0; t <= kFilaments[k].x1; t += 0.02) {
            const double cy = kFilaments[k].yAt(t);
            for (int y = std::max(0, static_cast<int>(cy) - 12); y <= std::min(H - 1, static_cast<int>(cy) + 12); ++y)
                for (int x = std::max(0, static_cast<int>(t) - 12); x <= std::min(W - 1, static_cast<int>(t) + 12); ++x) {
                    double& d = out[k][static_cast<std::size_t>(y) * W + x];
                    d = std::min(d, std::hypot(x - t, y - cy));
                }
        }
    }
    return out;
}

int grain(int x, int y, int spread) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return static_cast<int>(h % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
}

// The warm dark ground, unlit.
std::array<double, 3> bareGround(int x, int y) {
    const double l = 30 + 4 * std::sin(x / 23.0) * std::cos(y / 19.0);
    return {l + 6, l, l - 5};
}

// The lit picture: the ground, each filament's glow falling off over a few
// pixels and its near-white core.
ScanImage::Bytes litFilaments(const Distances& dist, bool stub) {
    ScanImage::Bytes px(static_cast<std::size_t>(W) * H * 4, 255);
    constexpr std::array<double, 3> core{252, 236, 168}, glow{120, 66, 10};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            const std::array<double, 3> v = bareGround(x, y);
            double cover = 0, lit = 0;
            for (std::size_t k = 0; k < (stub ? kFilaments.size() : kCrossing); ++k) {
                const double d = dist[k][i];
                lit += std::exp(-d / 2.2);
                cover = std::max(cover, std::clamp(kFilaments[k].width / 2 + 0.5 - d, 0.0, 1.0));
            }
            for (int c = 0; c < 3; ++c) {
                const double g = v[static_cast<std::size_t>(c)] + std::min(lit, 1.0) * glow[static_cast<std::size_t>(c)];
                const double want = g + cover * (core[static_cast<std::size_t>(c)] - g) + grain(x + 5 * c, y, 2);
                px[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::round(want), 0.0, 255.0));
            }
        }
    return px;
}

struct BlotCase {
    const char* name;
    double cx, cy, radius;
    double markShare;  // the detection's radius against the blot's: 1 marks it all
    bool model;        // repaired with the shipped inpainting model
    bool stub = false; // with a filament that ends in the blot
};

// What a repair did to the blot.
struct Reading {
    // Per filament crossing the blot: its mean luma along its centre inside
    // the blot, that of the least 3 px run there, and its own outside.
    std::vector<std::array<double, 3>> filaments;
    std::vector<std::size_t> crossing;
    double groundGot = 0, groundWant = 0;  // mean luma of the blot's ground off the filaments
    double grainGot = 0, grainWant = 0;    // mean step between side-by-side ground pixels there
    double blueGap = 0;                    // mean |blue − clean blue| along the filaments inside
    int changedOutside = 0;
};

double luma(const ScanImage::Bytes& px, std::size_t i) { return (px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2]) / 3.0; }

class BlotOverFilaments : public ::testing::TestWithParam<BlotCase> {
protected:
    LogCapture log;
};

TEST_P(BlotOverFilaments, TheFilamentsRunOnAndTheGroundStaysDark) {
    const BlotCase& c = GetParam();
    std::shared_ptr<LamaEngine> lama;
    if (c.model) {
        try {
            lama = std::make_shared<LamaEngine>();
        } catch (const DustError& e) {
            if (e.kind() != DustError::Kind::model) throw;
            GTEST_SKIP() << "no inpainting model ships";
        }
    }
    const Distances dist = distances();
    const ScanImage::Bytes clean = litFilaments(dist, c.stub);
    auto rgba = std::make_shared<ScanImage::Bytes>(clean);
    auto map = std::make_shared<std::vector<float>>(static_cast<std::size_t>(W) * H, 0.01f);
    std::vector<double> cover(static_cast<std::size_t>(W) * H, 0);
    int blot = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double a = std::atan2(y - c.cy, x - c.cx), d = std::hypot(x - c.cx, y - c.cy);
            const double edge = c.radius + 0.8 * std::sin(3 * a) + 0.5 * std::cos(5 * a);
            const double alpha = std::clamp((edge - d) / 2 + 0.5, 0.0, 1.0);
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            cover[i] = alpha;
            blot += alpha >= 0.5;
            for (int k = 0; k < 3; ++k)
                (*rgba)[i * 4 + k] = static_cast<std::uint8_t>(std::round(clean[i * 4 + k] * (1 - 0.9 * alpha)));
            if (alpha > 0 && d <= c.radius * c.markShare) (*map)[i] = 0.9f;
        }
    ASSERT_TRUE(blot >= 150 && blot <= 600) << blot;

    RepairFacet::RepairInput in;
    in.width = W;
    in.height = H;
    in.rgba = rgba;
    in.map = map;
    in.threshold = 0.5f;
    in.lama = lama;
    auto out = RepairFacet::runStages(in, {});
    ASSERT_TRUE(out && out->repaired);
    const auto repaired = ScanImage::from(out->repaired);
    const ScanImage::Bytes& got = *repaired.rgba;

    Reading r;
    std::vector<std::size_t> inside;
    for (std::size_t i = 0; i < cover.size(); ++i)
        if (cover[i] >= 1) inside.push_back(i);
    for (std::size_t k = 0; k < kCrossing; ++k) {
        std::vector<std::pair<int, double>> path;  // x, luma along the centre inside
        double blue = 0, own = 0;
        int nOwn = 0;
        for (std::size_t i = 0; i < cover.size(); ++i) {
            if (dist[k][i] > 0.5) continue;
            const int x = static_cast<int>(i) % W, y = static_cast<int>(i) / W;
            const double d = std::hypot(x - c.cx, y - c.cy);
            if (cover[i] >= 1) {
                path.emplace_back(x, luma(got, i));
                blue += std::fabs(got[i * 4 + 2] - clean[i * 4 + 2]);
            } else if (d > c.radius + 6 && d < c.radius + 30) {
                own += luma(clean, i), ++nOwn;
            }
        }
        if (path.size() < 6) continue;
        std::sort(path.begin(), path.end());
        double sum = 0, least = 1e9;
        for (std::size_t j = 0; j < path.size(); ++j) {
            sum += path[j].second;
            if (j + 2 < path.size()) least = std::min(least, (path[j].second + path[j + 1].second + path[j + 2].second) / 3);
        }
        r.crossing.push_back(k);
        r.filaments.push_back({sum / path.size(), least, own / std::max(nOwn, 1)});
        r.blueGap += blue / path.size();
    }
    if (!r.crossing.empty()) r.blueGap /= r.crossing.size();
    int nGround = 0, nSteps = 0;
    for (std::size_t i : inside) {
        bool off = true;
        for (std::size_t k = 0; k < (c.stub ? kFilaments.size() : kCrossing); ++k) off = off && dist[k][i] >= 5;
        if (!off) continue;
        r.groundGot += luma(got, i), r.groundWant += luma(clean, i), ++nGround;
        if (i + 1 < cover.size() && cover[i + 1] >= 1) {
            r.grainGot += std::fabs(luma(got, i) - luma(got, i + 1));
            r.grainWant += std::fabs(luma(clean, i) - luma(clean, i + 1));
            ++nSteps;
        }
    }
    ASSERT_GT(nGround, 10);
    r.groundGot /= nGround, r.groundWant /= nGround;
    r.grainGot /= std::max(nSteps, 1), r.grainWant /= std::max(nSteps, 1);
    for (std::size_t i = 0; i < cover.size(); ++i) {
        const int x = static_cast<int>(i) % W, y = static_cast<int>(i) / W;
        if (std::hypot(x - c.cx, y - c.cy) > c.radius + 8 && luma(got, i) != luma(*rgba, i)) ++r.changedOutside;
    }

    std::string figures = std::string(c.name) + ": blot " + std::to_string(blot) + " px";
    for (std::size_t j = 0; j < r.crossing.size(); ++j) {
        char line[160];
        std::snprintf(line, sizeof line, "; filament %zu along %.0f (least %.0f, own %.0f)", r.crossing[j],
                      r.filaments[j][0], r.filaments[j][1], r.filaments[j][2]);
        figures += line;
    }
    char tail[200];
    std::snprintf(tail, sizeof tail, "; ground %.1f (clean %.1f), grain step %.1f (clean %.1f), blue gap %.0f",
                  r.groundGot, r.groundWant, r.grainGot, r.grainWant, r.blueGap);
    figures += tail;
    if (const char* dir = std::getenv("DERODEDO_TEST_FIGURES")) {
        const auto to = std::filesystem::path(dir) / c.name;
        std::filesystem::create_directories(to);
        auto save = [&](const ScanImage::Bytes& px, const char* what) {
            auto picture = gfx::Image::copying(W, H, W * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
            ScanImage::write(picture, to / (std::string(what) + ".png"), std::nullopt, nullptr, std::nullopt,
                             std::nullopt, std::nullopt);
        };
        save(clean, "clean");
        save(*rgba, "scan");
        save(got, "repaired");
        std::printf("%s\n", figures.c_str());
        for (const auto& line : log.lines())
            if (line.find("ridgecarry") != std::string::npos || line.find("lamaplan") != std::string::npos)
                std::printf("  %s\n", line.c_str());
    }

    ASSERT_FALSE(r.crossing.empty()) << figures;
    for (std::size_t j = 0; j < r.crossing.size(); ++j) {
        const double ground = r.groundWant, own = r.filaments[j][2];
        // The filament keeps most of its brightness along its whole way, with
        // no dark gap and no tongue of glow across it.
        EXPECT_GT(r.filaments[j][0], ground + 0.75 * (own - ground)) << figures << "\n" << log.text();
        EXPECT_GT(r.filaments[j][1], ground + 0.5 * (own - ground)) << figures;
    }
    EXPECT_LT(r.blueGap, 40) << figures;
    // On a ground some 33 levels dark, 4 levels show as a pale patch.
    EXPECT_LT(r.groundGot - r.groundWant, 4) << figures << ": the blot's ground is paler than the ground";
    EXPECT_GT(r.groundGot - r.groundWant, -4) << figures << ": the blot's ground is darker than the ground";
    EXPECT_GT(r.grainGot, 0.5 * r.grainWant) << figures << ": the blot's ground is smoother than the ground";
    EXPECT_LT(r.grainGot, 1.5 * r.grainWant) << figures << ": the blot's ground is blotchier than the ground";
    EXPECT_EQ(r.changedOutside, 0) << figures;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BlotOverFilaments,
    ::testing::Values(BlotCase{"overOne", 60, 38 + 0.05 * 60 + 9 * std::sin(60 / 17.0), 10, 1, false},
                      BlotCase{"acrossTwo", 26, 55, 13, 1, false},
                      BlotCase{"overOneMarkedInTheMiddle", 60, 38 + 0.05 * 60 + 9 * std::sin(60 / 17.0), 10, 0.5, false},
                      BlotCase{"overOneWithAnEnd", 60, 38 + 0.05 * 60 + 9 * std::sin(60 / 17.0), 10, 1, false, true},
                      BlotCase{"overOneModel", 60, 38 + 0.05 * 60 + 9 * std::sin(60 / 17.0), 10, 1, true},
                      BlotCase{"acrossTwoModel", 26, 55, 13, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace derodedo::testing
