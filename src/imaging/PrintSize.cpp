/*
 * Limits, describes and stores print settings, and applies them to a picture. A PrintSize can hold
 * values outside its limits, because the constructor and the JSON decoder take them unchecked, so
 * targetShort and applying limit them again before use. Settings are stored as JSON bytes, and
 * what cannot be decoded loads as the defaults. applying returns the picture with the DPI to
 * record, and calls resampled only when the short side has to change.
 */
#include "imaging/PrintSize.h"

#include "imaging/ScanImage.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace derodedo {

void PrintSize::setDPI(int value) { dpi_ = value < 1 ? 1 : (value > 4800 ? 4800 : value); }

void PrintSize::setShortInches(double value) {
    if (!std::isfinite(value)) shortInches_ = 8.0;
    else if (value < 0) shortInches_ = 0;
    else if (value > 200) shortInches_ = 200;
    else shortInches_ = value;
}

std::string PrintSize::modeRawValue(Mode m) {
    switch (m) {
    case Mode::tag: return "tag";
    case Mode::resize: return "resize";
    default: return "keep";
    }
}

std::optional<PrintSize::Mode> PrintSize::modeFromRaw(const std::string& raw) {
    if (raw == "keep") return Mode::keep;
    if (raw == "tag") return Mode::tag;
    if (raw == "resize") return Mode::resize;
    return std::nullopt;
}

// Rounds before limiting: 299.5 gives 300 and 0.4 gives 1. The limits are checked while the value
// is still a double, since casting one that does not fit an int is undefined.
int PrintSize::clampDPI(double value) {
    if (!std::isfinite(value)) return 300;
    double r = std::round(value);  // halves away from zero
    if (r <= 1) return 1;
    if (r > 4800) return 4800;
    return static_cast<int>(r);
}

double PrintSize::clampInches(double value) {
    if (!std::isfinite(value)) return 8;
    if (value <= 0) return 0;
    if (value > 200) return 200;
    return value;
}

namespace {
// Needed wherever dpi_ enters a calculation, as a decoded or constructed value may be zero,
// negative or huge.
int limitedDPI(int dpi) { return dpi < 2 ? 1 : (dpi > 4800 ? 4800 : dpi); }
}  // namespace

// 300 DPI at 8 inches gives 2400 pixels. The limits cap the product at 4800 × 200 = 960000, which
// fits an int; 0 inches gives 0, which applying takes as no resize.
int PrintSize::targetShort() const {
    return static_cast<int>(std::round(limitedDPI(dpi_) * clampInches(shortInches_)));
}

std::string PrintSize::summary() const {
    switch (mode) {
    case Mode::keep: return "original resolution";
    case Mode::tag: return std::to_string(dpi_) + " DPI";
    case Mode::resize: {
        char inches[32];
        std::snprintf(inches, sizeof inches, "%.2f", shortInches_);
        std::string s = inches;
        while (!s.empty() && s.back() == '0') s.pop_back();
        // The point stops the loop above, so zeros of the whole part survive: "8.50" becomes
        // "8.5", and "10.00" becomes "10." and then "10".
        if (!s.empty() && s.back() == '.') s.pop_back();
        return "short side " + s + " in at " + std::to_string(dpi_) + " DPI";
    }
    }
    return {};
}

std::string PrintSize::toJSON() const {
    nlohmann::json j{{"mode", modeRawValue(mode)}, {"dpi", dpi_}, {"shortInches", shortInches_}, {"enlarge", enlarge}};
    return j.dump();
}

