/*
 * Opens a raw file as a picture for display and works out the crop and straightening it first
 * appears with. loadRaw tries its sources in a fixed order: a kept render view, then the host's
 * render, then the positive decoded from the sensor samples. Each step depends on the earlier ones
 * having failed, and some of them write or remove state on disk. The thumbnail code follows a
 * similar order but calls loadRaw without keeping a view, so it takes no per-file lock.
 */
#include "rawdng/RawScan.h"

#include "imaging/PictureGeometry.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/graphics/ImageFile.h"
#include "platform/graphics/ImageThumbnail.h"
#include "rawdng/DNGRepair.h"
#include "rawdng/DNGRepairDetail.h"
#include "rawdng/PreviewDecoders.h"
#include "rawdng/RawFiles.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>

namespace derodedo::RawScan {

using DNGRepair::detail::format;
using DNGRepair::detail::nameOf;

namespace RawLoadLocks {

// Hands out one mutex per standard path. Entries are never removed, so the returned reference
// stays valid. The guard covers only the lookup, so a slow load of one file doesn't hold up
// another.
std::mutex& lock(const fs::path& url) {
    static std::mutex guardLock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    const std::string key = rawfiles::standardPath(url);
    std::lock_guard guard(guardLock);
    auto& slot = locks[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace RawLoadLocks

namespace {

// Degrees to radians by multiplying, radians to degrees by dividing.
constexpr double kDeg = std::numbers::pi / 180;

// Removes the two payloads stored under this file's session key, so a view opened on different
// pixels doesn't start with them.
void dropDetections(const fs::path& url) {
    const std::string key = SessionStore::key(url);
    rawfiles::removeQuietly(SessionStore::payloadURL(key, "prob"));
    rawfiles::removeQuietly(SessionStore::payloadURL(key, "quiet"));
}

// The crop to show at first open, in fractions of the (straightened) canvas.
void firstOpenCrop(ScanImage& scan, const DNGRepair::Decoded& d, const fs::path& url) {
    const std::optional<DNGRepair::Crop> host = DNGRepair::hostCropLookup(url);
    std::optional<DNGRepair::Crop> crop = host;
    // The host's crop wins. The crop stored with the decoded file counts only while the view is
    // fresh.
    if (!crop && d.freshView) crop = d.cameraRawCrop;
    if (!crop) return;
    DNGFile::Calibration cal;
    try {
        cal = d.file.calibration(d.layout);
    } catch (const std::exception&) {
        // Without a calibration the crop can't be placed, so the picture opens uncropped instead
        // of failing.
        return;
    }
    const double width = static_cast<double>(scan.width), height = static_cast<double>(scan.height);
    if (crop->angle == 0) {
        // With no angle the box only needs scaling: 100 to 900 on a canvas 1000 wide gives x 0.1
        // and width 0.8.
        const DNGRepair::IntBox b = crop->box(cal, false);
        scan.rawCropOnFirstOpen = gfx::Rect{b.x0 / width, b.y0 / height, (b.x1 - b.x0) / width, (b.y1 - b.y0) / height};
        scan.rawStraightenOnFirstOpen = 0;
    } else {
        const double a = crop->straighten();
        const auto u = crop->unturned(cal);
        const auto size = PictureGeometry::straightenedSize(static_cast<std::int64_t>(scan.width),
                                                            static_cast<std::int64_t>(scan.height), a);
        // Turns the crop's centre about the canvas centre and places it on the straightened
        // canvas, whose size differs. With 90 degrees, an offset of (100, 0) becomes (0, 100). The
        // crop keeps its own width and height, since it is upright on that canvas.
        const double c = std::cos(a * kDeg), s = std::sin(a * kDeg);
        const double dx = u.cx - width / 2, dy = u.cy - height / 2;
        const double rcx = size.width / 2 + c * dx - s * dy, rcy = size.height / 2 + s * dx + c * dy;
        scan.rawCropOnFirstOpen = gfx::Rect{(u.x0 - u.cx + rcx) / size.width, (u.y0 - u.cy + rcy) / size.height,
                                            (u.x1 - u.x0) / size.width, (u.y1 - u.y0) / size.height};
        scan.rawStraightenOnFirstOpen = a;
    }
    scan.rawCropIsFromHost = host.has_value();
}

}  // namespace

// Returns the first source that works and throws when the file can't be shown. keepView allows
// views to be read and written; lookAhead gives up with LookAheadSkipped unless the host's render
// can be used.
ScanImage loadRaw(const fs::path& url, bool keepView, bool lookAhead) {
    // Declared outside the test so the lock lasts until the function returns. The mutex is not
    // recursive, so a thread already holding it must not come back here for the same file with
    // keepView set.
    std::unique_lock<std::mutex> held;
    if (keepView) held = std::unique_lock<std::mutex>(RawLoadLocks::lock(url));
    DNGRepair::installPreviewDecoder();
    const bool priorWork = DNGRepair::hasPriorWork(url);
    const std::string name = nameOf(url);

    // Opening ahead is only for untouched files. Prior work, a render view or a view file ends it
    // before anything is decoded.
    if (lookAhead && (priorWork || DNGRepair::RenderView::read(url) || rawfiles::exists(DNGRepair::viewFile(url))))
        throw LookAheadSkipped();

    if (keepView) {
        if (const auto kept = DNGRepair::RenderView::read(url)) {
            if (auto scan = DNGRepair::RenderView::scan(*kept, url)) return std::move(*scan);
            // The render is gone. With work on the view this throws and leaves the view in place;
            // without work the view is removed and the load goes on to decode.
            if (DNGRepair::RenderView::hasWork(url)) {
                dlog("dng: " + name + " had a render view with work on it, and its render (" + kept->render +
                     ") is gone; not opened, sidecar and work kept");
                throw RenderMissing(name);
            }
            dlog("dng: " + name + " had a render view but its render is gone; the look's view instead");
            DNGRepair::RenderView::remove(url);
        }
    }

    // The look is asked for only when the view is kept, so a thumbnail decodes without it.
    const std::optional<DNGRepair::Bytes> hostLook =
        keepView ? DNGRepair::hostLookLookup(url) : std::optional<DNGRepair::Bytes>{};
    const std::optional<DNGRepair::Crop> hostCrop = DNGRepair::hostCropLookup(url);
    const std::optional<DNGRepair::Polarity> polarity = DNGRepair::polarityChoice(url);
    DNGRepair::Decoded d =
        DNGRepair::decode(url, DNGRepair::viewFile(url), priorWork, keepView, hostLook, hostCrop, polarity);

    // Only a fresh view without prior work may switch to the host's render. It also needs the map
    // from render to sensor, which is stored with the view.
    if (keepView && d.freshView && !priorWork && d.look && d.renderMap) {
        if (const auto renderURL = DNGRepair::hostRenderLookup(url)) {
            const DNGRepair::RenderView view{renderURL->filename().string(), *d.renderMap, 1};
            if (auto scan = DNGRepair::RenderView::scan(view, url)) {
                // Written before returning, so the next open finds this view in the kept branch
                // above and doesn't need to decode.
                DNGRepair::RenderView::write(view, url);
                dropDetections(url);
                dlog(format("dng: %s opens as the host's render %dx%d (%s)", name.c_str(), static_cast<int>(scan->width),
                            static_cast<int>(scan->height), d.renderMap->summary().c_str()));
                DNGRepair::rawViewMade(url, *scan);
                return std::move(*scan);
            }
        }
    }

    // Decoding may have left a view file, and the test at the top found none before. It is removed
    // and the host look rearmed, so the real open starts as if this one had not happened.
    if (lookAhead) {
        rawfiles::removeQuietly(DNGRepair::viewFile(url));
        DNGRepair::rearmHostLook(url);
        throw LookAheadSkipped();
    }

    RawNegative::Positive positive = d.positive();
    ScanImage scan;
    scan.width = static_cast<std::size_t>(d.neg.width);
    scan.height = static_cast<std::size_t>(d.neg.height);
    auto rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(positive.rgba));
    // The display image is made from the same shared buffer the scan then holds. It must come
    // before the move below, which empties the local pointer.
    scan.cgImage = ScanImage::sharedCGImage(rgba, scan.width, scan.height, gfx::ColorSpace::sRGB());
    if (!scan.cgImage) throw DustError::context();
    scan.rgba = std::move(rgba);
    scan.rgba16 = std::make_shared<const std::vector<std::uint16_t>>(std::move(positive.rgba16));
    scan.colorSpace = gfx::ColorSpace::sRGB();
    scan.sourceSpace = gfx::ColorSpace::sRGB();
    scan.exifOrientation = d.orientation;
    scan.rawPreviewChanged = d.previewChanged;
    scan.rawPositive = d.neg.positiveCapture;
    scan.rawRenderView = false;
    scan.displaySharesPixels = true;

    if (d.firstView && d.cameraRawCrop && !DNGRepair::hasPriorWork(url)) dropDetections(url);

    // Tag 700 holds the XMP packet. A crop covering the whole frame is not recorded, and one that
    // can't be placed is dropped without failing the open.
    if (const auto e = d.file.ifd0()[700]) {
        if (const auto fileCrop = DNGRepair::Crop::fromXMP(d.file.bytes(*e)); fileCrop && !fileCrop->isWholeFrame()) {
            try {
                scan.rawFileCrop = fileCrop->region(d.file.calibration(d.layout));
            } catch (const std::exception&) {
            }
        }
    }

    // Must run before the block below, which replaces this crop when the host's render gives one.
    firstOpenCrop(scan, d, url);

    if (d.renderMap) {
        if (const auto cc = canvasCrop(*d.renderMap, static_cast<double>(scan.width), static_cast<double>(scan.height))) {
            scan.rawCropOnFirstOpen = cc->rect;
            scan.rawStraightenOnFirstOpen = cc->straighten;
            scan.rawCropIsFromHost = true;
            scan.rawCropFromRender = true;
            dlog(format("dng: %s crop from the host's render on the sensor: straightened %.2f deg, x %.1f-%.1f%% y "
                        "%.1f-%.1f%% of the canvas",
                        name.c_str(), cc->straighten, cc->rect.x * 100, (cc->rect.x + cc->rect.width) * 100,
                        cc->rect.y * 100, (cc->rect.y + cc->rect.height) * 100));
        }
    }

    // Comes last so that the scan passed on already has its crop and straightening. Thumbnail
    // loads skip it.
    if (d.freshView && keepView) DNGRepair::rawViewMade(url, scan);
    return scan;
}

// Reads the compression tag, 259, of the raw image. A file that is not raw, has no such tag or
// can't be read answers false instead of throwing.
bool isJPEGXL(const fs::path& url) {
    if (!ScanImage::isRaw(url)) return false;
    try {
        const DNGFile file = DNGFile::open(url);
        const auto e = file.raw()[259];
        if (!e) return false;
        const auto v = file.ints(*e);
        return !v.empty() && v[0] == 52546;
    } catch (const std::exception&) {
        return false;
    }
}

// Finds where the host's render lies on the sensor canvas, as a straightening angle and a
// rectangle in fractions. It returns nothing if the map is unusable or the area is too small.
std::optional<CanvasCrop> canvasCrop(const RenderMap& map, double width, double height) {
    if (!map.usable()) return std::nullopt;
    const double rw = map.renderW, rh = map.renderH;
    const RenderPoint corners[4] = {map.toSensor({0, 0}), map.toSensor({rw, 0}), map.toSensor({rw, rh}),
                                    map.toSensor({0, rh})};
    for (const auto& c : corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
    // The angle of the render's top edge on the sensor. Only the part off the nearest quarter turn
    // needs straightening: 91.5 degrees gives t = 90 and a = -1.5. Under 0.05 degrees it counts as
    // straight.
    const double tilt = std::atan2(corners[1].y - corners[0].y, corners[1].x - corners[0].x) / kDeg;
    const double t = std::round(tilt / 90) * 90;
    const double a = std::fabs(tilt - t) < 0.05 ? 0 : -(tilt - t);
    const auto size = PictureGeometry::straightenedSize(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), a);
    const double sw = size.width, sh = size.height;
    const double c = std::cos(a * kDeg), s = std::sin(a * kDeg);
    double xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        // Turns each corner about the canvas centre and moves it to the centre of the straightened
        // canvas, the same turn firstOpenCrop gives its crop.
        const double x = corners[i].x - width / 2, y = corners[i].y - height / 2;
        xs[i] = sw / 2 + x * c - y * s;
        ys[i] = sh / 2 + y * c + x * s;
    }
    // After the turn the corners form two nearly equal pairs on each axis, in an order that
    // depends on quarter turns and mirroring. The two middle values bound the inner rectangle: 10,
    // 12, 90 and 93 give 12 to 90.
    std::sort(xs, xs + 4);
    std::sort(ys, ys + 4);
    const double left = std::max(xs[1], 0.0), right = std::min(xs[2], sw);
    const double top = std::max(ys[1], 0.0), bottom = std::min(ys[2], sh);
    // The rectangle must cover more than a tenth of the canvas both ways, which also rejects one
    // that clipping has turned inside out.
    if (right - left > 0.1 * sw && bottom - top > 0.1 * sh)
        return CanvasCrop{a, gfx::Rect{left / sw, top / sh, (right - left) / sw, (bottom - top) / sh}};
    return std::nullopt;
}

gfx::ImageRef rawStripPicture(const ScanImage& scan, int maxDim) {
    if (!scan.cgImage || scan.width == 0 || scan.height == 0) return nullptr;
    // Twice maxDim on the long side, never enlarged: 6000 x 4000 with maxDim 150 has scale 0.05
    // and gives 300 x 200.
    const double scale =
        std::min(2.0 * maxDim / static_cast<double>(std::max(scan.width, scan.height)), 1.0);
    // Rounds down but never below one pixel, so a very narrow scan still gets a bitmap. The test
    // for v > 0 keeps a negative number out of the unsigned conversion.
    auto side = [&](std::size_t n) {
        const double v = static_cast<double>(n) * scale;
        const std::size_t whole = v > 0 ? static_cast<std::size_t>(v) : 0;
        return whole < 2 ? std::size_t{1} : whole;
    };
    const std::size_t w = side(scan.width), h = side(scan.height);
    const gfx::PixelFormat rgba8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    auto ctx = gfx::BitmapContext::create(w, h, rgba8, scan.colorSpace ? scan.colorSpace : gfx::ColorSpace::sRGB());
    if (!ctx) return nullptr;
    ctx->setInterpolation(gfx::Interpolation::medium);
    ctx->drawWhole(*scan.cgImage, {0, 0, static_cast<double>(w), static_cast<double>(h)});
    return ctx->snapshot();
}

gfx::ImageRef hostRenderThumbnail(const fs::path& url, int maxDim) {
    // A file with prior work gets no host picture, so rawThumbnail goes on to decode it.
    if (DNGRepair::hasPriorWork(url)) return nullptr;
    const auto render = DNGRepair::hostRenderLookup(url);
    if (!render) return nullptr;
    const gfx::ThumbnailOutcome t = gfx::makeThumbnail(*render, 2 * maxDim);
    if (!t.image) return nullptr;
    const auto properties = gfx::readImageProperties(*render);
    // The orientation is applied to the pixels here, which is why rawThumbnail reports 1 for this
    // picture.
    return rawpreview::oriented(t.image, properties && properties->orientation ? *properties->orientation : 1);
}

// Tries the kept view, then the host's render, then a full decode, the slowest. Only the decoded
// picture carries an orientation, crop and straightening for the caller to apply.
std::optional<RawThumbnails::RawThumb> rawThumbnail(const fs::path& url, int maxDim) {
    if (const auto kept = DNGRepair::RenderView::read(url)) {
        if (auto picture = DNGRepair::RenderView::thumbnail(*kept, 2 * maxDim))
            return RawThumbnails::RawThumb{picture, 1, std::nullopt, 0};
    }
    if (auto picture = hostRenderThumbnail(url, maxDim)) return RawThumbnails::RawThumb{picture, 1, std::nullopt, 0};
    try {
        // With keepView false this takes no lock and registers no view. A load that throws ends as
        // no thumbnail.
        const ScanImage scan = loadRaw(url, false, false);
        if (auto picture = rawStripPicture(scan, maxDim))
            return RawThumbnails::RawThumb{picture, scan.exifOrientation, scan.rawCropOnFirstOpen,
                                           scan.rawStraightenOnFirstOpen};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<double> hostRenderAspect(const fs::path& url) {
    if (DNGRepair::hasPriorWork(url)) return std::nullopt;
    const auto render = DNGRepair::hostRenderLookup(url);
    if (!render) return std::nullopt;
    const auto p = gfx::readImageProperties(*render);
    if (!p || p->pixelWidth == 0 || p->pixelHeight == 0) return std::nullopt;
    double aspect = static_cast<double>(p->pixelWidth) / static_cast<double>(p->pixelHeight);
    // Orientations 5 to 8 swap the sides: 6000 x 4000 stored with orientation 6 gives 1 / 1.5 =
    // 0.67.
    if (p->orientation && *p->orientation > 4) aspect = 1 / aspect;
    // Holds extreme shapes within limits: a panorama of 5 to 1 reports 2.5.
    return std::clamp(aspect, 0.4, 2.5);
}

}  // namespace derodedo::RawScan
