/*
 * Wraps LittleCMS profiles as shared colour spaces that keep the open handle, the ICC bytes, the
 * colour model and a name. The built-in spaces are made on first use and shared from then on,
 * while ICC data from outside yields a new space per call and must first pass a trial transform.
 * ColorSpaceFactory is where all of them are put together, and from there the space owns its
 * handle until the destructor closes it.
 */
#include "platform/graphics/ColorSpace.h"

#include <lcms2.h>

#include <mutex>

namespace derodedo::gfx {
namespace {

void silentLog(cmsContext, cmsUInt32Number, const char*) {}

// LittleCMS reports problems through a process-wide hook; profiles that do not
// parse are answered with a null space, so its messages carry nothing for us.
void quietLittleCMS() {
    // The hook is global to the process, so it is set once even when several threads ask for their
    // first space together.
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(silentLog); });
}

ColorModel modelOf(cmsHPROFILE profile) {
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData: return ColorModel::rgb;
    case cmsSigGrayData: return ColorModel::monochrome;
    case cmsSigCmykData: return ColorModel::cmyk;
    case cmsSigLabData: return ColorModel::lab;
    default: return ColorModel::other;
    }
}

std::optional<std::string> descriptionOf(cmsHPROFILE profile) {
    // The first call only asks for the length, which counts the closing zero; 1 or less therefore
    // means an empty description.
    cmsUInt32Number n = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
    if (n <= 1) return std::nullopt;
    std::string text(n, '\0');
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text.data(), n);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

// Writing the tag stores a copy of the text, so the cmsMLU is freed here whether or not the write
// worked.
bool setDescription(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return false;
    bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

// Saves twice: once without a buffer to learn the size, then into one of that size. Empty when
// either pass fails.
std::vector<std::uint8_t> bytesOf(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

// A profile we can draw from: LittleCMS can build a transform from it to sRGB.
bool usable(cmsHPROFILE profile, ColorModel model) {
    // The 16-bit layout only has to match the profile's channels; the transform is built as a test
    // and no pixel goes through it.
    cmsUInt32Number in = 0;
    switch (model) {
    case ColorModel::rgb: in = TYPE_RGB_16; break;
    case ColorModel::monochrome: in = TYPE_GRAY_16; break;
    case ColorModel::cmyk: in = TYPE_CMYK_16; break;
    case ColorModel::lab: in = TYPE_Lab_16; break;
    case ColorModel::other: return false;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (!srgb) return false;
    cmsHTRANSFORM t = cmsCreateTransform(profile, in, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(srgb);
    if (!t) return false;
    cmsDeleteTransform(t);
    return true;
}

}  // namespace

// Takes over the profile handle, so callers must not close it after make. The handle may be null,
// as for deviceCMYK.
struct ColorSpaceFactory {
    static ColorSpaceRef make(cmsHPROFILE profile, std::vector<std::uint8_t> icc, ColorModel model,
                              std::optional<std::string> name) {
        auto* space = new ColorSpace();
        space->profile_ = profile;
        space->icc_ = std::move(icc);
        space->model_ = model;
        space->name_ = std::move(name);
        return ColorSpaceRef(space);
    }
};

ColorSpace::~ColorSpace() {
    if (profile_) cmsCloseProfile(static_cast<cmsHPROFILE>(profile_));
}

int ColorSpace::componentCount() const {
    switch (model_) {
    case ColorModel::monochrome: return 1;
    case ColorModel::cmyk: return 4;
    // Covers rgb and lab. A space of model other would also say 3, but fromICC turns those
    // profiles away.
    default: return 3;
    }
}

bool ColorSpace::sameAs(const ColorSpace& other) const {
    if (this == &other) return true;
    if (model_ != other.model_) return false;
    // Compares the profiles byte for byte and ignores names. Two profiles that describe the same
    // colours in different bytes count as different, and spaces of one model without ICC bytes
    // count as the same.
    return icc_ == other.icc_;
}

ColorSpaceRef ColorSpace::sRGB() {
    static const ColorSpaceRef space = [] {
        quietLittleCMS();
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        // Has to come before bytesOf, or the saved ICC bytes would lack this description.
        setDescription(p, "sRGB IEC61966-2.1");
        auto bytes = bytesOf(p);
        return ColorSpaceFactory::make(p, std::move(bytes), ColorModel::rgb, std::string("sRGB IEC61966-2.1"));
    }();
    return space;
}

ColorSpaceRef ColorSpace::genericGray() {
    static const ColorSpaceRef space = [] {
        quietLittleCMS();
        // Gray rises as a pure power curve: an input of 0.5 stands for 0.5^2.2, about 0.22 of full
        // light. The profile keeps its own copy of the curve, so it can be freed right after.
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
        cmsFreeToneCurve(gamma);
        setDescription(p, "Generic Gray Gamma 2.2 Profile");
        auto bytes = bytesOf(p);
        return ColorSpaceFactory::make(p, std::move(bytes), ColorModel::monochrome,
                                       std::string("Generic Gray Gamma 2.2 Profile"));
    }();
    return space;
}

ColorSpaceRef ColorSpace::deviceCMYK() {
    // Has a model and a name but neither a handle nor ICC bytes, so code that needs a profile must
    // check for that.
    static const ColorSpaceRef space =
        ColorSpaceFactory::make(nullptr, {}, ColorModel::cmyk, std::string("Device CMYK"));
    return space;
}

ColorSpaceRef ColorSpace::fromICC(std::span<const std::uint8_t> icc) {
    quietLittleCMS();
    // The smallest meaningful profile is a 128-byte header plus a tag count.
    if (icc.size() < 132 || icc.size() > (64u << 20)) return nullptr;
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!p) return nullptr;
    ColorModel model = modelOf(p);
    // The handle has no owner until make is reached, so a rejected profile is closed here.
    if (!usable(p, model)) {
        cmsCloseProfile(p);
        return nullptr;
    }
    // Keeps the caller's bytes exactly as given instead of saving the profile again, so sameAs
    // matches two spaces read from identical data.
    return ColorSpaceFactory::make(p, std::vector<std::uint8_t>(icc.begin(), icc.end()), model, descriptionOf(p));
}

}  // namespace derodedo::gfx
