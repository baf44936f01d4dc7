// Clone stamping: every pixel under the brush takes the pixel at a fixed
// displacement, laid in with a soft edge, an opacity and, when tone matching
// is on, a level shift measured on rings round destination and source. The
// stroke is one pixel patch in the repaired image, one undo step and one
// entry of the touch-up ledger.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"
#include "storage/RepairPatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace derodedo {

namespace {

constexpr gfx::PixelFormat kRGBA8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
// workRegion widens the region by this factor times the radius, plus 2, and ringShift measures out
// to 1.5 * r + 2 with its own literal. The two must agree: with a smaller factor here, ring pixels
// beyond the region would come back null from sample and drop out of the medians.
constexpr double kRingFactor = 1.5;
// Both limits are in 8-bit levels and are multiplied by sc at use, so for a 16-bit picture they
// become 10280 and 3084.
constexpr double kEdgeSpread = 40, kShiftCap = 12;
constexpr std::size_t kMinRing = 8;

using Shift = std::array<double, 3>;

// Halves go away from zero, so 9.5 becomes 10 and -0.5 becomes -1, which is outside the picture.
// The rings and the blend both map to source pixels through this, so the tone is measured on the
// same grid that is copied.
std::int64_t roundAway(double v) { return static_cast<std::int64_t>(std::lround(v)); }

// Reorders v in place and needs at < v.size(). With at = size / 2 an even count gives the upper
// median: of 8 values, the fifth smallest.
double pick(std::vector<double>& v, std::size_t at) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

// The scan as a picture of its own depth: a 16-bit scan's display picture
// is 8-bit, and a repair must keep the scan's depth.
gfx::ImageRef scanPicture(const ScanImage& scan) {
    // A new 16-bit picture is built only when the scan has 16-bit samples and its display picture
    // is absent or shallower. Otherwise the display picture is returned as it is, which may be
    // null.
    if (scan.rgba16 && (!scan.cgImage || scan.cgImage->bitsPerComponent() != 16))
        return ScanImage::makeCGImage16(*scan.rgba16, scan.width, scan.height, scan.colorSpace);
    return scan.cgImage;
}

// The stroke's work region: every destination and source the stroke can
// touch, widened by the ring margin, and its samples in the image's units.
struct Region {
    // The bounds are half-open: x1 and y1 are one past the last column and row. px holds four
    // values per pixel, row by row, in 0 to 255 or 0 to 65535 depending on the picture's depth.
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, w = 0, h = 0;
    std::vector<double> px;
    const double* sample(std::int64_t x, std::int64_t y) const {
        if (x < x0 || y < y0 || x >= x1 || y >= y1) return nullptr;
        // With x0 = 100, y0 = 50 and w = 10, pixel (103, 52) starts at (2 * 10 + 3) * 4 = 92. The
        // pointer goes into px and holds only while px is not refilled.
        return &px[static_cast<std::size_t>(((y - y0) * w + (x - x0)) * 4)];
    }
};

// The region's bounds; none when a stamp lies at no finite place.
std::optional<Region> workRegion(const Stamps& stamps, Size2D off, double k, std::int64_t W, std::int64_t H) {
    // Starting from infinity lets the finite test below also catch a stroke without stamps.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& st : stamps) {
        // With radius 20 the margin is 32 when tone matching is on (k = 1.5) and 22 when it is off
        // (k = 1). The extra 2 leaves room for rounding to whole pixels.
        const double r = std::max(st.r, 1.0), m = k * r + 2;
        // One rectangle spans the destination and the source discs, so a source far from the brush
        // makes the region cover everything between them too.
        for (const auto& [x, y] : {std::pair{st.p.x, st.p.y}, std::pair{st.p.x - off.width, st.p.y - off.height}}) {
            minX = std::min(minX, x - m), maxX = std::max(maxX, x + m);
            minY = std::min(minY, y - m), maxY = std::max(maxY, y + m);
        }
    }
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY))
        return std::nullopt;
    Region g;
    // The low side truncates and the high side goes one past the ceiling: 10.3 to 20.2 gives x0 =
    // 10 and x1 = 22. A stroke wholly off the picture leaves w or h at zero or below, which
    // readRegion turns away.
    g.x0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::max(minX, -1e12)));
    g.x1 = std::min<std::int64_t>(W, static_cast<std::int64_t>(std::ceil(std::min(maxX, 1e12))) + 1);
    g.y0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::max(minY, -1e12)));
    g.y1 = std::min<std::int64_t>(H, static_cast<std::int64_t>(std::ceil(std::min(maxY, 1e12))) + 1);
    g.w = g.x1 - g.x0, g.h = g.y1 - g.y0;
    return g;
}

