#pragma once
// Decoding and encoding TIFF, JPEG and PNG files (libtiff, libjpeg-turbo,
// libpng), and their metadata (Exiv2). Every size read from a file is checked
// before anything is allocated: bad input yields an empty result, never a crash.

#include "platform/graphics/Image.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::gfx {

// The properties of a file's first picture, in the shape the platform gives
// them: top-level values and groups of named entries. Group entries are kept as
// text, keyed by the standard tag name ("FNumber", "LensModel", "Compression",
// "Orientation", "XResolution" …).
struct ImageProperties {
    using Group = std::map<std::string, std::string>;

    std::size_t pixelWidth = 0;
    std::size_t pixelHeight = 0;
    std::optional<int> orientation;  // 1…8
    std::optional<double> dpiWidth;
    std::optional<double> dpiHeight;
    std::optional<Group> tiff;  // the TIFF group (IFD0 entries)
    std::optional<Group> exif;  // the EXIF group
    std::optional<Group> gps;
    std::optional<Group> iptc;
    std::optional<Group> jfif;  // "XDensity", "YDensity", "DensityUnit"
};

enum class FileType { tiff, jpeg, png };

struct DecodeOptions {
    // Largest picture accepted (pixels); larger headers are refused unread.
    std::uint64_t maxPixels = 1ULL << 31;
};

// Decodes the first picture of a TIFF, JPEG or PNG file in its own layout
// (gray, RGB or CMYK, 8 or 16 bits, with or without alpha) and colour space
// (embedded profile; sRGB, generic gray or device CMYK when untagged). Null when
// the file cannot be opened or decoded.
ImageRef decodeImageFile(const std::filesystem::path& path, const DecodeOptions& options = {});

// The properties of the first picture; none when the file cannot be read.
std::optional<ImageProperties> readImageProperties(const std::filesystem::path& path);

// The XMP packet of the file as UTF-8 text; none when absent or not UTF-8.
std::optional<std::string> readXMPPacket(const std::filesystem::path& path);

// One XMP edit of the metadata written with a picture.
struct XMPEdit {
    enum class Op { removePath, removeNamespace, setText, registerNamespace } op;
    std::string a;  // path ("tiff:Orientation"), namespace URI, or prefix
    std::string b;  // text value, or namespace URI for registerNamespace
};

// What to write with a picture.
struct EncodeSettings {
    FileType type = FileType::tiff;
    int tiffCompression = 5;      // 1 none, 5 LZW, 8 Adobe deflate
    double jpegQuality = 1.0;     // 0…1
    ImageProperties properties;   // TIFF group, orientation, DPI, JFIF
    // Metadata carried over from this file (EXIF, IPTC, GPS, XMP), then edited.
    std::optional<std::filesystem::path> metadataSource;
    std::vector<XMPEdit> xmpEdits;
};

// Writes the picture to `path` (which must not be the final destination; the
// caller puts the file in place). False on any failure.
bool encodeImageFile(const Image& image, const std::filesystem::path& path, const EncodeSettings& settings);

}  // namespace derodedo::gfx
