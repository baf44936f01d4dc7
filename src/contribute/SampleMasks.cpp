// The label mask of a training sample, its reductions, and what a file
// tells about the scan it came from.

#include "contribute/CorrectionStore.h"

#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/ImageFile.h"
#include "repair/core/MaskOps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace derodedo::CorrectionStore {
namespace {

// The outcome for one pixel. The counts are 0 or 1, so labelMask can correct its totals by
// subtracting one outcome from another.
struct Contribution {
    std::uint8_t label = 0;
    int added = 0, erased = 0, strong = 0, leveled = 0;
};

// The label rule for one pixel, in order of precedence: the user's mark (1 added, 2 erased), then
// levelling, then the map against t. The fast loops in labelMask spell out the same rule for a
// pixel that is neither levelled nor on a rim. Both must change together, because the later
// corrections subtract this function's result from what those loops counted.
inline Contribution labelOf(std::uint8_t u, float p, float t, float f, bool inLeveled, bool inRim) {
    Contribution c;
    if (u == 1) {
        // An added pixel on a rim is left undecided unless the map itself finds it or it was
        // levelled. It then counts as not added.
        if (inRim && !inLeveled && !(p > t)) c.label = unknownLabel;
        else c.label = 255, c.added = 1;
    } else if (u == 2) {
        c.erased = 1;
        // An erased pixel stays 0 when the map was weak there. Above the floor f it gets 64 and
        // counts as strongly erased.
        if (p > f) c.label = 64, c.strong = 1;
    } else if (inLeveled) {
        c.label = 255, c.leveled = 1;
    } else if (p > t) {
        c.label = 255;
    }
    return c;
}

// The merge in labelMask needs ascending lists without repeats: a pixel listed twice would have
// its correction added to the totals twice.
std::vector<std::int64_t> sortedInRange(std::span<const std::int64_t> v, std::int64_t n) {
    std::vector<std::int64_t> out;
    out.reserve(v.size());
    for (auto i : v)
        if (i >= 0 && i < n) out.push_back(i);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\n\r\v\f";
    const auto a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The first `n` code points of UTF-8 text.
std::string firstCodePoints(const std::string& s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence, as 0xC3 gives 2. A stray continuation
        // byte counts as one character of one byte, so the loop still advances.
        i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        ++count;
    }
    // A sequence cut off at the end of the text can push i past the size.
    return s.substr(0, std::min(i, s.size()));
}

std::optional<std::string> textProperty(const std::optional<gfx::ImageProperties::Group>& group, const char* key) {
    if (!group) return std::nullopt;
    auto it = group->find(key);
    if (it == group->end()) return std::nullopt;
    return it->second;
}

// Trims before counting, so leading blanks do not use up the 80 characters. Text that is blank
// throughout becomes none.
std::optional<std::string> shortText(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    std::string t = firstCodePoints(trimmed(*s), 80);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<int> positiveInt(std::size_t v) {
    if (v == 0 || v > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

float floorThreshold(float t) { return std::min(t, std::min(std::max(0.35f * t, 0.02f), 0.1f)); }

// A bad size or a user mask that is too short gives empty labels. prob is a bare pointer whose
// length cannot be checked here, so the caller must ensure width × height values or pass null.
Labels labelMask(std::span<const std::uint8_t> userMask, const float* prob, int width, int height, float threshold,
                 std::span<const std::int64_t> leveled, std::span<const std::int64_t> rim) {
    Labels out;
    if (width < 1 || height < 1) return out;
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    if (static_cast<std::int64_t>(userMask.size()) < n) return out;
    const float t = threshold, f = floorThreshold(threshold);
    out.mask.assign(static_cast<std::size_t>(n), 0);
    std::uint8_t* m = out.mask.data();
    const std::uint8_t* u = userMask.data();
    // One pass for the common case (not levelled, not on a rim); the few
    // listed pixels are put right afterwards.
    std::int64_t added = 0, erased = 0, strong = 0;
    if (prob) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint8_t v = u[i];
            const float p = prob[i];
            if (v == 1) {
                m[i] = 255, ++added;
            } else if (v == 2) {
                ++erased;
                if (p > f) m[i] = 64, ++strong;
            } else {
                m[i] = p > t ? 255 : 0;
            }
        }
    } else {
        // No map: every probability is 0.
        const bool zeroAbove = 0.0f > t, zeroAboveFloor = 0.0f > f;
        // With a threshold of 0 or more both flags are false, and only pixels the user added get a
        // label. A negative threshold makes both true.
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint8_t v = u[i];
            if (v == 1) {
                m[i] = 255, ++added;
            } else if (v == 2) {
                ++erased;
                if (zeroAboveFloor) m[i] = 64, ++strong;
            } else if (zeroAbove) {
                m[i] = 255;
            }
        }
    }
    std::int64_t lev = 0;
    const auto levs = sortedInRange(leveled, n), rims = sortedInRange(rim, n);
    // Replaces the fast loops' result for one listed pixel and moves the totals by the difference.
    // For an added rim pixel with p = 0.1 and t = 0.5, the label goes from 255 to unknownLabel and
    // added drops by 1. The erased total needs no correction, since neither flag affects an erased
    // pixel.
    auto fix = [&](std::int64_t i, bool inLev, bool inRim) {
        const float p = prob ? prob[i] : 0.0f;
        const auto before = labelOf(u[i], p, t, f, false, false);
        const auto now = labelOf(u[i], p, t, f, inLev, inRim);
        m[i] = now.label;
        added += now.added - before.added;
        strong += now.strong - before.strong;
        lev += now.leveled - before.leveled;
    };
    std::size_t a = 0, b = 0;
    // Walks both sorted lists at once. With levelled 3, 7 and rim 5, 7 it fixes 3 as levelled, 5
    // as rim and 7 as both. A shared pixel needs both flags in one call, because a second call
    // would overwrite the label and count the difference again.
    while (a < levs.size() || b < rims.size()) {
        if (b == rims.size() || (a < levs.size() && levs[a] < rims[b])) fix(levs[a++], true, false);
        else if (a == levs.size() || rims[b] < levs[a]) fix(rims[b++], false, true);
        else fix(levs[a++], true, true), ++b;
    }
    out.added = added, out.erased = erased, out.stronglyErased = strong, out.leveled = lev;
    return out;
}

// Collects the pixels around marks whose verdict is false, from the recorded rim where there is
// one and otherwise by growing the mark. The result is sorted, free of repeats and holds no pixel
// of those marks themselves.
std::vector<std::int64_t> repairThisMarkRim(const std::vector<VetoedMark>& marks, int width, int height) {
    std::vector<std::int64_t> out;
    if (width < 1 || height < 1) return out;
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    for (const auto& mark : marks) {
        // Passes only a verdict that is present and false; a mark without a verdict is skipped
        // like a confirmed one.
        if (mark.confirmed != std::optional<bool>(false)) continue;
        if (mark.laidRim) {
            for (auto r : *mark.laidRim)
                if (r >= 0 && r < n) out.push_back(r);
            continue;
        }
        std::int64_t minX = width, minY = height, maxX = -1, maxY = -1;
        std::vector<std::int64_t> px;
        for (auto i : mark.px) {
            if (i < 0 || i >= n) continue;
            px.push_back(i);
            const std::int64_t x = i % width, y = i / width;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        if (px.empty()) continue;
        // The margin of 5 is one more than the growth of 4, so the box does not cut the ring
        // except at the picture's edge. Working in the box avoids a mask of the whole picture for
        // each mark.
        const std::int64_t bx0 = std::max<std::int64_t>(0, minX - 5), bx1 = std::min<std::int64_t>(maxX + 5, width - 1);
        const std::int64_t by0 = std::max<std::int64_t>(0, minY - 5), by1 = std::min<std::int64_t>(maxY + 5, height - 1);
        const int bw = static_cast<int>(bx1 - bx0 + 1), bh = static_cast<int>(by1 - by0 + 1);
        Inpainter::Mask box(static_cast<std::size_t>(bw) * bh, 0);
        // Moves picture indices into the box. In a picture 1000 wide, a mark at x 100 to 102 on
        // row 20 has a box starting at x 95, y 15 and 13 wide, so index 20100 becomes 5 × 13 + 5 =
        // 70.
        for (auto i : px) box[static_cast<std::size_t>((i / width - by0) * bw + (i % width - bx0))] = 1;
        const auto grown = Inpainter::dilate(box, bw, bh, 4);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const std::size_t k = static_cast<std::size_t>(y) * bw + x;
                // Grown but not in the mark is the ring; the index is turned back into the whole
                // picture's.
                if (grown[k] && !box[k]) out.push_back((by0 + y) * width + bx0 + x);
            }
    }
    // Rims of neighbouring marks can overlap. Sorting also serves the set difference below, which
    // needs both of its inputs in order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.empty()) return out;
    // The rim of one mark may run across another, so the pixels of all marks with a false verdict
    // are taken out together at the end.
    std::vector<std::int64_t> own;
    for (const auto& mark : marks)
        if (mark.confirmed == std::optional<bool>(false)) own.insert(own.end(), mark.px.begin(), mark.px.end());
    std::sort(own.begin(), own.end());
    std::vector<std::int64_t> kept;
    kept.reserve(out.size());
    std::set_difference(out.begin(), out.end(), own.begin(), own.end(), std::back_inserter(kept));
    return kept;
}

// Shrinks a label mask by keeping the strongest class in each cell. The result holds only 0, 4, 64
// and 255.
std::vector<std::uint8_t> maxPoolMask(std::span<const std::uint8_t> mask, int width, int height, int dw, int dh) {
    if (dw < 1 || dh < 1) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh, 0);
    // A bad source still gives a zeroed mask of the requested size; only a bad target size gives
    // an empty one.
    if (width < 1 || height < 1 || mask.size() < static_cast<std::size_t>(width) * height) return out;
    const double sx = double(width) / dw, sy = double(height) / dh;
    for (int y = 0; y < dh; ++y) {
        const int y0 = static_cast<int>(std::floor(sy * y));
        const int y1 = std::max(std::min(height, static_cast<int>(std::floor(sy * (y + 1)))), y0 + 1);
        for (int x = 0; x < dw; ++x) {
            const int x0 = static_cast<int>(std::floor(sx * x));
            // Cells meet without gaps: 5 columns into 2 give 0–1 and 2–4. The lower bound of one
            // column matters when enlarging, where 2 into 4 would otherwise leave cells with
            // nothing to read.
            const int x1 = std::max(std::min(width, static_cast<int>(std::floor(sx * (x + 1)))), x0 + 1);
            std::uint8_t best = 0;
            for (int yy = y0; yy < y1 && yy < height && best < 255; ++yy) {
                const std::uint8_t* row = mask.data() + static_cast<std::size_t>(yy) * width;
                for (int xx = x0; xx < x1 && xx < width; ++xx) {
                    const std::uint8_t v = row[xx];
                    // Values from 128 count as 255, 11 to 127 as 64 and 1 to 10 as 4. Nothing
                    // outranks 255, so the search of the cell ends there.
                    if (v >= 128) {
                        best = 255;
                        break;
                    }
                    if (v >= 11) best = std::max<std::uint8_t>(best, 64);
                    else if (v >= 1) best = std::max<std::uint8_t>(best, 4);
                }
            }
            out[static_cast<std::size_t>(y) * dw + x] = best;
        }
    }
    return out;
}

