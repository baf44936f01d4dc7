#pragma once
// The decoded form of one scan: packed 8-bit RGBA rows (colour premultiplied
// by alpha, alpha last), an optional 16-bit twin for deep sources, a picture
// over the 8-bit storage for display and drawing, and the colour spaces needed
// to write results back in the scan's own encoding.

#include "platform/DustError.h"
#include "imaging/PrintSize.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

// A raw file's crop on the sensor, ready for pixel tests; filled by the raw
// loader (the raw subsystem names it DNGRepair::Crop::Region).
namespace DNGRepairCrop {
struct Region {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the crop rectangle before its turn
    double cx = 0, cy = 0;                  // the frame centre it turns about
    double ca = 1, sa = 0;                  // cosine and sine of the turn
    bool turned = false;

    // Whether the centre of pixel (x, y) lies in the crop.
    bool contains(double x, double y) const {
        const double px = x + 0.5, py = y + 0.5;
        if (!turned) return x0 <= px && px < x1 && y0 <= py && py < y1;
        const double u = cx + (px - cx) * ca + (py - cy) * sa;
        const double v = cy + (py - cy) * ca - (px - cx) * sa;
        return x0 <= u && u < x1 && y0 <= v && v < y1;
    }
    bool operator==(const Region&) const = default;
};
}  // namespace DNGRepairCrop

struct ScanImage {
    using Bytes = std::vector<std::uint8_t>;
    using Words = std::vector<std::uint16_t>;

    std::size_t width = 0;
    std::size_t height = 0;
    // Shared between copies of the record; code that changes pixels makes its
    // own copy of both buffers and writes them in step (16-bit = 8-bit × 257).
    std::shared_ptr<const Bytes> rgba;
    std::shared_ptr<const Words> rgba16;  // null for sources of 8 bits or fewer
    gfx::ImageRef cgImage;
    gfx::ColorSpaceRef colorSpace;   // the RGB space of rgba and rgba16
    gfx::ColorSpaceRef sourceSpace;  // the file's own space (gray, CMYK …)
    int exifOrientation = 1;         // recorded, never applied to the pixels
    std::optional<gfx::Rect> rawCropOnFirstOpen;
    std::optional<DNGRepairCrop::Region> rawFileCrop;
    bool rawPreviewChanged = false;
    double rawStraightenOnFirstOpen = 0;
    bool rawCropIsFromHost = false;
    bool rawCropFromRender = false;
    bool rawPositive = false;
    bool rawRenderView = false;
    bool displaySharesPixels = false;

    int bitDepth() const { return rgba16 ? 16 : 8; }
    bool sourceIsGray() const;
    gfx::ColorSpaceRef grayProfile() const;  // sourceSpace when gray, else null
    gfx::ImageRef exportImage() const;

    static const std::set<std::string>& supportedExtensions();  // tif tiff jpg jpeg png
    static const std::set<std::string>& rawExtensions();        // dng
    static bool isRaw(const std::filesystem::path& url);

    // Throws DustError::load / DustError::context, or what the raw loader throws.
    static ScanImage load(const std::filesystem::path& url);
    // Hands the file to the installed raw loader; without one a raw file
    // cannot be opened (DustError::load).
    static ScanImage loadRaw(const std::filesystem::path& url, bool keepView = true, bool lookAhead = false);
    // The raw loader lives above this floor (the raw DNG subsystem installs it
    // at start-up); an empty function removes it. Any thread.
    using RawLoader = std::function<ScanImage(const std::filesystem::path&, bool keepView, bool lookAhead)>;
    static void installRawLoader(RawLoader loader);
    // Throws DustError::context.
    static ScanImage from(const gfx::ImageRef& image);

    static gfx::ImageRef sharedCGImage(const std::shared_ptr<const Bytes>& rgba, std::size_t width,
                                       std::size_t height, const gfx::ColorSpaceRef& space);
    // A 16-bit picture over the samples themselves, which it keeps alive.
    static gfx::ImageRef sharedCGImage16(const std::shared_ptr<const Words>& rgba16, std::size_t width,
                                         std::size_t height, const gfx::ColorSpaceRef& space);
    static gfx::ImageRef makeCGImage(const Bytes& rgba, std::size_t width, std::size_t height,
                                     const gfx::ColorSpaceRef& colorSpace = nullptr);
    static gfx::ImageRef makeCGImage16(const Words& rgba16, std::size_t width, std::size_t height,
                                       const gfx::ColorSpaceRef& colorSpace = nullptr);
    // A 16-bit copy of an 8-bit RGB picture (each sample × 257), for a
    // format that promises 16 bits; none when it cannot be made, the picture
    // itself when it is not 8-bit RGB.
    static gfx::ImageRef sixteenBit(const gfx::ImageRef& image);
    static gfx::ImageRef displayReady(const gfx::ImageRef& image, const gfx::ColorSpaceRef& space);

    // ---- Print size (see PrintSize.h). The picture after the print size and
    // the DPI to write (none when nothing is to be written). Throws
    // DustError::save when a resize cannot be made.
    static std::pair<gfx::ImageRef, std::optional<int>> applying(const std::optional<PrintSize>& printSize,
                                                                 const gfx::ImageRef& image);
    static gfx::ImageRef resampled(const gfx::ImageRef& image, int shortSide);

    // ---- The writer and its checks.
    static const std::string stampNamespace;

    // Throws DustError::save with the destination's file name. Without
    // `replace` an existing destination is never written over: the write
    // fails and leaves no file behind.
    static void write(const gfx::ImageRef& image, const std::filesystem::path& to,
                      const std::optional<std::filesystem::path>& sourceURL, const gfx::ColorSpaceRef& grayProfile,
                      std::optional<int> orientation, const std::optional<std::string>& detectionModel,
                      std::optional<int> dpi, bool replace = true);
    static std::optional<gfx::ImageProperties> sourceProperties(const std::filesystem::path& url);
    static bool sourceTIFFUncompressed(const std::filesystem::path& url);
    static std::optional<std::string> sourceXMP(const std::filesystem::path& url);
    // The XMP written with a picture made from `source`: the source's own XMP
    // without its layout, thumbnails and raw develop settings, with the
    // orientation, DPI and the program's stamp. None only when it cannot be
    // serialized.
    static std::optional<std::string> exportMetadata(const std::filesystem::path& source,
                                                     std::optional<int> orientation,
                                                     const std::optional<std::string>& detectionModel,
                                                     std::optional<int> dpi);
    static gfx::ImageRef neutralGray(const gfx::ImageRef& image, const gfx::ColorSpaceRef& space);
    static gfx::ImageRef withoutOpaqueAlpha(const gfx::ImageRef& image);
    bool repairEncodingMatches(const gfx::Image& repair) const;
    static bool encodingMatches(int repairBits, const std::optional<std::string>& repairSpace, bool sourceIsDeep,
                                const std::optional<std::string>& sourceSpace,
                                const std::optional<std::string>& sourceFileSpace);
};

namespace SavedRepairCheck {
std::optional<std::string> problem(const std::filesystem::path& repair, const std::filesystem::path& source);
}

}  // namespace derodedo
