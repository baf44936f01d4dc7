#pragma once
// A colour space: an ICC profile with its colour model and name. The name is
// the profile's description ("sRGB IEC61966-2.1" for sRGB); writers and the
// checks that compare encodings use the same name.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo::gfx {

enum class ColorModel { rgb, monochrome, cmyk, lab, other };

class ColorSpace;
using ColorSpaceRef = std::shared_ptr<const ColorSpace>;

class ColorSpace {
public:
    static ColorSpaceRef sRGB();
    // Gray with a 2.2 gamma and a D50 white: what untagged gray pictures mean.
    static ColorSpaceRef genericGray();
    // Device CMYK for untagged CMYK pictures (converted naively, no profile).
    static ColorSpaceRef deviceCMYK();
    // From an embedded ICC profile; null when the bytes are not a usable profile.
    static ColorSpaceRef fromICC(std::span<const std::uint8_t> icc);

    ~ColorSpace();
    ColorSpace(const ColorSpace&) = delete;
    ColorSpace& operator=(const ColorSpace&) = delete;

    ColorModel model() const { return model_; }
    int componentCount() const;  // 1, 3 or 4 (other: 3)
    const std::optional<std::string>& name() const { return name_; }
    // The profile bytes (empty for device CMYK).
    const std::vector<std::uint8_t>& icc() const { return icc_; }
    // The LittleCMS profile handle (cmsHPROFILE), null for device CMYK.
    void* lcmsProfile() const { return profile_; }
    // Same profile bytes: drawing between the two needs no colour conversion.
    bool sameAs(const ColorSpace& other) const;

private:
    ColorSpace() = default;
    ColorModel model_ = ColorModel::other;
    std::optional<std::string> name_;
    std::vector<std::uint8_t> icc_;
    void* profile_ = nullptr;
    friend struct ColorSpaceFactory;
};

}  // namespace derodedo::gfx
