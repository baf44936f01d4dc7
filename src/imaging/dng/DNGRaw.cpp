// The raw image of a DNG: layout and its refusals, single tiles and strips,
// the whole sample array, and the calibration a renderer needs.

#include "imaging/dng/DNGFile.h"

#include "platform/Dispatch.h"
#include "platform/LargeMemory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

namespace derodedo {

namespace {

// Sample arrays are sized from the file's headers. No encoding we read spends
// less than an eighth of a bit per sample on real data, so a header that asks
// for more samples than this bound is hostile; it is refused before anything
// is allocated.
constexpr std::int64_t kSamplesPerByte = 64;
constexpr std::int64_t kSampleAllowance = std::int64_t{1} << 20;

std::int64_t sampleBound(std::size_t fileLength) {
    return kSamplesPerByte * static_cast<std::int64_t>(fileLength) + kSampleAllowance;
}

std::string str(std::int64_t v) { return std::to_string(v); }

// A size read from a file is said as a size: its number when it could be
// one, else what it is not (a hostile header gives a negative width, or a
// depth of billions of bits, which no reader of the message could use).
constexpr std::int64_t kMostSaid = 1'000'000'000;
bool sayable(std::int64_t v) { return v >= 1 && v <= kMostSaid; }

// "raw image of 640 × 480 pixels", or "tiles whose width is not a size".
std::string area(const char* what, std::int64_t width, std::int64_t height) {
    const bool w = sayable(width), h = sayable(height);
    if (w && h) return std::string(what) + " of " + str(width) + " \u00d7 " + str(height) + " pixels";
    return std::string(what) + " whose " + (!w && !h ? "width and height are not sizes" : !w ? "width is not a size"
                                                                                           : "height is not a size");
}

// Why an area of sayable sides is refused: beyond the 65,535 pixels a side
// (or the 2^30 pixels in all) the readers take.
std::string tooLarge(const char* what, std::int64_t width, std::int64_t height, bool total) {
    return area(what, width, height) + (total ? ", more than the 1,073,741,824 pixels in all that Derodedo reads"
                                              : ", more than the 65,535 pixels a side that Derodedo reads");
}

std::string refusedArea(const char* what, std::int64_t width, std::int64_t height, bool total) {
    return sayable(width) && sayable(height) ? tooLarge(what, width, height, total) : area(what, width, height);
}

// Calibration tables hold at most a value per row, column or stored level
// (65,536 for a linearization table); a count far beyond that is a hostile
// entry that would cost many times the file's size once read.
constexpr std::int64_t kMaxTableValues = std::int64_t{1} << 20;
// Colour filter patterns repeat over a few pixels.
constexpr std::int64_t kMaxCFASide = 256;

}  // namespace

std::optional<std::int64_t> DNGFile::one(int tag) const {
    const auto e = raw()[tag];
    if (!e) return std::nullopt;
    return firstInt(*e);
}

DNGFile::Layout DNGFile::layout() const {
    const auto w = one(256);
    const auto h = one(257);
    if (!w || !h) throw Failure::noRawImage();
    const std::int64_t width = *w, height = *h;
    if (width < 1 || width > 65535 || height < 1 || height > 65535)
        throw Failure::unsupported(refusedArea("raw image", width, height, false));
    if (width * height > (std::int64_t{1} << 30)) throw Failure::unsupported(tooLarge("raw image", width, height, true));

    const std::int64_t samples = one(277).value_or(1);
    const std::int64_t bits = one(258).value_or(16);
    const std::int64_t compression = one(259).value_or(1);
    if (samples < 1 || samples > 4)
        throw Failure::unsupported(sayable(samples) ? "raw image of " + str(samples) +
                                                          " samples a pixel, where 1 to 4 are read"
                                                    : std::string("raw image whose samples a pixel are not a count"));
    if (bits < 8 || bits > 32)
        throw Failure::unsupported(sayable(bits) ? "raw samples of " + str(bits) + (bits == 1 ? " bit" : " bits") +
                                                       ", where 8 to 32 are read"
                                                 : std::string("raw samples whose depth is not a size"));

    if (const auto planar = one(284); planar && *planar != 1) throw Failure::unsupported("planar raw data");

    switch (compression) {
        case 1:
            if (bits != 8 && bits != 16) throw Failure::unsupported(str(bits) + "-bit packed uncompressed raw data");
            break;
        case 7:
            break;
        case 8:
            throw Failure::unsupported("floating-point (deflate) raw data");
        case 34892:
            throw Failure::unsupported("lossy-compressed raw data. It needs to be a lossless DNG");
        case 52546: {
            if (!decodeJXL) throw Failure::unsupported("JPEG XL raw data. It needs to be a lossless DNG");
            const auto col = one(52547);
            const auto row = one(50975);
            if ((col && *col != 1) || (row && *row != 1))
                throw Failure::unsupported("interleaved JPEG XL raw data. It needs to be a lossless DNG");
            if (bits != 16)
                throw Failure::unsupported(str(bits) + "-bit JPEG XL raw data. It needs to be a lossless DNG");
            break;
        }
        default:
            throw Failure::unsupported("compression " + str(compression));
    }

    Layout l;
    l.width = width;
    l.height = height;
    l.samples = samples;
    l.bits = bits;
    l.compression = compression;

    const auto tw = one(322);
    const auto th = one(323);
    const auto to = raw()[324];
    const auto tc = raw()[325];
    if (tw && th && to && tc) {
        if (*tw < 1 || *tw > 65535 || *th < 1 || *th > 65535)
            throw Failure::unsupported(refusedArea("tiles", *tw, *th, false));
        l.tileW = *tw;
        l.tileH = *th;
        l.across = (width + *tw - 1) / *tw;
        l.down = (height + *th - 1) / *th;
        l.offsets = *to;
        l.counts = *tc;
        return l;
    }
    const auto so = raw()[273];
    const auto sc = raw()[279];
    if (so && sc) {
        std::int64_t rows = one(278).value_or(height);
        if (rows > height) rows = height;
        if (rows < 1) throw Failure::unsupported("strips whose height is not a size");
        l.tileW = width;
        l.tileH = rows;
        l.across = 1;
        l.down = (height + rows - 1) / rows;
        l.offsets = *so;
        l.counts = *sc;
        return l;
    }
    throw Failure::noRawImage();
}

DNGFile::Tile DNGFile::tile(std::int64_t index, const Layout& layout) const {
    const Bytes& d = *data_;
    const auto length = static_cast<std::int64_t>(d.size());
    // The tables are read one value at a time: an unreadable table has no
    // values at all, as if read whole.
    const std::int64_t nOffsets = readable(layout.offsets) ? layout.offsets.count : 0;
    const std::int64_t nCounts = readable(layout.counts) ? layout.counts.count : 0;
    if (index < 0 || index >= nOffsets || index >= nCounts)
        throw Failure::unsupported("tile " + str(index) + " has no offset or byte count");
    const std::int64_t offset = intAt(layout.offsets, index);
    const std::int64_t count = intAt(layout.counts, index);
    if (offset < 0 || count < 0 || offset > length || count > length - offset)
        throw Failure::unsupported("tile " + str(index) + " lies past the end of the file");

    if (layout.tileW < 1 || layout.tileH < 1 || layout.samples < 1 || layout.tileW > 65535 || layout.tileH > 65535 ||
        layout.samples > 4)
        throw Failure::unsupported(layout.samples < 1 || layout.samples > 4
                                       ? std::string("tiles whose samples a pixel are not 1 to 4")
                                       : refusedArea("tiles", layout.tileW, layout.tileH, false));
    const std::int64_t N = layout.tileW * layout.tileH * layout.samples;
    if (N > sampleBound(d.size()))
        throw Failure::unsupported("tile " + str(index) + " holds more samples than the file can");
    const std::span<const std::uint8_t> bytes(d.data() + offset, static_cast<std::size_t>(count));

    Tile t;
    if (layout.compression == 52546) {
        std::optional<JXLImage> img;
        if (decodeJXL) img = decodeJXL(bytes);
        const bool usable = img && img->width >= 0 && img->height >= 0 && img->samples >= layout.samples &&
                            static_cast<__int128>(img->values.size()) >=
                                static_cast<__int128>(img->width) * img->height * img->samples;
        if (!usable) throw Failure::unsupported("JPEG XL tile " + str(index) + " could not be decoded");
        t.values.assign(static_cast<std::size_t>(N), 0);
        const std::int64_t rows = std::min<std::int64_t>(img->height, layout.tileH);
        const std::int64_t cols = std::min<std::int64_t>(img->width, layout.tileW);
        const std::int64_t S = layout.samples;
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t x = 0; x < cols; ++x) {
                const std::uint16_t* src = img->values.data() + (r * img->width + x) * img->samples;
                std::uint16_t* dst = t.values.data() + (r * layout.tileW + x) * S;
                for (std::int64_t s = 0; s < S; ++s) dst[s] = src[s];
            }
        }
        return t;
    }

    if (layout.compression == 7) {
        LJ92::Decoded dec = LJ92::decode(bytes, static_cast<std::size_t>(N));
        const std::int64_t holds = static_cast<std::int64_t>(dec.frame.sampleCount());
        if (holds < N)
            throw Failure::unsupported("tile " + str(index) + " holds " + str(holds) + " samples, expected " + str(N));
        t.frame = dec.frame;
        t.values = std::move(dec.samples);
        t.values.resize(static_cast<std::size_t>(N));
        return t;
    }

    if (layout.bits != 8 && layout.bits != 16)
        throw Failure::unsupported(str(layout.bits) + "-bit uncompressed samples");
    t.values.assign(static_cast<std::size_t>(N), 0);
    const std::int64_t width = layout.bits / 8;
    const std::int64_t n = std::min(count / width, N);
    const std::uint8_t* p = bytes.data();
    if (width == 2) {
        for (std::int64_t k = 0; k < n; ++k) {
            const std::uint8_t a = p[2 * k], b = p[2 * k + 1];
            t.values[static_cast<std::size_t>(k)] = little_ ? static_cast<std::uint16_t>(a | (b << 8))
                                                           : static_cast<std::uint16_t>((a << 8) | b);
        }
    } else {
        for (std::int64_t k = 0; k < n; ++k) t.values[static_cast<std::size_t>(k)] = p[k];
    }
    return t;
}

