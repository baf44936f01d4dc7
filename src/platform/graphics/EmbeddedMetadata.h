#pragma once
// Between the encoders and the metadata reader: the metadata a file being
// written carries, already in the byte forms each container stores. Built with
// Exiv2 in ImageMetadata.cpp so that no other file needs its headers.

#include "platform/graphics/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::gfx::detail {

// One IFD entry; `bytes` holds the value little-endian, `count` values of `type`.
struct RawIFDEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes;
};

struct EmbeddedMetadata {
    // TIFF files: the Exif IFD, its Interop IFD and the GPS IFD, sorted by tag,
    // without their pointer entries.
    std::vector<RawIFDEntry> exifIFD, interopIFD, gpsIFD;
    // JPEG (APP1 after "Exif\0\0") and PNG (eXIf): a little-endian TIFF
    // structure with IFD0 (orientation, resolution, descriptive text) and the
    // Exif and GPS directories. Empty when there is nothing to say.
    std::vector<std::uint8_t> exifBlob;
    std::vector<std::uint8_t> iptc;     // IPTC-IIM datasets
    std::vector<std::uint8_t> iptcIRB;  // Photoshop image resources holding `iptc`
    std::optional<std::string> xmp;
};

// What `settings` asks to write for a picture of this size. Never throws;
// metadata that cannot be read is left out.
EmbeddedMetadata gatherMetadata(const EncodeSettings& settings, FileType type, std::size_t width,
                                std::size_t height);

// The IFD0 entries of the TIFF group that describe the picture in words, by
// tag name and number, in tag order.
struct TextTag {
    const char* name;
    std::uint16_t tag;
};
const std::vector<TextTag>& descriptiveTIFFTags();

// Orientation and resolution as the written file states them.
struct ResolvedLayoutTags {
    std::optional<int> orientation;     // 1…8
    std::optional<double> xResolution;  // with `resolutionUnit`
    std::optional<double> yResolution;
    int resolutionUnit = 2;             // 1 none, 2 inch, 3 centimetre
    std::optional<double> dpiX, dpiY;   // dots per inch, when known
};
ResolvedLayoutTags resolveLayoutTags(const ImageProperties& properties);

// A number from the text of a group entry: "300", "300.5" or "600/2".
std::optional<double> parseNumber(const std::string& text);

}  // namespace derodedo::gfx::detail