std::vector<std::uint8_t> resampleNearest(std::span<const std::uint8_t> grid, int sw, int sh, int dw, int dh) {
    if (dw < 1 || dh < 1) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh, 0);
    if (sw < 1 || sh < 1 || grid.size() < static_cast<std::size_t>(sw) * sh) return out;
    for (int y = 0; y < dh; ++y) {
        // The product is taken in 64 bits, since a row number times a height can exceed an int.
        // Six source rows into three give rows 0, 2 and 4.
        const std::int64_t sy = std::min<std::int64_t>(std::int64_t(y) * sh / dh, sh - 1);
        for (int x = 0; x < dw; ++x) {
            const std::int64_t sx = std::min<std::int64_t>(std::int64_t(x) * sw / dw, sw - 1);
            out[static_cast<std::size_t>(y) * dw + x] = grid[static_cast<std::size_t>(sy * sw + sx)];
        }
    }
    return out;
}

gfx::ImageRef grayCGImage(std::span<const std::uint8_t> grid, int width, int height) {
    if (width < 1 || height < 1) return nullptr;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (grid.size() < n) return nullptr;
    gfx::PixelFormat f;
    f.bitsPerComponent = 8;
    f.bitsPerPixel = 8;
    f.alpha = gfx::AlphaInfo::none;
    // The rows are packed without padding, so the stride equals the width.
    return gfx::Image::copying(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                               static_cast<std::size_t>(width), f, gfx::ColorSpace::genericGray(), grid.data(), n);
}

