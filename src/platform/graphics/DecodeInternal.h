#pragma once
// Shared pieces of the file decoders: the whole file in memory, and one
// decoder per format. Each decoder checks every size before it allocates and
// answers null for anything it cannot decode.

#include "platform/graphics/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace derodedo::gfx::detail {

struct FileBytes {
    std::shared_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    const std::uint8_t* begin() const { return data.get(); }
};

// An uninitialised block (fresh pages are only touched where written), null
// when it cannot be had.
std::shared_ptr<std::uint8_t[]> allocatePixels(std::size_t bytes);

// The colour space of an embedded profile when it fits the pixels' model,
// else the untagged default for that model.
ColorSpaceRef spaceFor(std::span<const std::uint8_t> icc, ColorModel model);

enum class Kind { tiff, jpeg, png, unknown };

// The format of a file from its first bytes (16 are enough).
Kind sniff(const std::uint8_t* head, std::size_t size);

ImageRef decodeTIFF(const FileBytes& file, const DecodeOptions& options);
ImageRef decodeJPEG(const FileBytes& file, const DecodeOptions& options);
ImageRef decodePNG(const FileBytes& file, const DecodeOptions& options);

}  // namespace derodedo::gfx::detail
