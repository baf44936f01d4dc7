#pragma once
// Shared pieces of the file decoders: the whole file in memory, and one
// decoder per format. Each decoder checks every size before it allocates and
// answers null for anything it cannot decode. TIFF and PNG can also be read
// in rows straight from the file, for callers that need each row once and
// never the whole picture (thumbnails).

#include "platform/graphics/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// ---- Reading in rows ----------------------------------------------------

// A file read where it lies, in pieces (pread), by any number of threads.
struct FileHandle {
    int fd = -1;
    std::uint64_t size = 0;
};

// Reads [offset, offset + n); the count actually read.
std::size_t readAt(int fd, std::uint8_t* dst, std::size_t n, std::uint64_t offset);

// A reader of one picture's rows with its own decoder state.
class RowReader {
public:
    virtual ~RowReader() = default;
    // Hands rows [y0, y1) in order to `row` (the row's index and its pixels),
    // stopping early when it answers false. False when a row could not be
    // decoded or the reading was stopped.
    virtual bool read(std::size_t y0, std::size_t y1,
                      const std::function<bool(std::size_t, const std::uint8_t*)>& row) = 0;
};

struct RowPicture {
    std::size_t width = 0, height = 0;  // the picture the rows belong to
    // The file's main picture: larger than the rows' picture when they come
    // from a reduced-resolution copy the file carries.
    std::size_t fullWidth = 0, fullHeight = 0;
    bool reducedCopy = false;
    PixelFormat format;
    ColorSpaceRef space;
    // Readers are independent; several may run at once when `parallel`. One
    // that starts inside a block of `blockRows` rows decodes that block from
    // its start, and holds about `readerBytes` while it reads.
    bool parallel = false;
    std::size_t blockRows = 1;
    std::size_t readerBytes = 0;
    std::function<std::unique_ptr<RowReader>()> open;
};

// The size of a thumbnail of a width × height picture: the longer side at
// most maxDim, both sides scaled alike (rounded, at least 1).
struct Size2 {
    std::size_t width = 0, height = 0;
};
Size2 thumbnailSize(std::size_t width, std::size_t height, int maxDim);

// The rows of a TIFF's first picture or, when `useReduced` and the file
// carries reduced-resolution copies of it, of the smallest copy that still
// covers its thumbnail of maxDim. None when the file cannot be read so.
std::optional<RowPicture> rowsOfTIFF(const FileHandle& file, int maxDim, bool useReduced,
                                     const DecodeOptions& options);
// The rows of a PNG. An interlaced file cannot be read a row at a time: its
// reader decodes the whole picture first.
std::optional<RowPicture> rowsOfPNG(const FileHandle& file, const DecodeOptions& options);

}  // namespace derodedo::gfx::detail