// Paint weights: the largest of all stamps per pixel, with the soft edge
// and the opacity.
std::unordered_map<std::int64_t, double> paintWeights(const Stamps& stamps, std::int64_t W, std::int64_t H,
                                                      double softness, double opacity) {
    const double c = softness, a = opacity;
    // The share of the radius painted at full weight: softness 0.3 gives 0.7, softness 0 gives a
    // hard edge, and 1 or more makes the fall begin at the centre.
    const double inner = c <= 0 ? 1 : 1 - std::min(c, 1.0);
    std::unordered_map<std::int64_t, double> paint;
    for (const auto& st : stamps) {
        const double r = std::max(st.r, 1.0), x = st.p.x, y = st.p.y;
        for (std::int64_t j = std::max<std::int64_t>(0, static_cast<std::int64_t>(y - r));
             j <= std::min<std::int64_t>(H - 1, static_cast<std::int64_t>(y + r)); ++j)
            for (std::int64_t i = std::max<std::int64_t>(0, static_cast<std::int64_t>(x - r));
                 i <= std::min<std::int64_t>(W - 1, static_cast<std::int64_t>(x + r)); ++i) {
                const double d = std::hypot(static_cast<double>(i) - x, static_cast<double>(j) - y);
                if (d > r) continue;
                double f = 1;
                if (!(inner >= 1 || d / r < inner)) {
                    // A smooth fall from 1 at the inner edge to 0 at the rim. With inner = 0.5 and
                    // a pixel at 0.75 of the radius, t = 0.5 and f = 0.5; opacity 0.8 then gives a
                    // weight of 0.4. The test above keeps inner below 1 here, so the division is
                    // defined.
                    const double t = std::clamp((d / r - inner) / (1 - inner), 0.0, 1.0);
                    f = 1 - t * t * (3 - 2 * t);
                }
                const double p = a * f;
                // Keeping the largest weight instead of adding them stops overlapping stamps of a
                // slow drag from building up past the chosen opacity. Zero weights are not stored,
                // so being in the map means the pixel really gets paint; ringShift and the blend
                // rely on that. The key is row * W + column.
                auto it = paint.find(j * W + i);
                if (it != paint.end())
                    it->second = std::max(it->second, p);
                else if (p > 0)
                    paint.emplace(j * W + i, p);
            }
    }
    return paint;
}

// The tone match: one shift per stamp, measured on rings round destination
// and source, spread over the painted pixels (or one for all when they agree).
struct ToneMatch {
    // When uniform is set this map stays empty. When no stamp could be measured both stay empty,
    // and the blend adds no shift.
    std::unordered_map<std::int64_t, Shift> pixelShift;
    std::optional<Shift> uniform;
    // edges counts stamps, but capped counts colour channels, so one stamp can add up to three to
    // it.
    int measuredCount = 0, edges = 0, capped = 0;
};

