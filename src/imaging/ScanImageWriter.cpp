// Writing TIFF, JPEG and PNG files with the source's metadata and the
// program's stamp, and the checks that tell whether a stored repaired picture
// was written in its scan's encoding.

#include "imaging/ExportChoices.h"
#include "imaging/ScanImage.h"
#include "platform/AtomicFile.h"
#include "platform/GuardedDelete.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <system_error>

#ifndef DERODEDO_VERSION
// Fallback for builds that define no version; exportMetadata then stamps its files with this word.
#define DERODEDO_VERSION "unknown"
#endif

namespace derodedo {
namespace fs = std::filesystem;
using gfx::AlphaInfo;
using gfx::ByteOrder;

// The stamp's identity inside XMP: exportMetadata registers it under the prefix derodedo. Files
// already written carry this exact string, so a changed value would put new stamps in a different
// namespace from the old ones.
const std::string ScanImage::stampNamespace = "https://derodedo.app/ns/1.0/";

namespace {

// Removed as a whole namespace by exportMetadata, so the individual settings need no list.
constexpr const char* kCameraRawSettingsNamespace = "http://ns.adobe.com/camera-raw-settings/1.0/";

// Extension without its dot and in lower case, so "Scan.TIFF" gives "tiff"; empty when there is
// none. The unsigned char parameter matters because tolower is undefined for negative char values.
std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// A version defined as an empty string counts as unknown too, so the stamp always has text.
std::string appVersion() {
    std::string v = DERODEDO_VERSION;
    return v.empty() ? "unknown" : v;
}

// None for a missing space. The encoding checks below read none as "cannot tell" and do not count
// it as a mismatch.
std::optional<std::string> nameOf(const gfx::ColorSpaceRef& space) {
    if (!space) return std::nullopt;
    return space->name();
}

}  // namespace

// ---- Writing -------------------------------------------------------------

void ScanImage::write(const gfx::ImageRef& image, const fs::path& to, const std::optional<fs::path>& sourceURL,
                      const gfx::ColorSpaceRef& grayProfile, std::optional<int> orientation,
                      const std::optional<std::string>& detectionModel, std::optional<int> dpi, bool replace) {
    // Kept for the errors, which name the destination and not the staging file.
    const std::string fileName = to.filename().string();
    if (!image) throw DustError::save(fileName);

    gfx::ImageRef picture = image;
    // A gray scan goes back to one channel only while its pixels are still neutral. neutralGray
    // returns null as soon as one pixel has colour, and the RGB picture is then written as it is.
    if (grayProfile) {
        if (auto gray = neutralGray(image, grayProfile)) picture = gray;
    }

    // The destination's extension alone picks the format; whatever is not png, jpg or jpeg is
    // written as TIFF, including a name without an extension.
    const std::string ext = lowerExtension(to);
    const gfx::FileType type = ext == "png"                    ? gfx::FileType::png
                               : (ext == "jpg" || ext == "jpeg") ? gfx::FileType::jpeg
                                                                 : gfx::FileType::tiff;

    // JPEG stores no alpha, so the scan over the whole picture is spared for it. A null result
    // means there is real transparency or a layout the check does not handle, and the picture
    // stays unchanged.
    if (type != gfx::FileType::jpeg) {
        if (auto opaque = withoutOpaqueAlpha(picture)) picture = opaque;
    }

    // Starts from the source's properties and overwrites what no longer holds. Without a source,
    // or with an unreadable one, it starts empty.
    gfx::ImageProperties properties;
    if (sourceURL) {
        if (auto p = sourceProperties(*sourceURL)) properties = std::move(*p);
    }
    // A working copy of the TIFF group; the changes below take effect only when it is moved back
    // into properties further down.
    gfx::ImageProperties::Group tiff = properties.tiff.value_or(gfx::ImageProperties::Group{});

    gfx::EncodeSettings settings;
    settings.type = type;
    if (type == gfx::FileType::tiff) {
        // Values of the TIFF Compression tag: 1 is uncompressed, 5 is LZW and 8 is Deflate.
        int compression = 5;
        switch (TIFFCompression::current()) {
        case TIFFCompression::followOriginal:
            // Only a TIFF source that is itself uncompressed gives 1; a JPEG source, an unreadable
            // one or none at all gives 5.
            compression = sourceURL && sourceTIFFUncompressed(*sourceURL) ? 1 : 5;
            break;
        case TIFFCompression::none: compression = 1; break;
        case TIFFCompression::lzw: compression = 5; break;
        case TIFFCompression::zip: compression = 8; break;
        }
        // The tag copied from the source may name another scheme, so it is set together with the
        // encoder's setting and the two must stay equal.
        tiff["Compression"] = std::to_string(compression);
        settings.tiffCompression = compression;
    }
    if (type == gfx::FileType::jpeg) settings.jpegQuality = 1.0;

    // Only the tag changes, the pixels are not turned. Without a value, an orientation read from
    // the source stays in the properties.
    if (orientation) {
        properties.orientation = *orientation;
        tiff["Orientation"] = std::to_string(*orientation);
    }
    // The same figure goes into the general DPI fields, the TIFF tags and, for JPEG, the JFIF
    // header, so that readers of either find one answer. Unit 2 in TIFF and unit 1 in JFIF both
    // mean dots per inch. Zero or a negative DPI leaves the source's values alone.
    if (dpi && *dpi > 0) {
        const std::string d = std::to_string(*dpi);
        properties.dpiWidth = double(*dpi);
        properties.dpiHeight = double(*dpi);
        tiff["XResolution"] = d;
        tiff["YResolution"] = d;
        tiff["ResolutionUnit"] = "2";
        if (type == gfx::FileType::jpeg) {
            auto jfif = properties.jfif.value_or(gfx::ImageProperties::Group{});
            jfif["XDensity"] = d;
            jfif["YDensity"] = d;
            jfif["DensityUnit"] = "1";
            properties.jfif = std::move(jfif);
        }
    }
    // Last use of the working copy; a change to tiff after this line would be lost.
    properties.tiff = std::move(tiff);
    // Taken from the picture being written, since a resize for print can make it differ from the
    // source whose properties were copied.
    properties.pixelWidth = picture->width();
    properties.pixelHeight = picture->height();
    settings.properties = std::move(properties);

    // The new file is complete beside the destination before it takes its
    // place; a destination that is itself a temporary is written in place.
    const fs::path temporary = atomicfile::stagingFor(to);
    // The XMP, and with it the program's stamp, is prepared only when there is a source. It gets
    // the same orientation and DPI as the properties above, so the two sets of metadata agree.
    if (sourceURL) {
        settings.metadataSource = *sourceURL;
        settings.xmpPacket = exportMetadata(*sourceURL, orientation, detectionModel, dpi);
    }
    bool written = false;
    // An exception from the encoder is turned into the same result as a plain failure, so both
    // pass through one cleanup and callers see DustError::save.
    try {
        written = gfx::encodeImageFile(*picture, temporary, settings);
    } catch (const std::exception&) {
        written = false;
    }
    if (!written) {
        guarded::removeFileByName(temporary);
        throw DustError::save(fileName);
    }
    // Flushed, given the replaced file's permission bits and renamed over it;
    // the temporary file is gone when this fails.
    const bool placed = replace ? atomicfile::commit(temporary, to) : atomicfile::commitNoReplace(temporary, to);
    if (!placed) throw DustError::save(fileName);
}

std::optional<gfx::ImageProperties> ScanImage::sourceProperties(const fs::path& url) {
    return gfx::readImageProperties(url);
}

// Tests the extension first, so other formats are not opened at all. An unreadable file or a
// missing Compression tag also gives false, which makes write choose LZW when it follows the
// original.
bool ScanImage::sourceTIFFUncompressed(const fs::path& url) {
    const std::string ext = lowerExtension(url);
    if (ext != "tif" && ext != "tiff") return false;
    auto properties = gfx::readImageProperties(url);
    if (!properties || !properties->tiff) return false;
    auto it = properties->tiff->find("Compression");
    return it != properties->tiff->end() && it->second == "1";
}

std::optional<std::string> ScanImage::sourceXMP(const fs::path& url) { return gfx::readXMPPacket(url); }

// Collects a list of edits and applies them to the source's packet in one call, so properties that
// no edit names are left to carry over.
std::optional<std::string> ScanImage::exportMetadata(const fs::path& source, std::optional<int> orientation,
                                                     const std::optional<std::string>& detectionModel,
                                                     std::optional<int> dpi) {
    using Op = gfx::XMPEdit::Op;
    std::vector<gfx::XMPEdit> edits;
    // Figures of the source's own encoding and previews, which the new file
    // would contradict.
    for (const char* path : {"tiff:ImageWidth", "tiff:ImageLength", "tiff:BitsPerSample", "tiff:SamplesPerPixel",
                             "tiff:PhotometricInterpretation", "tiff:Compression", "tiff:PlanarConfiguration",
                             "exif:PixelXDimension", "exif:PixelYDimension", "xmp:Thumbnails"})
        edits.push_back({Op::removePath, path, {}});
    // A raw editor's develop settings would be applied again over the repaired pixels.
    edits.push_back({Op::removeNamespace, kCameraRawSettingsNamespace, {}});
    if (orientation) edits.push_back({Op::setText, "tiff:Orientation", std::to_string(*orientation)});
    // XMP holds TIFF resolutions as rationals in text: 300 becomes "300/1", with unit 2 for
    // inches. For whole numbers this is the same condition as in write, so XMP and tags are set or
    // skipped together.
    if (dpi && *dpi >= 1) {
        const std::string r = std::to_string(*dpi) + "/1";
        edits.push_back({Op::setText, "tiff:XResolution", r});
        edits.push_back({Op::setText, "tiff:YResolution", r});
        edits.push_back({Op::setText, "tiff:ResolutionUnit", "2"});
    }
    // Registered ahead of the properties that use its prefix.
    edits.push_back({Op::registerNamespace, "derodedo", stampNamespace});
    edits.push_back({Op::setText, "derodedo:AppVersion", appVersion()});
    // Without a model no such property is set here.
    if (detectionModel) edits.push_back({Op::setText, "derodedo:DetectionModel", *detectionModel});
    return gfx::editedXMPPacket(source, edits);
}

// ---- Gray and alpha ------------------------------------------------------

gfx::ImageRef ScanImage::neutralGray(const gfx::ImageRef& image, const gfx::ColorSpaceRef& space) {
    // Returns a one-channel copy in the given space, or null when the picture is not neutral or
    // its layout is not handled. Callers must keep the original on null, as write does.
    if (!image || !space) return nullptr;
    const std::size_t bpc = image->bitsPerComponent();
    // Four samples of 8 or 16 bits, that is 32 or 64 bits a pixel; the fixed steps of 4 and 8
    // bytes below rely on it.
    if ((bpc != 8 && bpc != 16) || image->bitsPerPixel() != 4 * bpc) return nullptr;
    const std::size_t w = image->width(), h = image->height();
    const std::size_t pixelBytes = 4 * bpc / 8, rowBytes = w * pixelBytes;
    // The last row may end without its padding. For 100 × 50 pixels at 8 bits with rows of 416
    // bytes, 416 × 49 + 400 = 20784 bytes are enough.
    if (w == 0 || h == 0 || !image->bytes() || image->bytesPerRow() < rowBytes ||
        image->byteCount() < image->bytesPerRow() * (h - 1) + rowBytes)
        return nullptr;

    // The colour components by position: after the alpha or padding when it
    // comes first, reversed in 32-bit little-endian words.
    const AlphaInfo a = image->alphaInfo();
    const bool first = a == AlphaInfo::premultipliedFirst || a == AlphaInfo::first || a == AlphaInfo::noneSkipFirst;
    int c0 = first ? 1 : 0;
    if (bpc == 8 && image->byteOrder() == ByteOrder::little32) c0 = first ? 0 : 1;
    // From sample index to byte offset: with alpha first at 16 bits, the colours start at byte 2.
    const std::size_t at = std::size_t(c0) * (bpc / 8);

    // Equality has to be exact: a single pixel of 120, 120, 121 ends the search with null. Since
    // all three are compared with each other, red and blue may come in either order.
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* p = image->bytes() + y * image->bytesPerRow() + at;
        if (bpc == 8) {
            for (std::size_t x = 0; x < w; ++x, p += 4)
                if (p[0] != p[1] || p[1] != p[2]) return nullptr;
        } else {
            for (std::size_t x = 0; x < w; ++x, p += 8) {
                std::uint16_t v[3];
                // Copied out so that no alignment is assumed. The samples are only tested for
                // equality, so their byte order does not matter.
                std::memcpy(v, p, 6);
                if (v[0] != v[1] || v[1] != v[2]) return nullptr;
            }
        }
    }

