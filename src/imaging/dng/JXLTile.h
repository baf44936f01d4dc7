#pragma once
// Decoding one JPEG XL compressed raw tile with libjxl, in the shape of
// DNGFile::decodeJXL: 16-bit integer samples only, alpha dropped.

#include "imaging/dng/DNGFile.h"

#include <optional>
#include <span>

namespace derodedo {

// The tile's width, height, colour channels per pixel and values in rows;
// none when the bytes are not a JPEG XL image of 16-bit integer samples or
// cannot be decoded.
std::optional<DNGFile::JXLImage> decodeJXLTile(std::span<const std::uint8_t> bytes);

}  // namespace derodedo
