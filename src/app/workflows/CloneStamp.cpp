// Clone stamping: every pixel under the brush takes the pixel at a fixed
// displacement, laid in with a soft edge, an opacity and, when tone matching
// is on, a level shift measured on rings round destination and source. The
// stroke is one pixel patch in the repaired image, one undo step and one
// entry of the touch-up ledger.

#include "app/state/AppState.h"
#include "app/workflows/Usage.h"

#include "platform/DebugLog.h"
#include "storage/RepairPatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace derodedo {

namespace {

// Four bytes a pixel, which is why sample() steps by 4; the channel loops use the first three
// values and ignore alpha.
constexpr gfx::PixelFormat kRGBA8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
// Sets how far the work region is widened when tone matching. The ring loop writes out the same
// 1.5, so change both together, or ring positions fall outside the region and are dropped.
constexpr double kRingFactor = 1.5;
// Both are in 8-bit levels and get multiplied by sc for deep images: 40 becomes 10280 and 12
// becomes 3084.
constexpr double kEdgeSpread = 40, kShiftCap = 12;
constexpr std::size_t kMinRing = 8;

using Shift = std::array<double, 3>;

// Halves go away from zero (2.5 to 3, -2.5 to -3). The ring loop and the writing loop both use it,
// so they agree on which source pixel belongs to a destination.
std::int64_t roundAway(double v) { return static_cast<std::int64_t>(std::lround(v)); }

// Reorders v and needs at < v.size(). With at = size / 2 it gives the median, the upper of the two
// middle values for an even count.
double pick(std::vector<double>& v, std::size_t at) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

// The scan as a picture of its own depth: a 16-bit scan's display picture
// is 8-bit, and a repair must keep the scan's depth.
gfx::ImageRef scanPicture(const ScanImage& scan) {
    if (scan.rgba16 && (!scan.cgImage || scan.cgImage->bitsPerComponent() != 16))
        return ScanImage::makeCGImage16(*scan.rgba16, scan.width, scan.height, scan.colorSpace);
    return scan.cgImage;
}

}  // namespace

// Makes a view into the image's bytes with the same row stride, not a copy. A rectangle that isn't
// wholly inside gives null rather than being clipped, so cloneResolve clips its region first.
gfx::ImageRef CloneCropFacet::cropping(const gfx::ImageRef& image, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                       std::int64_t h) {
    if (!image || w < 1 || h < 1 || x0 < 0 || y0 < 0) return nullptr;
    if (x0 + w > static_cast<std::int64_t>(image->width()) || y0 + h > static_cast<std::int64_t>(image->height()))
        return nullptr;
    const std::size_t bpp = image->bitsPerPixel();
    if (bpp % 8 != 0) return nullptr;
    const std::size_t offset = static_cast<std::size_t>(y0) * image->bytesPerRow() + static_cast<std::size_t>(x0) * bpp / 8;
    // The last row counts only its w pixels. In a 100-pixel-wide, two-row RGBA8 image with a
    // 400-byte stride, a 10x2 crop at x0 = 90 starts at 360 and spans 440, ending exactly at byte
    // 800; two full strides would overrun and be refused.
    const std::size_t count = static_cast<std::size_t>(h - 1) * image->bytesPerRow() + static_cast<std::size_t>(w) * bpp / 8;
    if (offset + count > image->byteCount()) return nullptr;
    // The crop keeps the whole picture alive, bytes and owner together.
    return gfx::Image::create(static_cast<std::size_t>(w), static_cast<std::size_t>(h), image->bytesPerRow(),
                              image->format(), image->colorSpace(), image, image->bytes() + offset, count,
                              image->shouldInterpolate());
}

std::optional<std::vector<std::uint8_t>> CloneCropFacet::readPixels(const gfx::Image& image, std::size_t width,
                                                                    std::size_t height) {
    // Drawing through a context turns whatever layout the image has into tightly packed RGBA rows,
    // 4 * width bytes each.
    auto ctx = gfx::BitmapContext::create(width, height, kRGBA8, RepairPatch::pixelSpace(image), 4 * width);
    if (!ctx) return std::nullopt;
    // The picture is drawn to fill the context; without interpolation, neighbouring pixels aren't
    // blended into the samples.
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(image, gfx::Rect{0, 0, static_cast<double>(width), static_cast<double>(height)});
    return std::vector<std::uint8_t>(ctx->data(), ctx->data() + 4 * width * height);
}

