/*
 * Maps export formats to stored names, labels and file extensions, and settles which format a
 * given source gets. For an output extension the source decides first: raw sources follow the raw
 * setting, then the automatic choice keeps a supported extension, and what remains goes through
 * resolved. The raw choice is read from the user's settings at each call, so a change takes effect
 * on the next file.
 */
#include "imaging/OutputFormat.h"

#include "imaging/ScanImage.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cctype>

namespace derodedo {

std::string lowercaseExtension(const std::filesystem::path& p) {
    std::string e = p.extension().string();
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    // tolower is undefined for negative values other than EOF, so bytes are taken as unsigned
    // char.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

std::optional<OutputFormat> OutputFormat::fromRaw(const std::string& raw) {
    if (raw == "auto") return OutputFormat(automatic);
    if (raw == "tiff") return OutputFormat(tiff);
    if (raw == "jpeg") return OutputFormat(jpeg);
    if (raw == "png") return OutputFormat(png);
    return std::nullopt;
}

const std::vector<OutputFormat>& OutputFormat::allCases() {
    static const std::vector<OutputFormat> all{automatic, tiff, jpeg, png};
    return all;
}

const std::vector<OutputFormat>& OutputFormat::selectable() {
    static const std::vector<OutputFormat> offered{automatic, tiff, jpeg};
    return offered;
}

std::string OutputFormat::rawValue() const {
    switch (value_) {
    case automatic: return "auto";
    case tiff: return "tiff";
    case jpeg: return "jpeg";
    case png: return "png";
    }
    return "auto";
}

std::string OutputFormat::label() const {
    switch (value_) {
    case automatic: return "Same as original";
    case tiff: return "TIFF (16-bit)";
    case jpeg: return "JPEG";
    case png: return "PNG";
    }
    return {};
}

std::string OutputFormat::ext() const {
    switch (value_) {
    case jpeg: return "jpg";
    case png: return "png";
    // Covers automatic as well as tiff; with a source at hand, the overload taking a path gives
    // the better answer.
    default: return "tif";
    }
}

OutputFormat OutputFormat::resolved(const std::filesystem::path& source) const {
    if (value_ != automatic) return *this;
    std::string e = lowercaseExtension(source);
    if (e == "jpg" || e == "jpeg") return jpeg;
    if (e == "png") return png;
    // Any other extension, or none, ends up as TIFF.
    return tiff;
}

std::string OutputFormat::ext(const std::filesystem::path& source) const {
    std::string e = lowercaseExtension(source);
    // This test comes first, so raw sources ignore the format held here, even an explicit one.
    if (ScanImage::rawExtensions().count(e)) return RawExportFormat::current().ext();
    // Keeps the source's own spelling in lower case: if "jpeg" is in the set, "a.JPEG" stays
    // "jpeg", where resolved would lead to "jpg".
    if (value_ == automatic && ScanImage::supportedExtensions().count(e)) return e;
    return resolved(source).ext();
}

std::optional<RawExportFormat> RawExportFormat::fromRaw(const std::string& raw) {
    if (raw == "dng") return RawExportFormat(dng);
    if (raw == "tiff") return RawExportFormat(tiff);
    if (raw == "jpeg") return RawExportFormat(jpeg);
    return std::nullopt;
}

std::string RawExportFormat::rawValue() const {
    switch (value_) {
    case tiff: return "tiff";
    case jpeg: return "jpeg";
    default: return "dng";
    }
}

std::string RawExportFormat::label() const {
    switch (value_) {
    case tiff: return "TIFF";
    case jpeg: return "JPEG";
    default: return "DNG";
    }
}

std::string RawExportFormat::ext() const {
    switch (value_) {
    case tiff: return "tif";
    case jpeg: return "jpg";
    default: return "dng";
    }
}

RawExportFormat RawExportFormat::current() {
    auto& defaults = UserDefaults::standard();
    // While the switch is off, the export format has no effect on raw sources.
    if (!defaults.boolean(usesFormatKey)) return dng;
    // A missing setting compares unequal to both names and so gives dng, as do "auto" and "png".
    auto format = defaults.text("exportFormat");
    if (format == "tiff") return tiff;
    if (format == "jpeg") return jpeg;
    return dng;
}

}  // namespace derodedo