    // One sample per pixel at the source's depth and no alpha, so a 16-bit scan stays 16-bit.
    gfx::PixelFormat format;
    format.bitsPerComponent = bpc;
    format.bitsPerPixel = bpc;
    format.alpha = AlphaInfo::none;
    format.byteOrder = bpc == 16 ? ByteOrder::little16 : ByteOrder::defaultOrder;
    auto context = gfx::BitmapContext::create(w, h, format, space);
    if (!context) return nullptr;
    // The picture is drawn at its own size, one pixel onto one, so there is nothing to blend
    // between neighbours.
    context->setInterpolation(gfx::Interpolation::none);
    context->drawWhole(*image, gfx::Rect{0, 0, double(w), double(h)});
    return context->snapshot();
}

// Returns the picture marked as having no alpha when every pixel is opaque, else null. Null also
// stands for layouts it does not handle, so it is no proof of transparency.
gfx::ImageRef ScanImage::withoutOpaqueAlpha(const gfx::ImageRef& image) {
    if (!image) return nullptr;
    const std::size_t bpc = image->bitsPerComponent();
    const AlphaInfo a = image->alphaInfo();
    if ((bpc != 8 && bpc != 16) || image->bitsPerPixel() != 4 * bpc) return nullptr;
    // Only alpha in last position is handled; a picture already marked as without alpha returns
    // null here and needs no change.
    if (a != AlphaInfo::premultipliedLast && a != AlphaInfo::last) return nullptr;
    if (!image->colorSpace() || image->colorSpace()->model() != gfx::ColorModel::rgb) return nullptr;
    const std::size_t w = image->width(), h = image->height();
    const std::size_t pixelBytes = 4 * bpc / 8, rowBytes = w * pixelBytes;
    if (w == 0 || h == 0 || !image->bytes() || image->bytesPerRow() < rowBytes ||
        image->byteCount() < image->bytesPerRow() * (h - 1) + rowBytes)
        return nullptr;

    // Byte offset of the alpha within a pixel: the fourth sample starts at 6 with 16 bits and at 3
    // with 8 bits, but little-endian 32-bit words reverse the bytes and bring it to 0.
    const std::size_t alphaAt = bpc == 16 ? 6 : image->byteOrder() == ByteOrder::little32 ? 0 : 3;
    // Every alpha of a large picture is read: in bands of rows on the pool,
    // each band stopping once any band has met a pixel that is not opaque.
    auto opaqueRow = [&](std::size_t y) {
        const std::uint8_t* p = image->bytes() + y * image->bytesPerRow() + alphaAt;
        if (bpc == 8) {
            for (std::size_t x = 0; x < w; ++x, p += 4)
                if (*p != 255) return false;
        } else {
            // Opaque is 65535, whose two bytes are both 255, so the test holds in either byte
            // order.
            for (std::size_t x = 0; x < w; ++x, p += 8)
                if (p[0] != 255 || p[1] != 255) return false;
        }
        return true;
    };
    std::atomic<bool> seeThrough{false};
    // More bands than workers evens out the load, and no more than one band per row: 7 workers
    // give 32 bands, a picture 10 rows high gives 10.
    const std::size_t bands = std::min<std::size_t>(h, 4 * (dispatch::workerCount() + 1));
    dispatch::concurrentPerform(bands, [&](std::size_t b) {
        // The integer bounds meet without gap or overlap: 10 rows in 4 bands split at 0, 2, 5, 7
        // and 10.
        for (std::size_t y = h * b / bands, end = h * (b + 1) / bands; y < end; ++y) {
            // Relaxed order is enough, because the flag guards no other data; a band that sees it
            // late merely reads another row.
            if (seeThrough.load(std::memory_order_relaxed)) return;
            if (!opaqueRow(y)) seeThrough.store(true, std::memory_order_relaxed);
        }
    });
    if (seeThrough.load()) return nullptr;
    // Four samples per pixel remain and the last becomes padding. With opaque alpha, premultiplied
    // and plain colours are equal, so the colour samples hold under the new label.
    gfx::PixelFormat format = image->format();
    format.alpha = AlphaInfo::noneSkipLast;
    return image->reinterpreted(format, image->colorSpace());
}