// One stamp's shift: the median difference of the rings' unpainted
// pixels, none where a ring is too small or straddles an edge.
std::optional<Shift> ringShift(const Stamp& st, const std::unordered_map<std::int64_t, double>& paint,
                               const Region& g, Size2D off, std::int64_t W, std::int64_t H, double sc,
                               ToneMatch& tally) {
    const double r = std::max(st.r, 1.0), x = st.p.x, y = st.p.y;
    // Large brushes are sampled sparsely to bound the work: radius 60 looks at every fifth pixel
    // each way, any radius below 24 at every pixel.
    const auto step = std::max<std::int64_t>(1, static_cast<std::int64_t>(r / 12));
    // The ring begins one pixel beyond the brush, so the stamp's own rim is not measured.
    const double outer = 1.5 * r + 2, inr = r + 1;
    std::array<std::vector<double>, 3> dst, src;
    for (auto q = static_cast<std::int64_t>(std::floor(y - outer)); q <= static_cast<std::int64_t>(std::ceil(y + outer)); q += step)
        for (auto cc = static_cast<std::int64_t>(std::floor(x - outer)); cc <= static_cast<std::int64_t>(std::ceil(x + outer)); cc += step) {
            const double d = std::hypot(static_cast<double>(cc) - x, static_cast<double>(q) - y);
            if (!(inr < d && d <= outer) || cc < 0 || q < 0 || cc >= W || q >= H) continue;
            // paint covers the whole stroke, so pixels under neighbouring stamps are left out as
            // well; they are about to change and say nothing about the surroundings. Stamps in the
            // middle of a stroke may therefore have few ring pixels left.
            if (!paint.contains(q * W + cc))
                if (auto v = g.sample(cc, q))
                    for (int ch = 0; ch < 3; ++ch) dst[ch].push_back(v[ch]);
            const std::int64_t sx = roundAway(static_cast<double>(cc) - off.width);
            const std::int64_t sy = roundAway(static_cast<double>(q) - off.height);
            // The two rings are filled independently: a source pixel that is outside or painted
            // drops out without removing its destination partner. Medians are compared, not pairs,
            // so the counts may differ.
            if (sx < 0 || sy < 0 || sx >= W || sy >= H || paint.contains(sy * W + sx)) continue;
            if (auto v = g.sample(sx, sy))
                for (int ch = 0; ch < 3; ++ch) src[ch].push_back(v[ch]);
        }
    // The three channels are filled together, so the size of the first speaks for all.
    if (dst[0].size() < kMinRing || src[0].size() < kMinRing) return std::nullopt;
    double spread = 0;
    for (int ch = 0; ch < 3; ++ch) {
        auto v = dst[ch];
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        // The range between the tenth and ninetieth percentile, widest channel taken, so a few
        // stray pixels do not count as an edge. For 20 samples it is v[18] - v[2].
        spread = std::max(spread, v[9 * n / 10] - v[n / 10]);
    }
    // A destination ring this uneven spans two different areas, and its median would fit neither.
    // An 8-bit spread of 55 is refused, one of exactly 40 still passes.
    if (spread > kEdgeSpread * sc) {
        ++tally.edges;
        return std::nullopt;
    }
    Shift sh{};
    for (int ch = 0; ch < 3; ++ch) {
        // Destination minus source, because the blend adds the shift to the source. Medians of 130
        // and 110 differ by 20, which is capped to 12 in 8-bit units.
        double diff = pick(dst[ch], dst[ch].size() / 2) - pick(src[ch], src[ch].size() / 2);
        if (std::fabs(diff) > kShiftCap * sc) ++tally.capped, diff = std::clamp(diff, -kShiftCap * sc, kShiftCap * sc);
        sh[ch] = diff;
    }
    return sh;
}

// A stamp with no shift of its own takes its nearest measured neighbour's.
void fillUnmeasured(const Stamps& stamps, const std::vector<bool>& measured, std::vector<std::optional<Shift>>& shifts) {
    // Needs at least one measured stamp; then every entry of shifts is set on return, as
    // spreadShifts requires. measured is left alone, so a borrowed shift is never lent on, and at
    // equal distance the earlier stamp wins.
    for (std::size_t si = 0; si < stamps.size(); ++si) {
        if (measured[si]) continue;
        double best = INFINITY;
        for (std::size_t mi = 0; mi < stamps.size(); ++mi) {
            if (!measured[mi]) continue;
            const double dx = stamps[mi].p.x - stamps[si].p.x, dy = stamps[mi].p.y - stamps[si].p.y;
            if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, shifts[si] = shifts[mi];
        }
    }
}

