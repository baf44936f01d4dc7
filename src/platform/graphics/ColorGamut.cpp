/*
 * Measures a colour space's gamut by sending pure red, green and blue through LittleCMS to XYZ and
 * taking the area of the triangle their xy points form. The wide-gamut test compares that area
 * with sRGB's, measured the same way so that both carry the same white point adaptation.
 */
#include "platform/graphics/ColorGamut.h"

#include <lcms2.h>

#include <cmath>

namespace derodedo::gfx {
namespace {

std::optional<double> areaOf(cmsHPROFILE profile) {
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    if (!xyz) return std::nullopt;
    cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(xyz);
    if (!t) return std::nullopt;
    const double rgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double xy[3][2];
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        cmsCIEXYZ v{};
        cmsDoTransform(t, rgb[i], &v, 1);
        const double sum = v.X + v.Y + v.Z;
        // Written as a negation so that NaN fails too. Once ok is false it stays false, and the
        // divisions below are skipped.
        if (!(sum > 0) || !std::isfinite(sum)) ok = false;
        xy[i][0] = ok ? v.X / sum : 0;
        xy[i][1] = ok ? v.Y / sum : 0;
    }
    cmsDeleteTransform(t);
    if (!ok) return std::nullopt;
    // Half the cross product of two triangle sides: (0,0), (1,0), (0,1) gives 0.5. The absolute
    // value makes the order of the corners irrelevant.
    return std::fabs((xy[1][0] - xy[0][0]) * (xy[2][1] - xy[0][1]) - (xy[2][0] - xy[0][0]) * (xy[1][1] - xy[0][1])) / 2;
}

}  // namespace

std::optional<double> primariesArea(const ColorSpace& space) {
    if (space.model() != ColorModel::rgb || space.icc().empty()) return std::nullopt;
    // A handle of our own: a shared profile handle may be read by another
    // thread's transform at the same time.
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(space.icc().data(), static_cast<cmsUInt32Number>(space.icc().size()));
    if (!profile) return std::nullopt;
    auto area = areaOf(profile);
    cmsCloseProfile(profile);
    return area;
}

bool isWideGamut(const ColorSpace& space) {
    // Worked out once, on the first call. If either area is missing the answer is false, not an
    // error.
    static const std::optional<double> reference = [] {
        const auto srgb = ColorSpace::sRGB();
        return srgb ? primariesArea(*srgb) : std::nullopt;
    }();
    const auto area = primariesArea(space);
    return area && reference && *area > *reference * 1.1;
}

}  // namespace derodedo::gfx