DNGFile::Samples DNGFile::samples() const {
    Samples out;
    out.layout = layout();
    const Layout& L = out.layout;
    const std::int64_t tiles = L.across * L.down;
    const std::int64_t nOffsets = readable(L.offsets) ? L.offsets.count : 0;
    const std::int64_t nCounts = readable(L.counts) ? L.counts.count : 0;
    if (L.width < 1 || L.height < 1 || L.tileW < 1 || L.tileH < 1 || L.samples < 1 || nOffsets < tiles ||
        nCounts < tiles)
        throw Failure::unsupported("tile table shorter than the image");
    const std::int64_t total = L.width * L.height * L.samples;
    if (total > sampleBound(data_->size()))
        throw Failure::unsupported(area("raw image", L.width, L.height) + " holds more samples than the file can");

    // A scan's sample array is tens of megabytes: map its pages in on all
    // threads (and as huge pages) before the zero fill touches them.
    out.values.reserve(static_cast<std::size_t>(total));
    memory::prefault(out.values.data(), static_cast<std::size_t>(total) * sizeof(std::uint16_t));
    out.values.assign(static_cast<std::size_t>(total), 0);
    out.frames.assign(static_cast<std::size_t>(tiles), std::nullopt);

    // Tiles decode in parallel into disjoint parts of the image. The failure
    // reported is that of the lowest failing tile, as a pass in index order
    // would report it; tiles after a known failure are not started.
    std::atomic<std::int64_t> firstFailure{tiles};
    std::exception_ptr failure;
    std::mutex failureLock;
    const std::int64_t S = L.samples;

    dispatch::concurrentPerform(static_cast<std::size_t>(tiles), [&](std::size_t i) {
        const auto t = static_cast<std::int64_t>(i);
        if (t > firstFailure.load(std::memory_order_relaxed)) return;
        try {
            Tile tile = this->tile(t, L);
            const std::int64_t tr = t / L.across;
            const std::int64_t tc = t % L.across;
            const std::int64_t rows = std::min(L.tileH, L.height - tr * L.tileH);
            const std::int64_t cols = std::min(L.tileW, L.width - tc * L.tileW);
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::uint16_t* src = tile.values.data() + r * L.tileW * S;
                std::uint16_t* dst = out.values.data() + ((tr * L.tileH + r) * L.width + tc * L.tileW) * S;
                std::copy(src, src + cols * S, dst);
            }
            out.frames[i] = tile.frame;
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureLock);
            if (t < firstFailure.load()) {
                firstFailure.store(t);
                failure = std::current_exception();
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
    return out;
}

DNGFile::Calibration DNGFile::calibration(const Layout& layout) const {
    Calibration cal;
    const IFD& r = raw();

    // Active area.
    std::int64_t top = 0, left = 0, bottom = layout.height, right = layout.width;
    // Lists of a fixed length are read only when their count matches: a huge
    // count would otherwise be read whole before being refused.
    if (const auto aa = r[50829]; aa && aa->count == 4) {
        const auto v = ints(*aa);
        if (v.size() == 4) {
            top = v[0];
            left = v[1];
            bottom = v[2];
            right = v[3];
        }
    }
    // Every later reader indexes the raw image with these: an area outside
    // the image is a damaged file, not a smaller picture.
    if (top < 0 || left < 0 || bottom > layout.height || right > layout.width || top >= bottom || left >= right)
        throw Failure::unsupported("active area " + str(top) + "," + str(left) + "," + str(bottom) + "," + str(right) +
                                   " outside the " + str(layout.width) + "x" + str(layout.height) + " raw image");
    const std::int64_t aTop = top, aLeft = left;

    // Default crop.
    const auto co = r[50719];
    const auto cs = r[50720];
    if (co && cs && co->count == 2 && cs->count == 2) {
        const auto origin = doubles(*co);
        const auto size = doubles(*cs);
        auto rounded = [](double v) -> std::optional<std::int64_t> {
            if (!std::isfinite(v) || std::fabs(v) > 1e9) return std::nullopt;
            return static_cast<std::int64_t>(std::round(v));  // halves away from zero
        };
        if (origin.size() == 2 && size.size() == 2 && size[0] >= 16.0 && size[1] >= 16.0) {
            const auto ox = rounded(origin[0]), oy = rounded(origin[1]);
            const auto sw = rounded(size[0]), sh = rounded(size[1]);
            if (ox && oy && sw && sh) {
                const std::int64_t cl = left + *ox, ct = top + *oy;
                const std::int64_t cr = cl + *sw, cb = ct + *sh;
                if (cl >= left && ct >= top && cr <= right && cb <= bottom) {
                    left = cl;
                    top = ct;
                    right = cr;
                    bottom = cb;
                }
            }
        }
    }
    cal.activeTop = top;
    cal.activeLeft = left;
    cal.activeW = right - left;
    cal.activeH = bottom - top;
    cal.originRow = top - aTop;
    cal.originCol = left - aLeft;

    // Colour filter pattern.
    if (layout.samples == 1) {
        const auto dimE = r[33421];
        const auto patE = r[33422];
        if (!dimE || !patE) throw Failure::unsupported("CFA image without a CFA pattern");
        const auto dim = dimE->count == 2 ? ints(*dimE) : std::vector<std::int64_t>{};
        if (dim.size() != 2) throw Failure::unsupported("CFA image without a CFA pattern");
        const std::int64_t rows = dim[0], cols = dim[1];
        // The pattern's values are read only once their number is known to
        // match a pattern of sensible size.
        const std::int64_t patternCount = readable(*patE) ? patE->count : 0;
        const __int128 product = static_cast<__int128>(rows) * cols;
        if (product != static_cast<__int128>(patternCount)) throw Failure::unsupported("CFA image without a CFA pattern");
        std::vector<std::int64_t> planes{0, 1, 2};
        if (const auto pc = r[50710]) planes = pc->count == 3 ? ints(*pc) : std::vector<std::int64_t>{};
        {
            auto sorted = planes;
            std::sort(sorted.begin(), sorted.end());
            if (sorted != std::vector<std::int64_t>{0, 1, 2})
                throw Failure::unsupported("CFA colors other than red, green and blue");
        }
        if (rows < 1 || cols < 1) throw Failure::unsupported("empty CFA pattern");
        if (rows > kMaxCFASide || cols > kMaxCFASide)
            throw Failure::unsupported("CFA pattern of " + str(rows) + "x" + str(cols));
        const auto pat = ints(*patE);
        std::vector<std::vector<int>> cfa(static_cast<std::size_t>(rows), std::vector<int>(static_cast<std::size_t>(cols)));
        for (std::int64_t i = 0; i < rows; ++i) {
            for (std::int64_t j = 0; j < cols; ++j) {
                const std::int64_t v = pat[static_cast<std::size_t>(((i + cal.originRow) % rows) * cols +
                                                                     ((j + cal.originCol) % cols))];
                const auto it = std::find(planes.begin(), planes.end(), v);
                cfa[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                    it == planes.end() ? 1 : static_cast<int>(it - planes.begin());
            }
        }
        if (const auto lay = r[50711]) {
            const auto v = firstInt(*lay);
            if (v && *v != 1) throw Failure::unsupported("non-rectangular CFA layout");
        }
        cal.cfa = std::move(cfa);
    }

    // Black level.
    if (const auto br = r[50713]; br && br->count >= 2 && readable(*br)) {
        const std::int64_t rows = intAt(*br, 0), cols = intAt(*br, 1);
        if (rows >= 1 && cols >= 1) cal.blackRepeat = {rows, cols};
    }
    auto table = [&](const Entry& e, const char* what) {
        if (readable(e) && e.count > kMaxTableValues)
            throw Failure::unsupported(std::string(what) + " of " + str(e.count) + " values");
        return doubles(e);
    };
    if (const auto b = r[50714]) cal.black = table(*b, "black levels");
    if (cal.black.empty()) cal.black = {0.0};
    if (const auto e = r[50715]) cal.blackDeltaH = table(*e, "column black levels");
    if (const auto e = r[50716]) cal.blackDeltaV = table(*e, "row black levels");

    // White level.
    if (const auto w = r[50717]) cal.white = table(*w, "white levels");
    if (cal.white.empty()) cal.white = {std::ldexp(1.0, static_cast<int>(std::clamp<std::int64_t>(layout.bits, 0, 64))) - 1.0};
    if (static_cast<std::int64_t>(cal.white.size()) < layout.samples)
        cal.white = std::vector<double>(static_cast<std::size_t>(std::max<std::int64_t>(layout.samples, 0)), cal.white.front());

    // Linearization: an unreadable or empty table maps nothing, as if absent.
    if (const auto lt = r[50712]) {
        if (readable(*lt) && lt->count > kMaxTableValues)
            throw Failure::unsupported("linearization table of " + str(lt->count) + " values");
        const auto v = ints(*lt);
        if (!v.empty()) {
            std::vector<std::uint16_t> table(v.size());
            for (std::size_t k = 0; k < v.size(); ++k)
                table[k] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v[k], 0, 65535));
            cal.linearization = std::move(table);
        }
    }

    if (const auto n = ifd0()[50728]) cal.neutral = table(*n, "neutral values");

    cal.defaultCrop = {0.0, 0.0, static_cast<double>(cal.activeW), static_cast<double>(cal.activeH)};
    return cal;
}

double DNGFile::Calibration::blackAt(std::int64_t row, std::int64_t col, std::int64_t sample,
                                     std::int64_t samples) const {
    const std::int64_t r = row + originRow;
    const std::int64_t c = col + originCol;
    const std::int64_t rr = std::max<std::int64_t>(blackRepeat.rows, 1);
    const std::int64_t rc = std::max<std::int64_t>(blackRepeat.cols, 1);
    // Wide arithmetic: repeat sizes come from the file and may be huge; any
    // index past the list clamps to its last value anyway.
    const __int128 idx = (static_cast<__int128>(r % rr) * rc + (c % rc)) * samples + sample;
    double v = 0.0;
    if (!black.empty()) {
        const __int128 last = static_cast<__int128>(black.size()) - 1;
        const __int128 k = idx < 0 ? 0 : (idx > last ? last : idx);
        v = black[static_cast<std::size_t>(k)];
    }
    if (blackDeltaH && c >= 0 && static_cast<std::int64_t>(blackDeltaH->size()) > c) v += (*blackDeltaH)[static_cast<std::size_t>(c)];
    if (blackDeltaV && r >= 0 && static_cast<std::int64_t>(blackDeltaV->size()) > r) v += (*blackDeltaV)[static_cast<std::size_t>(r)];
    return v;
}

}  // namespace derodedo