// Per painted pixel, the stamps' shifts weighted by their nearness.
std::unordered_map<std::int64_t, Shift> spreadShifts(const Stamps& stamps, const std::vector<std::optional<Shift>>& shifts,
                                                     const std::unordered_map<std::int64_t, double>& paint,
                                                     std::int64_t W, std::int64_t H) {
    std::unordered_map<std::int64_t, Shift> pixelShift;
    // The first three values are the weighted sums of the channel shifts, the fourth is the sum of
    // the weights.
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
                // The weight is 1 at a stamp's centre and about 0.14 at its rim, so the shift
                // glides from one stamp to the next without a visible step.
                const double wt = std::exp(-2 * q);
                auto& sum = sums[j * W + i];
                sum[3] += wt;
                for (int ch = 0; ch < 3; ++ch) sum[ch] += wt * (*shifts[si])[ch];
            }
    }
    for (const auto& [n, p] : paint) {
        auto it = sums.find(n);
        if (it == sums.end() || it->second[3] <= 0) continue;
        // Dividing by the summed weight gives an average: shifts 4 and 8 with weights 1 and 0.5
        // make 8 / 1.5, about 5.3.
        pixelShift[n] = {it->second[0] / it->second[3], it->second[1] / it->second[3], it->second[2] / it->second[3]};
    }
    return pixelShift;
}

ToneMatch matchTone(const Stamps& stamps, const std::unordered_map<std::int64_t, double>& paint, const Region& g,
                    Size2D off, std::int64_t W, std::int64_t H, double sc) {
    ToneMatch tone;
    std::vector<std::optional<Shift>> shifts(stamps.size());
    std::vector<bool> measured(stamps.size(), false);
    for (std::size_t si = 0; si < stamps.size(); ++si) {
        shifts[si] = ringShift(stamps[si], paint, g, off, W, H, sc, tone);
        if (!shifts[si]) continue;
        measured[si] = true;
        ++tone.measuredCount;
    }
    // Leaving here keeps fillUnmeasured and the comparison below from running with no shift to
    // lend; both would end in an empty optional.
    if (tone.measuredCount == 0) return tone;
    fillUnmeasured(stamps, measured, shifts);
    // Shifts count as equal when each channel lies within one 8-bit level of the first stamp's.
    // Shifts of 3, 3.5 and 4 are all laid in as 3, which saves the per-pixel spreading.
    bool same = true;
    for (const auto& sh : shifts)
        for (int ch = 0; ch < 3; ++ch) same = same && std::fabs((*sh)[ch] - (*shifts[0])[ch]) <= sc;
    if (same)
        tone.uniform = *shifts[0];
    else
        tone.pixelShift = spreadShifts(stamps, shifts, paint, W, H);
    return tone;
}

// The stroke laid in: each painted pixel takes its source, shifted, over
// what is there by its weight.
struct Blend {
    RepairPixelPatch patch;
    std::int64_t outside = 0;
    double shiftSum = 0;
    std::int64_t shifted = 0;
};