// ---- Encoding checks -----------------------------------------------------

bool ScanImage::repairEncodingMatches(const gfx::Image& repair) const {
    // Deep starts at 9 bits, matching bitDepth, which knows only an 8-bit and a 16-bit form.
    const bool repairDeep = repair.bitsPerComponent() >= 9;
    if (repairDeep != bool(rgba16)) return false;
    const auto repairName = nameOf(repair.colorSpace());
    const auto scanName = nameOf(colorSpace);
    // Spaces are compared by name, and a missing name on either side counts as a match.
    if (!repairName || !scanName || *repairName == *scanName) return true;
    // A gray scan has RGB buffers, but write can store its result in the gray profile; the file's
    // own space is therefore accepted too.
    const auto fileName = nameOf(sourceSpace);
    return fileName && *fileName == *repairName;
}

// The rule of repairEncodingMatches on plain values, for callers without decoded pictures; keep
// the two in step.
bool ScanImage::encodingMatches(int repairBits, const std::optional<std::string>& repairSpace, bool sourceIsDeep,
                                const std::optional<std::string>& sourceSpace,
                                const std::optional<std::string>& sourceFileSpace) {
    if (sourceIsDeep != (repairBits > 8)) return false;
    // A repair named "Gray" passes for a scan with buffers in "sRGB" if the file's own space is
    // "Gray", and fails if that is missing or has another name.
    if (repairSpace && sourceSpace && *repairSpace != *sourceSpace &&
        (!sourceFileSpace || *sourceFileSpace != *repairSpace))
        return false;
    return true;
}

