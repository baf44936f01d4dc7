#pragma once
// Thumbnails: a small picture of a file's first image at a reduced size, made
// from the image itself or from a reduced-resolution copy of it at least the
// thumbnail's size (never from a smaller embedded preview), and never by
// decoding the whole image at full size. JPEG files are decoded at 1/2, 1/4 or
// 1/8 size straight from their DCT blocks and scaled down. A TIFF that carries
// reduced-resolution copies of its first image (marked so by NewSubfileType,
// in the IFDs that follow it or in its SubIFDs; never another page, a mask, or
// a copy of another shape or colour kind) is read from the smallest copy that
// is still at least the thumbnail's size. Otherwise TIFF strips or tiles and
// PNG rows are averaged into the thumbnail as they are decoded, so memory
// holds about a strip or a row of tiles per reader besides the thumbnail; an
// interlaced PNG, whose rows are only complete after its last pass, is decoded
// whole first. The orientation tag is not applied.

#include "platform/graphics/Image.h"

#include <filesystem>
#include <optional>
#include <string>

namespace derodedo::gfx {

struct ThumbnailOutcome {
    ImageRef image;       // null when no thumbnail was made
    bool opened = false;  // the file could be opened for reading
    // The platform's image-source status: 0 complete, -3 unknown type,
    // -4 data that could not be decoded.
    int status = 0;
    // The file's format by its first bytes ("JPEG", "TIFF", "PNG"); none
    // when it is none of them.
    std::optional<std::string> format;
};

// Why an outcome holds no thumbnail, in words for the log ("its TIFF data
// could not be decoded").
std::string noThumbnailReason(const ThumbnailOutcome& outcome);

// A picture whose longer side is at most maxDim pixels (the full size when
// smaller), 8-bit RGBA with premultiplied alpha, in the file's RGB colour
// space (sRGB for gray and CMYK files).
ThumbnailOutcome makeThumbnail(const std::filesystem::path& path, int maxDim);

}  // namespace derodedo::gfx
