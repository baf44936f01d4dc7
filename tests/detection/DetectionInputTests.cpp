#include "DetectionTestSupport.h"
#include "platform/graphics/ColorSpace.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <random>

using namespace derodedo;
using derodedo::testing::EnvGuard;
using derodedo::testing::greyImage;

namespace {

// An RGB profile with sRGB's primaries and white, described as `name`, with a
// pure power curve, or sRGB's own curve when gamma is 0.
gfx::ColorSpaceRef rgbSpace(double gamma, const char* name) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    const double srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", name);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> icc(size);
    cmsSaveProfileToMem(p, icc.data(), &size);
    cmsCloseProfile(p);
    cmsFreeToneCurve(curve);
    return gfx::ColorSpace::fromICC(icc);
}

std::vector<std::uint8_t> randomImage(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (auto& b : rgba) b = static_cast<std::uint8_t>(rng());
    return rgba;
}

}  // namespace

TEST(DetectionInput, SRGBConversionOnlyWhereTheSpaceDiffers) {
    EnvGuard knob("DERODEDO_DETECT_SRGB", std::nullopt);
    const int w = 300, h = 260;  // several bands of rows
    auto rgba = greyImage(w, h, 128);
    for (std::size_t i = 3; i < rgba.size(); i += 16) rgba[i] = 7;  // odd alpha values

    EXPECT_FALSE(DetectionEngine::srgbForDetection(rgba, w, h, nullptr));
    EXPECT_FALSE(DetectionEngine::srgbForDetection(rgba, w, h, gfx::ColorSpace::genericGray()));
    EXPECT_FALSE(DetectionEngine::srgbForDetection(rgba, w, h, gfx::ColorSpace::sRGB()));

    // Nearly sRGB under another name: the probe passes, nothing is converted.
    auto nearSRGB = rgbSpace(0, "Scanner RGB (near sRGB)");
    ASSERT_TRUE(nearSRGB);
    EXPECT_FALSE(DetectionEngine::srgbForDetection(rgba, w, h, nearSRGB));

    // Linear light: mid grey comes out much lighter, every alpha 255.
    auto linear = rgbSpace(1.0, "Linear RGB");
    ASSERT_TRUE(linear);
    EXPECT_FALSE(DetectionEngine::srgbForDetection(rgba, w, h + 1, linear));  // buffer too short
    auto converted = DetectionEngine::srgbForDetection(rgba, w, h, linear);
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->size(), rgba.size());
    for (std::size_t i = 0; i < converted->size(); i += 4) {
        ASSERT_NEAR((*converted)[i], 188, 2) << i / 4;
        ASSERT_EQ((*converted)[i + 3], 255) << i / 4;
    }
    EnvGuard off("DERODEDO_DETECT_SRGB", "0");
    EXPECT_FALSE(DetectionEngine::srgbForDetection(rgba, w, h, linear));
}

TEST(DetectionInput, LanczosKeepsSizeLeavesEnlargingAndClamps) {
    EnvGuard lobes("DERODEDO_LANCZOS_A", std::nullopt);
    const int w = 64, h = 48;
    auto rgba = randomImage(w, h, 3);
    // Same size: every pixel keeps its colour; alpha becomes 255.
    const auto same = DetectionEngine::lanczosDownscaleRGBA(rgba, w, h, w, h);
    for (std::size_t i = 0; i < rgba.size(); ++i) ASSERT_EQ(same[i], i % 4 == 3 ? 255 : rgba[i]) << i;
    // Enlarging or empty requests return the input.
    EXPECT_EQ(DetectionEngine::lanczosDownscaleRGBA(rgba, w, h, w + 1, h), rgba);
    EXPECT_EQ(DetectionEngine::lanczosDownscaleRGBA(rgba, w, h, 0, 10), rgba);

    // A hard step overshoots on both sides: held to 0…255, not wrapped.
    auto step = greyImage(90, 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 45; x < 90; ++x)
            for (int c = 0; c < 3; ++c) step[(y * 90 + x) * 4 + c] = 255;
    const auto small = DetectionEngine::lanczosDownscaleRGBA(step, 90, 4, 30, 2);
    for (int x = 0; x < 30; ++x) {
        const int v = small[x * 4];
        if (x < 14) {
            EXPECT_LE(v, 3) << x;
        } else if (x > 15) {
            EXPECT_GE(v, 252) << x;
        }
    }

    // A lobe count that is no number falls back to 2.
    const auto two = DetectionEngine::lanczosDownscaleRGBA(rgba, w, h, 20, 15);
    EnvGuard bad("DERODEDO_LANCZOS_A", "wide");
    EXPECT_EQ(DetectionEngine::lanczosDownscaleRGBA(rgba, w, h, 20, 15), two);
    EnvGuard three("DERODEDO_LANCZOS_A", "3");
    EXPECT_NE(DetectionEngine::lanczosDownscaleRGBA(rgba, w, h, 20, 15), two);
}