std::optional<PrintSize> PrintSize::fromJSON(const std::string& text) {
    // With exceptions turned off, malformed text yields a discarded value instead of throwing.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto mode = j.find("mode"), dpi = j.find("dpi"), inches = j.find("shortInches"), enlarge = j.find("enlarge");
    if (mode == j.end() || dpi == j.end() || inches == j.end() || enlarge == j.end()) return std::nullopt;
    if (!mode->is_string() || !dpi->is_number_integer() || !inches->is_number() || !enlarge->is_boolean())
        return std::nullopt;
    auto m = modeFromRaw(mode->get<std::string>());
    // Read as 64 bits so that a number too large for int is rejected below rather than cut down.
    // One that fits but exceeds the DPI limits is kept as stored.
    auto d = dpi->get<std::int64_t>();
    if (!m || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return std::nullopt;
    return PrintSize(*m, static_cast<int>(d), inches->get<double>(), enlarge->get<bool>());
}

PrintSize PrintSize::load(const std::string& key) {
    auto bytes = UserDefaults::standard().data(key);
    if (!bytes) return PrintSize();
    return fromJSON(std::string(bytes->begin(), bytes->end())).value_or(PrintSize());
}

void PrintSize::save(const std::string& key) const {
    std::string text = toJSON();
    UserDefaults::standard().setData(key, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// ---- The picture after a print size.

std::pair<gfx::ImageRef, std::optional<int>> ScanImage::applying(const std::optional<PrintSize>& printSize,
                                                                 const gfx::ImageRef& image) {
    // No DPI is returned here, which tells the caller that there is none to record.
    if (!printSize || printSize->mode == PrintSize::Mode::keep) return {image, std::nullopt};
    int dpi = limitedDPI(printSize->dpi());
    if (printSize->mode == PrintSize::Mode::tag) return {image, dpi};
    int target = printSize->targetShort();
    long shortSide = static_cast<long>(std::min(image->width(), image->height()));
    // With a target of 2400, a short side of 4000 is reduced, while one of 1200 is left alone
    // unless enlarge is set. The DPI is returned in either case.
    if (target > 0 && (shortSide > target || (shortSide < target && printSize->enlarge))) {
        auto scaled = resampled(image, target);
        if (!scaled)
            throw DustError::save("resize to " + std::to_string(target) + " px failed\u2014nothing was written");
        return {scaled, dpi};
    }
    return {image, dpi};
}

gfx::ImageRef ScanImage::resampled(const gfx::ImageRef& image, int shortSide) {
    std::size_t w = image->width(), h = image->height();
    std::size_t s = w > h ? h : w;
    if (s == 0 || shortSide <= 0 || static_cast<std::size_t>(shortSide) == s) return image;
    std::size_t longSide = w > h ? w : h;
    // Keeps the proportions: 6000 × 4000 with a short side of 2400 gives 2400 / 4000 × 6000 =
    // 3600. A very small result still becomes one pixel on the next line.
    double other = std::round(static_cast<double>(shortSide) / static_cast<double>(s) * static_cast<double>(longSide));
    std::size_t otherSide = other < 2 ? 1 : static_cast<std::size_t>(other);
    std::size_t nw = w > h ? otherSide : static_cast<std::size_t>(shortSide);
    std::size_t nh = w > h ? static_cast<std::size_t>(shortSide) : otherSide;
    gfx::Rect whole{0, 0, static_cast<double>(nw), static_cast<double>(nh)};

    auto draw = [&](gfx::PixelFormat format, gfx::ColorSpaceRef space) -> gfx::ImageRef {
        auto ctx = gfx::BitmapContext::create(nw, nh, format, std::move(space));
        if (!ctx) return nullptr;
        ctx->setInterpolation(gfx::Interpolation::high);
        ctx->drawWhole(*image, whole);
        return ctx->snapshot();
    };
    gfx::ColorSpaceRef own = image->colorSpace() ? image->colorSpace() : gfx::ColorSpace::sRGB();
    // The picture's own format and colour space come first, so that a resize changes neither when
    // a context for them can be made.
    if (auto first = draw(image->format(), own)) return first;
    bool deep = image->bitsPerComponent() >= 9;
    gfx::PixelFormat fallback{deep ? 16u : 8u, deep ? 64u : 32u, gfx::AlphaInfo::premultipliedLast,
                              deep ? gfx::ByteOrder::little16 : gfx::ByteOrder::defaultOrder};
    // The fallback format has three colour channels, so a profile of another model, such as gray,
    // cannot go with it and sRGB takes its place.
    gfx::ColorSpaceRef rgb = image->colorSpace() && image->colorSpace()->model() == gfx::ColorModel::rgb
                                 ? image->colorSpace()
                                 : gfx::ColorSpace::sRGB();
    return draw(fallback, rgb);
}

}  // namespace derodedo