// Source and destination are both read from the region's samples, taken before the stroke, and the
// result goes only into the patch. A source that overlaps the brush is thus copied as it was, not
// as already painted.
Blend blendStroke(const std::unordered_map<std::int64_t, double>& paint, const Region& g, Size2D off,
                  std::int64_t W, std::int64_t H, const ToneMatch& tone, bool deep, double M) {
    Blend b;
    std::vector<std::int64_t> order;
    order.reserve(paint.size());
    for (const auto& [n, _] : paint) order.push_back(n);
    // The map has no defined order; sorting gives the patch ascending pixel indices and the same
    // result on each run.
    std::sort(order.begin(), order.end());
    for (auto n : order) {
        const double p = paint.at(n);
        const std::int64_t x = n % W, y = n / W;
        const std::int64_t sx = roundAway(static_cast<double>(x) - off.width);
        const std::int64_t sy = roundAway(static_cast<double>(y) - off.height);
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) {
            // The pixel keeps its present value. The count lets cloneResolve tell a source off the
            // image from a stroke that painted nothing.
            ++b.outside;
            continue;
        }
        const double* sv = g.sample(sx, sy);
        const double* dv = g.sample(x, y);
        if (!sv || !dv) continue;
        Shift sh{};
        if (tone.uniform)
            sh = *tone.uniform;
        else if (auto it = tone.pixelShift.find(n); it != tone.pixelShift.end())
            sh = it->second;
        // Feeds only the mean shift in the log. The channels are summed before the absolute value,
        // so opposite shifts cancel out.
        if (tone.uniform || tone.pixelShift.contains(n)) b.shiftSum += std::fabs(sh[0] + sh[1] + sh[2]) / 3, ++b.shifted;
        std::array<double, 3> out{};
        for (int ch = 0; ch < 3; ++ch) {
            // Source 100 with shift 6 at weight 0.5 over destination 120 gives 53 + 60 = 113. The
            // result is held within 0 to M before it is narrowed below, so it cannot wrap round.
            const double v = (sv[ch] + sh[ch]) * p + (1 - p) * dv[ch];
            out[ch] = v <= 0 ? 0 : static_cast<double>(roundAway(std::min(v, M)));
        }
        if (deep)
            b.patch.p16.push_back({n, static_cast<std::uint16_t>(out[0]), static_cast<std::uint16_t>(out[1]),
                                   static_cast<std::uint16_t>(out[2])});
        else
            b.patch.p8.push_back({n, static_cast<std::uint8_t>(out[0]), static_cast<std::uint8_t>(out[1]),
                                  static_cast<std::uint8_t>(out[2])});
    }
    return b;
}

}  // namespace

gfx::ImageRef CloneCropFacet::cropping(const gfx::ImageRef& image, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                       std::int64_t h) {
    if (!image || w < 1 || h < 1 || x0 < 0 || y0 < 0) return nullptr;
    if (x0 + w > static_cast<std::int64_t>(image->width()) || y0 + h > static_cast<std::int64_t>(image->height()))
        return nullptr;
    const std::size_t bpp = image->bitsPerPixel();
    if (bpp % 8 != 0) return nullptr;
    const std::size_t offset = static_cast<std::size_t>(y0) * image->bytesPerRow() + static_cast<std::size_t>(x0) * bpp / 8;
    // The last row counts only its w pixels, not the full row stride, since the crop's bytes end
    // there. A 10 x 10 crop of 4-byte pixels with a stride of 400 needs 9 * 400 + 40 = 3640 bytes.
    const std::size_t count = static_cast<std::size_t>(h - 1) * image->bytesPerRow() + static_cast<std::size_t>(w) * bpp / 8;
    if (offset + count > image->byteCount()) return nullptr;
    // The crop keeps the whole picture alive, bytes and owner together.
    return gfx::Image::create(static_cast<std::size_t>(w), static_cast<std::size_t>(h), image->bytesPerRow(),
                              image->format(), image->colorSpace(), image, image->bytes() + offset, count,
                              image->shouldInterpolate());
}

std::optional<std::vector<std::uint8_t>> CloneCropFacet::readPixels(const gfx::Image& image, std::size_t width,
                                                                    std::size_t height) {
    // A stride of exactly 4 * width leaves no padding, so the bytes can be copied out in one run
    // below and px has the layout Region::sample expects.
    auto ctx = gfx::BitmapContext::create(width, height, kRGBA8, RepairPatch::pixelSpace(image), 4 * width);
    if (!ctx) return std::nullopt;
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(image, gfx::Rect{0, 0, static_cast<double>(width), static_cast<double>(height)});
    return std::vector<std::uint8_t>(ctx->data(), ctx->data() + 4 * width * height);
}