TEST(DetectionInput, DownscaleGivesTheRequestedSize) {
    EnvGuard path("DERODEDO_DOWNSCALE", std::nullopt);
    const auto grey = greyImage(400, 300, 77);
    const auto out = DetectionEngine::downscaleRGBA(grey, 400, 300, 150, 113);
    ASSERT_EQ(out.size(), std::size_t(150 * 113 * 4));
    for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_NEAR(out[i], 77, 1) << i / 4;
        ASSERT_EQ(out[i + 3], 255) << i / 4;
    }
}

TEST(DetectionInput, LanczosSwitchIsReadOncePerProcess) {
    EnvGuard on("DERODEDO_DOWNSCALE", "lanczos");
    const auto rgba = randomImage(80, 60, 9);
    EXPECT_TRUE(DetectionEngine::lanczosOnMac());
    const auto lanczos = DetectionEngine::lanczosDownscaleRGBA(rgba, 80, 60, 33, 21);
    EXPECT_EQ(DetectionEngine::downscaleRGBA(rgba, 80, 60, 33, 21), lanczos);
    EnvGuard off("DERODEDO_DOWNSCALE", "cg");
    EXPECT_TRUE(DetectionEngine::lanczosOnMac());
    EXPECT_EQ(DetectionEngine::downscaleRGBA(rgba, 80, 60, 33, 21), lanczos);
}

// A fully transparent strip (a PNG's alpha 0) holds no film: it carries no
// mark, whether the pixels are read as they are or converted first, while a
// pixel of the faintest opacity is still film.
TEST(DetectionInput, AFullyTransparentStripCarriesNoMarks) {
    EnvGuard knob("DERODEDO_DETECT_SRGB", std::nullopt);
    const int w = 300, h = 200;
    auto rgba = greyImage(w, h, 128);
    auto at = [&](int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 4; };
    for (int y = 0; y < h; ++y)
        for (int x = 100; x < 150; ++x) std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(at(x, y)), 4, 0);
    std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(at(120, 50)), 4, 1);  // alpha 1, premultiplied
    for (const auto& space : {gfx::ColorSpaceRef{}, rgbSpace(1.0, "Linear RGB")}) {
        SCOPED_TRACE(space ? "converted" : "as they are");
        DetectionEngine engine(derodedo::testing::constantNet(0.9f), "fake.pt");
        const auto map = engine.probabilityMap(rgba, w, h, DetectionEngine::MapOptions{.sourceSpace = space});
        ASSERT_EQ(map.size(), static_cast<std::size_t>(w) * h);
        for (int y = 10; y < h - 10; y += 7) {
            for (int x = 100; x < 150; ++x) {
                if (x != 120 || y != 50) {
                    ASSERT_EQ(map[at(x, y) / 4], 0.0f) << x << "," << y;
                }
            }
        }
        EXPECT_NEAR(map[at(120, 50) / 4], 0.9f, 1e-4);
        EXPECT_NEAR(map[at(50, 100) / 4], 0.9f, 1e-4);
        EXPECT_NEAR(map[at(200, 100) / 4], 0.9f, 1e-4);
    }
}
