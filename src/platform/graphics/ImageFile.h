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
// "Orientation", "XResolution" …): numbers in decimal, rationals as "n/d",
// text as is.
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
    // The smallest longer side the caller needs (0: full size). A JPEG is then
    // decoded at the smallest DCT scale (1/8, 1/4, 1/2) whose longer side is
    // still at least this, which skips most of the inverse transform; other
    // formats are always decoded at full size.
    std::uint32_t minimumSize = 0;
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

// One edit of an XMP tree. Paths are a namespace prefix, a colon and a
// property name ("tiff:Orientation"); removing a path removes the property
// with everything below it.
struct XMPEdit {
    enum class Op {
        removePath,         // a: path
        removeNamespace,    // a: namespace URI; every top-level property in it
        setText,            // a: path, b: the text
        registerNamespace,  // a: prefix, b: namespace URI
    } op;
    std::string a;
    std::string b;
};

// The XMP packet of `source` (empty metadata when there is none, or no source,
// or it cannot be read) after the edits, in order, serialized as UTF-8. None
// only when the result cannot be serialized.
std::optional<std::string> editedXMPPacket(const std::optional<std::filesystem::path>& source,
                                           const std::vector<XMPEdit>& edits);

// What to write with a picture.
struct EncodeSettings {
    FileType type = FileType::tiff;
    int tiffCompression = 5;      // 1 none, 5 LZW, 8 Adobe deflate
    double jpegQuality = 1.0;     // 0…1
    // Orientation, DPI, the TIFF group (its "Orientation", "XResolution",
    // "YResolution", "ResolutionUnit" and descriptive text entries such as
    // "Make", "Model", "Software", "Artist", "Copyright") and, for JPEG, the
    // JFIF density.
    ImageProperties properties;
    // EXIF (the Exif, Interop and GPS directories) and IPTC are carried over
    // from this file.
    std::optional<std::filesystem::path> metadataSource;
    // Written as the file's XMP, as is.
    std::optional<std::string> xmpPacket;
};

// Writes the picture to `path` (which must not be the final destination; the
// caller puts the file in place). Gray or RGB, 8 or 16 bits, with or without
// alpha (premultiplied or straight), in any byte order the picture layer uses;
// its colour space goes in as an ICC profile. PNG stores straight alpha;
// JPEG stores 8-bit colour without alpha. False on any failure.
bool encodeImageFile(const Image& image, const std::filesystem::path& path, const EncodeSettings& settings);

}  // namespace derodedo::gfx