void CloneCropFacet::setCloneSource(Point p) {
    auto& s = self();
    dlog("clone: source set at " + std::to_string(std::lround(p.x)) + "," + std::to_string(std::lround(p.y)));
    s.cloneSource = p;
    // Dropping the old displacement makes the first stamp of the next stroke set a new one from
    // this source.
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

namespace {

// The picture the stroke lands on: the repair, else the scan (then taken as
// the repair's start).
gfx::ImageRef cloneBase(ImageDoc& doc) {
    // The scan stands in only when there is no repair in memory, on disk or flagged. If a repair
    // exists but its pixels cannot be had, the result is null, because painting on the scan would
    // discard that repair.
    if (!doc.cleanedImage && !doc.cleanedURL() && !doc.hasRepair.get())
        doc.cleanedImage = doc.scan ? scanPicture(*doc.scan) : nullptr;
    gfx::ImageRef base = doc.ensureCleaned();
    if (!base && !doc.hasRepair.get() && doc.scan) base = scanPicture(*doc.scan);
    return base;
}

// The region's samples, read from the picture in its own depth; false (and
// the status line says so) when they cannot be read.
bool readRegion(AppState& s, const gfx::ImageRef& base, bool deep, Region& g) {
    auto crop = g.w > 0 && g.h > 0 ? CloneCropFacet::cropping(base, g.x0, g.y0, g.w, g.h) : nullptr;
    if (!crop) {
        s.statusMessage = "Clone: couldn't read this image.";
        dlog("clone: stroke region empty or unreadable");
        return false;
    }
    if (deep) {
        auto words = RepairPatch::readPixels16(*crop, static_cast<std::size_t>(g.w), static_cast<std::size_t>(g.h));
        if (words) g.px.assign(words->begin(), words->end());
    } else if (auto bytes = CloneCropFacet::readPixels(*crop, static_cast<std::size_t>(g.w), static_cast<std::size_t>(g.h))) {
        g.px.assign(bytes->begin(), bytes->end());
    }
    // Both depths leave px empty when reading fails, so one test serves for either.
    if (g.px.empty()) {
        s.statusMessage = "Clone: couldn't read this image.";
        dlog(std::string("clone: no readable base pixels (deep=") + (deep ? "true" : "false") + ")");
        return false;
    }
    return true;
}

// The log line of a written stroke: its size, edge, opacity and tone match.
void logClone(const ToneMatch* tone, const Blend& blend, std::size_t stampCount, std::size_t written, bool deep,
              double softness, double opacity) {
    char line[256];
    std::string toneText = "no tone match";
    if (tone) {
        std::snprintf(line, sizeof line, "tone match ring 1.5x (%d/%zu measured%s, %d across an edge skipped, %d capped at 12), mean shift %.1f%s",
                      tone->measuredCount, stampCount, tone->uniform ? ", uniform" : "", tone->edges, tone->capped,
                      blend.shifted ? blend.shiftSum / static_cast<double>(blend.shifted) : 0.0,
                      deep ? " (16-bit units)" : "");
        // Copied out because the next snprintf writes over the same buffer.
        toneText = line;
    }
    std::snprintf(line, sizeof line, "clone: wrote %zu px %s softness %.2f opacity %.2f, ", written,
                  deep ? "16-bit" : "8-bit", softness, opacity);
    dlog(line + toneText);
}

// The written stroke becomes the document's: its pixels pinned, one undo
// step, the repair marked changed and saved, and shown.
void commitClone(AppState& s, const DocRef& doc, RepairPixelPatch replaced, RepairPixelPatch patch) {
    // The indices must be taken before the patch is moved into the undo entry below. Only one of
    // the two lists is filled, by the picture's depth.
    for (const auto& e : patch.p8) doc->clonePinned.insert(e.index);
    for (const auto& e : patch.p16) doc->clonePinned.insert(e.index);
    // Trimmed like every other stroke: each entry holds two patches of up
    // to a brush stroke's area.
    BrushFacet::pushTrimmed(*doc, ImageDoc::Undo::Reroll{std::move(replaced), std::move(patch), {}});
    s.objectWillChange();
    doc->markRepairChanged();
    s.scheduleRepairFlush(doc);
    const bool handMark = doc->userMask && std::find(doc->userMask->begin(), doc->userMask->end(), std::uint8_t{1}) !=
                                               doc->userMask->end();
    // For a first repair with neither detection nor hand marks behind it, the repair is recorded
    // as matching the present mask version and threshold. This has to come before hasRepair is
    // set, or the test could never hold.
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
}

}  // namespace

void CloneCropFacet::cloneResolve(const Stamps& stamps) {
    auto& s = self();
    Usage::bump("clone.strokes");
    auto doc = s.current();
    const auto source = s.cloneSource.get();
    if (!doc || !source || stamps.empty()) {
        dlog(std::string("clone: no doc/source/stamps ") + (doc ? "doc" : "no doc") + " " +
             (source ? "source" : "no source") + " " + std::to_string(stamps.size()));
        return;
    }
    // Fixed by the first stamp after the source was set and kept for later strokes. With source
    // (100, 100) and first stamp (300, 150) it is (200, 50), so a later stroke starting at (400,
    // 150) copies from (200, 100).
    if (!s.cloneOffset.get())
        s.cloneOffset = Size2D{stamps.front().p.x - source->x, stamps.front().p.y - source->y};
    const Size2D off = *s.cloneOffset.get();
    const std::int64_t W = doc->width, H = doc->height;
    if (W < 1 || H < 1) return;

    const gfx::ImageRef base = cloneBase(*doc);
    if (!base) {
        s.statusMessage = "Clone: the repaired image isn't loaded\u2014toggle P or reopen the image, then try again.";
        dlog(std::string("clone: repair on screen but no cleaned pixels in hand (evicted? cleanedURL=") +
             (doc->cleanedURL() ? "yes" : "no") + ")");
        return;
    }
    const bool deep = base->bitsPerComponent() == 16;
    // 257 is 65535 / 255, the size of one 8-bit level in 16-bit units. The depth is that of the
    // picture being painted on.
    const double M = deep ? 65535 : 255, sc = deep ? 257 : 1;
    const bool match = s.cloneMatchTone.get();

    auto region = workRegion(stamps, off, match ? kRingFactor : 1.0, W, H);
    if (!region) return;
    if (!readRegion(s, base, deep, *region)) return;
    dlog("clone: " + std::to_string(stamps.size()) + " stamps, source " + std::to_string(std::lround(source->x)) +
         "," + std::to_string(std::lround(source->y)) + ", offset " + std::to_string(std::lround(off.width)) + "," +
         std::to_string(std::lround(off.height)) + ", region " + std::to_string(region->w) + "x" +
         std::to_string(region->h) + " of " + std::to_string(W) + "x" + std::to_string(H) +
         (deep ? ", 16-bit" : ", 8-bit"));

    const double c = s.cloneSoftness.get();
    double a = std::min(s.cloneOpacity.get(), 1.0);
    // Opacity is held between 0.05 and 1, so a stroke always leaves some paint.
    if (a <= 0.05) a = 0.05;
    // The weights come first because the tone match needs to know which pixels the whole stroke
    // will cover.
    const auto paint = paintWeights(stamps, W, H, c, a);
    const ToneMatch tone = match ? matchTone(stamps, paint, *region, off, W, H, sc) : ToneMatch{};
    Blend blend = blendStroke(paint, *region, off, W, H, tone, deep, M);
    if (blend.patch.isEmpty()) {
        s.statusMessage = blend.outside > 0
                              ? "Clone: the source lands outside the image\u2014\u2318-click a new source closer in."
                              : "Clone: nothing painted.";
        return;
    }
    // The returned pixels are those the patch replaced and become the undo half of the step. On
    // failure nothing is pinned, recorded or scheduled.
    auto replaced = s.applyPixelPatch(doc, blend.patch, true);
    if (!replaced) {
        s.statusMessage = "Clone: couldn't write that.";
        dlog(std::string("clone: applyPixelPatch returned nil (cleaned=") + (doc->cleanedImage ? "true" : "false") +
             ", " + std::to_string(blend.patch.p8.size() + blend.patch.p16.size()) + " px)");
        return;
    }
    // Counted before the patch is moved into commitClone, as the status line needs the number
    // afterwards.
    const std::size_t written = blend.patch.p8.size() + blend.patch.p16.size();
    logClone(match ? &tone : nullptr, blend, stamps.size(), written, deep, c, a);
    commitClone(s, doc, std::move(*replaced), std::move(blend.patch));
    s.statusMessage = blend.outside == 0
                          ? "Cloned " + std::to_string(written) + " px."
                          : "Cloned " + std::to_string(written) + " px\u2014part of the brush fell outside the image.";
}

}  // namespace derodedo