void CloneCropFacet::setCloneSource(Point p) {
    auto& s = self();
    dlog("clone: source set at " + std::to_string(std::lround(p.x)) + "," + std::to_string(std::lround(p.y)));
    s.cloneSource = p;
    // A kept offset would tie the next stroke to the old source. Once it is empty, cloneResolve
    // measures a new one from that stroke's first stamp.
    s.cloneOffset = std::nullopt;
    s.statusMessage = "Clone source set\u2014now paint where it should go.";
    s.scheduleOverlayRefresh("CloneStamp", __LINE__);
}

void CloneCropFacet::clearCloneSource() {
    auto& s = self();
    s.cloneSource = std::nullopt;
    s.cloneOffset = std::nullopt;
    s.scheduleOverlayRefresh("CloneStamp", __LINE__);
}

// Works in stages: choose the base picture, copy the region it needs, weigh the painted pixels,
// measure tone shifts, build the patch, then apply and record it. Document marks and undo are
// touched only after applyPixelPatch succeeds, so earlier returns leave no half-recorded stroke.
void CloneCropFacet::cloneResolve(const Stamps& stamps) {
    auto& s = self();
    // Counted ahead of the checks, so strokes that are turned away count too.
    Usage::bump("clone.strokes");
    auto doc = s.current();
    const auto source = s.cloneSource.get();
    if (!doc || !source || stamps.empty()) {
        dlog(std::string("clone: no doc/source/stamps ") + (doc ? "doc" : "no doc") + " " +
             (source ? "source" : "no source") + " " + std::to_string(stamps.size()));
        return;
    }
    // Only the first stroke after a source is set fixes the offset; later strokes keep it. Source
    // (100, 50) and first stamp (160, 90) give (60, 40), so pixel (170, 90) reads from (110, 50).
    if (!s.cloneOffset.get())
        s.cloneOffset = Size2D{stamps.front().p.x - source->x, stamps.front().p.y - source->y};
    const Size2D off = *s.cloneOffset.get();
    // Pixels are keyed as y * W + x below, so the sizes are widened to 64 bits before any product
    // is formed.
    const std::int64_t W = doc->width, H = doc->height;
    if (W < 1 || H < 1) return;

    // With no repair of any kind yet, the scan itself becomes the picture to paint on. All three
    // conditions matter: starting from the scan while a repair exists would discard that repair.
    if (!doc->cleanedImage && !doc->cleanedURL() && !doc->hasRepair.get())
        doc->cleanedImage = doc->scan ? scanPicture(*doc->scan) : nullptr;
    gfx::ImageRef base = doc->ensureCleaned();
    // Falls back to the scan under the same rule; if a repair is on record but its pixels can't be
    // had, the stroke stops with a message instead.
    if (!base && !doc->hasRepair.get() && doc->scan) base = scanPicture(*doc->scan);
    if (!base) {
        s.statusMessage = "Clone: the repaired image isn't loaded\u2014toggle P or reopen the image, then try again.";
        dlog(std::string("clone: repair on screen but no cleaned pixels in hand (evicted? cleanedURL=") +
             (doc->cleanedURL() ? "yes" : "no") + ")");
        return;
    }
    const bool deep = base->bitsPerComponent() == 16;
    // 257 is 65535 / 255, the factor that turns an 8-bit level into its 16-bit equal.
    const double M = deep ? 65535 : 255, sc = deep ? 257 : 1;
    const bool match = s.cloneMatchTone.get();

    // The work region: every destination and source the stroke can touch,
    // widened by the ring margin.
    const double k = match ? kRingFactor : 1.0;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& st : stamps) {
        // The 1-pixel floor on the radius is repeated in the loops below and must stay the same
        // there. A radius of 20 gives a margin of 32 with tone matching, exactly the ring's outer
        // radius, and 22 without.
        const double r = std::max(st.r, 1.0), m = k * r + 2;
        // Destination and source share one bounding box, so a distant source makes the region, and
        // the copy of its pixels, correspondingly large.
        for (const auto& [x, y] : {std::pair{st.p.x, st.p.y}, std::pair{st.p.x - off.width, st.p.y - off.height}}) {
            minX = std::min(minX, x - m), maxX = std::max(maxX, x + m);
            minY = std::min(minY, y - m), maxY = std::max(maxY, y + m);
        }
    }
    // NaN loses every min and max here, so a box made from NaN alone stays infinite and stops
    // here, as do infinite coordinates.
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) return;
    // The 1e12 limits keep the conversion to an integer defined; a double beyond the integer's
    // range would make the cast undefined.
    const std::int64_t x0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::max(minX, -1e12)));
    // The upper bounds are exclusive. A maxX of 52.3 gives 54, so column 53 is the last one read,
    // unless the image ends earlier.
    const std::int64_t x1 = std::min<std::int64_t>(W, static_cast<std::int64_t>(std::ceil(std::min(maxX, 1e12))) + 1);
    const std::int64_t y0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::max(minY, -1e12)));
    const std::int64_t y1 = std::min<std::int64_t>(H, static_cast<std::int64_t>(std::ceil(std::min(maxY, 1e12))) + 1);
    const std::int64_t w = x1 - x0, h = y1 - y0;
    // A stroke lying wholly off the image can leave w or h at zero or below; that ends in the same
    // message as a failed crop.
    auto crop = w > 0 && h > 0 ? cropping(base, x0, y0, w, h) : nullptr;
    if (!crop) {
        s.statusMessage = "Clone: couldn't read this image.";
        dlog("clone: stroke region empty or unreadable");
        return;
    }
    std::vector<double> px;  // region samples in the image's units
    // The values stay in the image's own units, 0 to 255 or 0 to 65535. That is why the thresholds
    // below are scaled by sc and the result is limited by M.
    if (deep) {
        auto words = RepairPatch::readPixels16(*crop, static_cast<std::size_t>(w), static_cast<std::size_t>(h));
        if (words) px.assign(words->begin(), words->end());
    } else if (auto bytes = readPixels(*crop, static_cast<std::size_t>(w), static_cast<std::size_t>(h))) {
        px.assign(bytes->begin(), bytes->end());
    }
    // The region has at least one pixel by now, so an empty px means the read failed at either
    // depth.
    if (px.empty()) {
        s.statusMessage = "Clone: couldn't read this image.";
        dlog(std::string("clone: no readable base pixels (deep=") + (deep ? "true" : "false") + ")");
        return;
    }
    dlog("clone: " + std::to_string(stamps.size()) + " stamps, source " + std::to_string(std::lround(source->x)) +
         "," + std::to_string(std::lround(source->y)) + ", offset " + std::to_string(std::lround(off.width)) + "," +
         std::to_string(std::lround(off.height)) + ", region " + std::to_string(w) + "x" + std::to_string(h) +
         " of " + std::to_string(W) + "x" + std::to_string(H) + (deep ? ", 16-bit" : ", 8-bit"));
    // Takes image coordinates and returns the pixel's values, or null outside the region. With x0
    // = 10, y0 = 20 and w = 50, pixel (12, 21) starts at (1 * 50 + 2) * 4 = 208.
    auto sample = [&](std::int64_t x, std::int64_t y) -> const double* {
        if (x < x0 || y < y0 || x >= x1 || y >= y1) return nullptr;
        return &px[static_cast<std::size_t>(((y - y0) * w + (x - x0)) * 4)];
    };

    // Paint weights: the largest of all stamps per pixel.
    const double c = s.cloneSoftness.get();
    // Opacity is held between 0.05 and 1, so a setting of zero still paints faintly.
    double a = std::min(s.cloneOpacity.get(), 1.0);
    if (a <= 0.05) a = 0.05;
    // The share of the radius painted at full weight: softness 0.3 gives 0.7, and zero or less
    // gives 1, a hard edge.
    const double inner = c <= 0 ? 1 : 1 - std::min(c, 1.0);
    std::unordered_map<std::int64_t, double> paint;
    for (const auto& st : stamps) {
        const double r = std::max(st.r, 1.0), x = st.p.x, y = st.p.y;
        for (std::int64_t j = std::max<std::int64_t>(0, static_cast<std::int64_t>(y - r));
             j <= std::min<std::int64_t>(H - 1, static_cast<std::int64_t>(y + r)); ++j)
            for (std::int64_t i = std::max<std::int64_t>(0, static_cast<std::int64_t>(x - r));
                 i <= std::min<std::int64_t>(W - 1, static_cast<std::int64_t>(x + r)); ++i) {
                const double d = std::hypot(static_cast<double>(i) - x, static_cast<double>(j) - y);
                // Trims the square of the loops to the brush's disc.
                if (d > r) continue;
                double f = 1;
                // Testing inner >= 1 first also keeps a hard edge from dividing by zero in the
                // next step.
                if (!(inner >= 1 || d / r < inner)) {
                    // A smooth fall from 1 to 0. With inner 0.7, radius 20 and distance 17, d / r
                    // is 0.85, t is 0.5 and f is 0.5; at opacity 0.8 the weight becomes 0.4.
                    const double t = std::clamp((d / r - inner) / (1 - inner), 0.0, 1.0);
                    f = 1 - t * t * (3 - 2 * t);
                }
                const double p = a * f;
                // Taking the maximum keeps closely spaced stamps from building up beyond the
                // chosen opacity. Pixels of zero weight at the rim are never stored, so they count
                // as unpainted for the rings.
                auto it = paint.find(j * W + i);
                if (it != paint.end())
                    it->second = std::max(it->second, p);
                else if (p > 0)
                    paint.emplace(j * W + i, p);
            }
    }

    // Tone match: a shift per stamp from the rings, spread per pixel.
    std::unordered_map<std::int64_t, Shift> pixelShift;
    // Holds one shift for the whole stroke when the stamps agree; otherwise pixelShift is filled.
    // If both stay empty, the source is copied without a shift.
    std::optional<Shift> uniform;
    int measuredCount = 0, edges = 0, capped = 0;
    if (match) {
        std::vector<std::optional<Shift>> shifts(stamps.size());
        std::vector<bool> measured(stamps.size(), false);
        for (std::size_t si = 0; si < stamps.size(); ++si) {
            const auto& st = stamps[si];
            const double r = std::max(st.r, 1.0), x = st.p.x, y = st.p.y;
            // Coarser steps for larger brushes keep the sampling cost roughly level: radius 60
            // steps by 5, anything under 24 visits every pixel.
            const auto step = std::max<std::int64_t>(1, static_cast<std::int64_t>(r / 12));
            // The ring begins a pixel beyond the brush: for radius 20 it takes distances above 21
            // and up to 32.
            const double outer = 1.5 * r + 2, inr = r + 1;
            std::array<std::vector<double>, 3> dst, src;
            for (auto q = static_cast<std::int64_t>(std::floor(y - outer)); q <= static_cast<std::int64_t>(std::ceil(y + outer)); q += step)
                for (auto cc = static_cast<std::int64_t>(std::floor(x - outer)); cc <= static_cast<std::int64_t>(std::ceil(x + outer)); cc += step) {
                    const double d = std::hypot(static_cast<double>(cc) - x, static_cast<double>(q) - y);
                    if (!(inr < d && d <= outer) || cc < 0 || q < 0 || cc >= W || q >= H) continue;
                    // Painted pixels are about to change, so they don't speak for the
                    // surroundings. The source position is still tried when its destination is
                    // skipped.
                    if (!paint.contains(q * W + cc))
                        if (auto v = sample(cc, q))
                            for (int ch = 0; ch < 3; ++ch) dst[ch].push_back(v[ch]);
                    const std::int64_t sx = roundAway(static_cast<double>(cc) - off.width);
                    const std::int64_t sy = roundAway(static_cast<double>(q) - off.height);
                    if (sx < 0 || sy < 0 || sx >= W || sy >= H || paint.contains(sy * W + sx)) continue;
                    if (auto v = sample(sx, sy))
                        for (int ch = 0; ch < 3; ++ch) src[ch].push_back(v[ch]);
                }
            // Too few samples in either ring leaves the stamp unmeasured; it may borrow a shift
            // below.
            if (dst[0].size() < kMinRing || src[0].size() < kMinRing) continue;
            double spread = 0;
            for (int ch = 0; ch < 3; ++ch) {
                auto v = dst[ch];
                std::sort(v.begin(), v.end());
                const std::size_t n = v.size();
                // The distance between the 10th and 90th percentiles, so a few specks don't count;
                // for 50 samples it is v[45] - v[5]. The worst channel decides.
                spread = std::max(spread, v[9 * n / 10] - v[n / 10]);
            }
            // A ring this uneven probably straddles an edge, where a median would describe just
            // one side, so the stamp is treated as unmeasured.
            if (spread > kEdgeSpread * sc) {
                ++edges;
                continue;
            }
            Shift sh{};
            for (int ch = 0; ch < 3; ++ch) {
                // Destination minus source, so adding it to a source pixel brings it to the level
                // round the destination: medians 140 and 131 give +9.
                double diff = pick(dst[ch], dst[ch].size() / 2) - pick(src[ch], src[ch].size() / 2);
                // capped counts channels, not stamps, so one stamp can add up to three.
                if (std::fabs(diff) > kShiftCap * sc) ++capped, diff = std::clamp(diff, -kShiftCap * sc, kShiftCap * sc);
                sh[ch] = diff;
            }
            shifts[si] = sh;
            measured[si] = true;
            ++measuredCount;
        }
        if (measuredCount > 0) {
            // Unmeasured stamps take the shift of the nearest measured one, the earlier stamp
            // winning a tie. Borrowed shifts aren't lent on, and the loops below dereference an
            // entry for each stamp, so this has to run first.
            for (std::size_t si = 0; si < stamps.size(); ++si) {
                if (measured[si]) continue;
                double best = INFINITY;
                for (std::size_t mi = 0; mi < stamps.size(); ++mi) {
                    if (!measured[mi]) continue;
                    const double dx = stamps[mi].p.x - stamps[si].p.x, dy = stamps[mi].p.y - stamps[si].p.y;
                    if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, shifts[si] = shifts[mi];
                }
            }
            // Shifts within one 8-bit level of the first stamp's, in each channel, count as equal,
            // which saves the weighting per pixel.
            bool same = true;
            for (const auto& sh : shifts)
                for (int ch = 0; ch < 3; ++ch) same = same && std::fabs((*sh)[ch] - (*shifts[0])[ch]) <= sc;
            if (same) {
                uniform = *shifts[0];
            } else {
                // The first three slots add up the weighted shifts, the fourth the weights they
                // are divided by.
                std::unordered_map<std::int64_t, std::array<double, 4>> sums;
                for (std::size_t si = 0; si < stamps.size(); ++si) {
                    const auto& st = stamps[si];
                    const double r = std::max(st.r, 1.0), x = st.p.x, y = st.p.y;
                    for (std::int64_t j = std::max<std::int64_t>(0, static_cast<std::int64_t>(y - r));
                         j <= std::min<std::int64_t>(H - 1, static_cast<std::int64_t>(y + r)); ++j)
                        for (std::int64_t i = std::max<std::int64_t>(0, static_cast<std::int64_t>(x - r));
                             i <= std::min<std::int64_t>(W - 1, static_cast<std::int64_t>(x + r)); ++i) {
                            const double dx = static_cast<double>(i) - x, dy = static_cast<double>(j) - y;
                            const double q = (dx * dx + dy * dy) / (r * r);
                            if (q > 1) continue;
                            // Nearer stamps dominate: the weight is 1 at the centre and about
                            // 0.135 at the rim. A pixel at the centre of a +9 stamp and on the rim
                            // of a +3 stamp gets about +8.3.
                            const double wt = std::exp(-2 * q);
                            auto& sum = sums[j * W + i];
                            sum[3] += wt;
                            for (int ch = 0; ch < 3; ++ch) sum[ch] += wt * (*shifts[si])[ch];
                        }
                }
                for (const auto& [n, p] : paint) {
                    auto it = sums.find(n);
                    if (it == sums.end() || it->second[3] <= 0) continue;
                    pixelShift[n] = {it->second[0] / it->second[3], it->second[1] / it->second[3],
                                     it->second[2] / it->second[3]};
                }
            }
        }
    }

    RepairPixelPatch patch;
    std::int64_t outside = 0;
    double shiftSum = 0;
    std::int64_t shifted = 0;
    std::vector<std::int64_t> order;
    order.reserve(paint.size());
    for (const auto& [n, _] : paint) order.push_back(n);
    // The map has no fixed order; sorting gives patch entries that run row by row.
    std::sort(order.begin(), order.end());
    for (auto n : order) {
        const double p = paint[n];
        // Undoes the key: with W = 1000, n = 3005 is x = 5, y = 3.
        const std::int64_t x = n % W, y = n / W;
        const std::int64_t sx = roundAway(static_cast<double>(x) - off.width);
        const std::int64_t sy = roundAway(static_cast<double>(y) - off.height);
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) {
            ++outside;
            continue;
        }
        // Both come from px, copied before anything is written, so a source overlapping the brush
        // gives its pixels as they were before this stroke.
        const double* sv = sample(sx, sy);
        const double* dv = sample(x, y);
        if (!sv || !dv) continue;
        Shift sh{};
        if (uniform)
            sh = *uniform;
        else if (auto it = pixelShift.find(n); it != pixelShift.end())
            sh = it->second;
        if (uniform || pixelShift.contains(n)) shiftSum += std::fabs(sh[0] + sh[1] + sh[2]) / 3, ++shifted;
        std::array<double, 3> out{};
        for (int ch = 0; ch < 3; ++ch) {
            // Source 100 shifted by +9, at weight 0.4 over a destination of 140, gives 43.6 + 84 =
            // 127.6, stored as 128.
            const double v = (sv[ch] + sh[ch]) * p + (1 - p) * dv[ch];
            // A shift can push a value out of range, and the narrowing below would wrap it, so 262
            // is held at 255 and negatives at 0.
            out[ch] = v <= 0 ? 0 : static_cast<double>(roundAway(std::min(v, M)));
        }
        if (deep)
            patch.p16.push_back({n, static_cast<std::uint16_t>(out[0]), static_cast<std::uint16_t>(out[1]),
                                 static_cast<std::uint16_t>(out[2])});
        else
            patch.p8.push_back({n, static_cast<std::uint8_t>(out[0]), static_cast<std::uint8_t>(out[1]),
                                static_cast<std::uint8_t>(out[2])});
    }
    if (patch.isEmpty()) {
        s.statusMessage = outside > 0 ? "Clone: the source lands outside the image\u2014\u2318-click a new source closer in."
                                      : "Clone: nothing painted.";
        return;
    }
    // Returns the pixels it replaced; together with the new ones they form the undo entry.
    auto replaced = s.applyPixelPatch(doc, patch, true);
    if (!replaced) {
        s.statusMessage = "Clone: couldn't write that.";
        dlog(std::string("clone: applyPixelPatch returned nil (cleaned=") + (doc->cleanedImage ? "true" : "false") +
             ", " + std::to_string(patch.p8.size() + patch.p16.size()) + " px)");
        return;
    }
    // Taken now because the patch is moved into the undo entry before the final message needs the
    // count.
    const std::size_t written = patch.p8.size() + patch.p16.size();
    {
        char line[256];
        std::string tone = "no tone match";
        if (match) {
            std::snprintf(line, sizeof line, "tone match ring 1.5x (%d/%zu measured%s, %d across an edge skipped, %d capped at 12), mean shift %.1f%s",
                          measuredCount, stamps.size(), uniform ? ", uniform" : "", edges, capped,
                          shifted ? shiftSum / static_cast<double>(shifted) : 0.0, deep ? " (16-bit units)" : "");
            // Copies the text out before the buffer is reused for the next line.
            tone = line;
        }
        std::snprintf(line, sizeof line, "clone: wrote %zu px %s softness %.2f opacity %.2f, ", written,
                      deep ? "16-bit" : "8-bit", c, a);
        dlog(line + tone);
    }
    // Only the list matching the image's depth has entries. Both loops must run before the patch
    // is moved away.
    for (const auto& e : patch.p8) doc->clonePinned.insert(e.index);
    for (const auto& e : patch.p16) doc->clonePinned.insert(e.index);
    // Trimmed like every other stroke: each entry holds two patches of up
    // to a brush stroke's area.
    BrushFacet::pushTrimmed(*doc, ImageDoc::Undo::Reroll{std::move(*replaced), std::move(patch), {}});
    s.objectWillChange();
    doc->markRepairChanged();
    s.scheduleRepairFlush(doc);
    const bool handMark = doc->userMask && std::find(doc->userMask->begin(), doc->userMask->end(), std::uint8_t{1}) !=
                                               doc->userMask->end();
    // When the clone is all the repair there is, it is recorded as made at the current mask
    // version and threshold. Existing repairs, detections or hand marks leave those values alone.
    // This must precede setting hasRepair, or the test could never pass.
    if (!doc->hasRepair.get() && !doc->hasDetection.get() && !handMark) {
        doc->repairVersion = doc->maskVersion;
        doc->repairThreshold = doc->threshold;
    }
    doc->hasRepair = true;
    doc->repairLostReason.reset();
    s.revealRepair();
    s.scheduleSpots();
    s.scheduleSessionSave();
    s.objectWillChange();
    doc->objectWillChange();
    s.statusMessage = outside == 0 ? "Cloned " + std::to_string(written) + " px."
                                   : "Cloned " + std::to_string(written) + " px\u2014part of the brush fell outside the image.";
}

}  // namespace derodedo