std::optional<std::string> scannerTag(const std::filesystem::path& url) {
    auto props = gfx::readImageProperties(url);
    if (!props) return std::nullopt;
    const std::string make = textProperty(props->tiff, "Make").value_or("");
    std::string model = textProperty(props->tiff, "Model").value_or("");
    // The lens model steps in only when the Model key is absent; a Model that is present but empty
    // does not bring it in.
    if (!textProperty(props->tiff, "Model")) model = textProperty(props->exif, "LensModel").value_or("");
    std::string tag = trimmed(make + " " + model);
    if (tag.empty()) return std::nullopt;
    return tag;
}

ScanInfo scanInfo(const std::filesystem::path& url) {
    ScanInfo info;
    info.scanner = scannerTag(url);
    auto props = gfx::readImageProperties(url);
    if (!props) return info;
    info.software = shortText(textProperty(props->tiff, "Software"));
    // The upper limit keeps the rounded value within an int, and a resolution of 1 or less is
    // treated as unknown.
    if (props->dpiWidth && *props->dpiWidth > 1 && *props->dpiWidth < 1e9)
        info.dpi = static_cast<int>(std::round(*props->dpiWidth));
    info.width = positiveInt(props->pixelWidth);
    info.height = positiveInt(props->pixelHeight);
    if (auto bits = textProperty(props->tiff, "BitsPerSample")) {
        // atoi stops at the first character that is not part of the number, so "16 16 16" gives
        // 16. Text without a leading number gives 0, which leaves the depth to the decoder below.
        const int v = std::atoi(bits->c_str());
        if (v > 0) info.bitDepth = v;
    }
    // The depth and profile need the decoder; a JPEG decodes at 1/8 scale.
    gfx::DecodeOptions options;
    options.minimumSize = 1;
    if (auto image = gfx::decodeImageFile(url, options)) {
        if (!info.bitDepth) info.bitDepth = static_cast<int>(image->bitsPerComponent());
        if (image->colorSpace()) info.colorSpace = shortText(image->colorSpace()->name());
    }
    return info;
}

SampleSize sampleSize(int width, int height) {
    SampleSize s;
    const int L = std::max(width, height);
    s.scale = L <= trainScale ? 1.0 : double(trainScale) / L;
    if (s.scale >= 1) {
        s.width = std::max(1, width), s.height = std::max(1, height);
        return s;
    }
    // Rounds to nearest, whereas DevCorpus::pairSize truncates: at a scale of 0.5, a short edge of
    // 3001 becomes 1501 here and 1500 there.
    s.width = std::max(1, static_cast<int>(std::round(s.scale * width)));
    s.height = std::max(1, static_cast<int>(std::round(s.scale * height)));
    return s;
}

}  // namespace derodedo::CorrectionStore
