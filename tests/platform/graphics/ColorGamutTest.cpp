/*
 * Checks how colour spaces are judged wide or not by the area of the triangle their primaries span
 * in xy. Test spaces are built as ICC profiles in memory with Little CMS, so they take the same
 * route as an embedded profile. Areas are compared with that of the built-in sRGB space.
 */
#include "platform/graphics/ColorGamut.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <vector>

using namespace derodedo::gfx;

namespace {

// An RGB profile with the given primaries and a D65 white, as a colour space.
ColorSpaceRef withPrimaries(cmsCIExyY r, cmsCIExyY g, cmsCIExyY b) {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{r, g, b};
    // One curve serves all three channels; the profile keeps its own copy, so it can be freed once
    // the profile exists.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // With no buffer this call just reports the size needed; the second one writes the bytes.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> icc(size);
    cmsSaveProfileToMem(p, icc.data(), &size);
    cmsCloseProfile(p);
    return ColorSpace::fromICC(icc);
}

}  // namespace

TEST(ColorGamutTest, WideGamutSpaces) {
    const auto srgbArea = primariesArea(*ColorSpace::sRGB());
    ASSERT_TRUE(srgbArea);
    // From (0.64, 0.33), (0.30, 0.60) and (0.15, 0.06): (0.49 × 0.54 - 0.15 × 0.27) / 2 = 0.112.
    EXPECT_NEAR(*srgbArea, 0.112, 0.005);  // the sRGB triangle in xy
    EXPECT_FALSE(isWideGamut(*ColorSpace::sRGB()));

    const auto srgbLike = withPrimaries({0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1});
    const auto adobe = withPrimaries({0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1});
    const auto p3 = withPrimaries({0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1});
    // 8 % larger than sRGB: not enough to count.
    const auto nearly = withPrimaries({0.65, 0.33, 1}, {0.29, 0.63, 1}, {0.15, 0.06, 1});
    ASSERT_TRUE(srgbLike && adobe && p3 && nearly);
    EXPECT_FALSE(isWideGamut(*srgbLike));
    EXPECT_TRUE(isWideGamut(*adobe));
    EXPECT_TRUE(isWideGamut(*p3));
    EXPECT_NEAR(*primariesArea(*nearly) / *srgbArea, 1.08, 0.03);
    EXPECT_FALSE(isWideGamut(*nearly));

    // Gray has no primaries, so the area is absent and the space counts as not wide.
    EXPECT_FALSE(primariesArea(*ColorSpace::genericGray()));
    EXPECT_FALSE(isWideGamut(*ColorSpace::genericGray()));
}
