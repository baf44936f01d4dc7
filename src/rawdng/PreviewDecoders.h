#pragma once
// The picture decoders the raw path borrows from the codec layer: a host's or
// a file's preview (at most 2048 pixels on its long side, its EXIF
// orientation applied), a full render (full size, unrotated), both as 8-bit
// sRGB RGB, and the turn of small pictures by an EXIF orientation.

#include "platform/graphics/Image.h"
#include "rawdng/RawLook.h"

#include <cstdint>
#include <optional>
#include <span>

namespace derodedo::rawpreview {

std::optional<RawLook::Decoded> decodePreview(std::span<const std::uint8_t> bytes);
std::optional<RawLook::Decoded> decodeRender(std::span<const std::uint8_t> bytes);

// The EXIF orientation of JPEG or TIFF bytes; 1 when there is none.
int orientationOf(std::span<const std::uint8_t> bytes);

// Pixels of `channels` bytes turned from stored to display order.
std::vector<std::uint8_t> oriented(std::span<const std::uint8_t> pixels, int width, int height, int channels,
                                   int orientation, int& outWidth, int& outHeight);
// An 8-bit RGBA picture turned by an orientation (the picture itself for 1).
gfx::ImageRef oriented(const gfx::ImageRef& image, int orientation);

}  // namespace derodedo::rawpreview