namespace SavedRepairCheck {

// Gives the reason why a stored repair cannot be reused, phrased to follow a name, or none when
// nothing speaks against it. The checks run from missing file over size and depth to colour space,
// so the first obstacle is the one reported.
std::optional<std::string> problem(const fs::path& repair, const fs::path& source) {
    static const std::string colourMessage =
        "its saved repair was written in a different color profile or bit depth, so it could not be reused";
    std::error_code ec;
    // The error code form of exists does not throw; a failed lookup counts as a missing file.
    gfx::ImageRef saved = fs::exists(repair, ec) ? gfx::decodeImageFile(repair) : nullptr;
    if (!saved) return std::string("its saved repair file is missing or unreadable");
    gfx::ImageRef scan = gfx::decodeImageFile(source);
    // Without a readable scan there is nothing to compare with, so no problem is reported.
    if (!scan) return std::nullopt;
    if (saved->width() != scan->width() || saved->height() != scan->height())
        return std::string("its saved repair was a different size than the image, so it could not be reused");

    // The space the scan's buffers are built in: its own when RGB, else sRGB.
    const auto& scanSpace = scan->colorSpace();
    const std::optional<std::string> expected = scanSpace && scanSpace->model() == gfx::ColorModel::rgb
                                                    ? scanSpace->name()
                                                    : gfx::ColorSpace::sRGB()->name();
    if ((saved->bitsPerComponent() > 8) != (scan->bitsPerComponent() > 8)) return colourMessage;

    const auto savedName = nameOf(saved->colorSpace());
    if (!savedName || !expected || *savedName == *expected) return std::nullopt;
    // Covers a gray or CMYK scan, where the expected name is sRGB but the repair was stored in the
    // file's own space.
    if (auto own = nameOf(scanSpace); own && *own == *savedName) return std::nullopt;
    return colourMessage;
}

}  // namespace SavedRepairCheck
}  // namespace derodedo
