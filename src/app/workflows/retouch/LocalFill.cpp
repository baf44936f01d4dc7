// The crop and pixels shared by the local fills.

#include "app/workflows/retouch/LocalFill.h"

#include "imaging/EnginePixels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace derodedo::LocalFill {

// Supplies the geometry and pixel copying round a fill: discs become a byte mask, a box of marks
// becomes a window, and pixels go out as a crop and come back as a patch. stampMask numbers its
// bytes over the width and height it is given, whereas cropsFor and patchFrom read a mask numbered
// over the window, so a mask of the whole image has to be cut to the window first. The functions
// keep no state between calls, and the window must lie inside the image, because rows are copied
// without a bounds check.
std::vector<std::uint8_t> stampMask(const Stamps& stamps, int width, int height) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (const auto& st : stamps) {
        const int R = static_cast<int>(std::lround(st.r));
        const int cx = static_cast<int>(st.p.x), cy = static_cast<int>(st.p.y);
        for (int y = std::max(cy - R, 0); y <= std::min(cy + R, height - 1); ++y)
            for (int x = std::max(cx - R, 0); x <= std::min(cx + R, width - 1); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= R * R)
                    m[static_cast<std::size_t>(y) * width + x] = 1;
    }
    return m;
}

LiveHealFacet::Window cropAround(int minX, int maxX, int minY, int maxY, int width, int height, int side) {
    auto axis = [side](int lo, int hi, int last) {
        lo = std::max(lo - 96, 0);
        hi = std::min(hi + 96, last);
        const int span = hi - lo + 1;
        if (span < side) {
            // A short span grows about its middle, then slides back from the far end. With last
            // 999 and side 512, a mark at 950 gives 854 to 999, moves lo to 671, stops hi at 999
            // and ends as 488 to 999, which is 512 pixels. An axis shorter than side is taken
            // whole.
            lo = std::max(lo - (side - span) / 2, 0);
            hi = std::min(lo + side - 1, last);
            lo = std::max(hi - side + 1, 0);
        }
        return std::pair{lo, hi};
    };
    const auto [x0, x1] = axis(minX, maxX, width - 1);
    const auto [y0, y1] = axis(minY, maxY, height - 1);
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Crops cropsFor(const gfx::ImageRef& cleaned, const std::vector<std::uint8_t>& rgba,
               const std::vector<std::uint16_t>* rgba16, int width, const LiveHealFacet::Window& w,
               const std::vector<std::uint8_t>& mask) {
    const std::size_t n = static_cast<std::size_t>(w.cw) * static_cast<std::size_t>(w.ch);
    Crops out;
    out.rgba.resize(4 * n);
    if (rgba16) out.rgba16.emplace(4 * n);
    for (int r = 0; r < w.ch; ++r) {
        const std::size_t from = (static_cast<std::size_t>(w.y0 + r) * width + w.x0) * 4;
        const std::size_t to = static_cast<std::size_t>(r) * w.cw * 4;
        std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(from), 4 * w.cw, out.rgba.begin() + static_cast<std::ptrdiff_t>(to));
        if (rgba16)
            std::copy_n(rgba16->begin() + static_cast<std::ptrdiff_t>(from), 4 * w.cw,
                        out.rgba16->begin() + static_cast<std::ptrdiff_t>(to));
    }
    // The scan's pixels are already in place, so this return and the next still give a complete
    // crop.
    if (!cleaned) return out;
    auto around = cleanedPixels(*cleaned, w.x0, w.y0, w.cw, w.ch, rgba16 != nullptr);
    if (!around || around->rgba.size() < 4 * n) return out;
    const bool deepRead = around->rgba16 && around->rgba16->size() == 4 * n;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask[i]) continue;
        for (int c = 0; c < 3; ++c) {
            out.rgba[4 * i + c] = around->rgba[4 * i + c];
            if (out.rgba16)
                (*out.rgba16)[4 * i + c] =
                    deepRead ? (*around->rgba16)[4 * i + c] : static_cast<std::uint16_t>(around->rgba[4 * i + c] * 257);
        }
    }
    return out;
}

RepairPixelPatch patchFrom(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint16_t>* rgba16,
                           bool scanDeep, int width, const LiveHealFacet::Window& w,
                           const std::vector<std::uint8_t>& mask) {
    RepairPixelPatch p;
    const bool deep = scanDeep && rgba16;
    for (int r = 0; r < w.ch; ++r)
        for (int c = 0; c < w.cw; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * w.cw + c;
            if (!mask[i]) continue;
            // Patch indexes count over the whole image: with width 1000 and a window at (10, 5),
            // row 2, column 3 gives 7 * 1000 + 13 = 7013.
            const std::int64_t index = static_cast<std::int64_t>(w.y0 + r) * width + (w.x0 + c);
            if (deep)
                p.p16.push_back({index, (*rgba16)[4 * i], (*rgba16)[4 * i + 1], (*rgba16)[4 * i + 2]});
            else
                p.p8.push_back({index, rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
        }
    return p;
}

int intKnobNow(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const char* p = v;
    if (*p == '+' || *p == '-') ++p;
    if (!*p) return fallback;
    // atoi would take 12 from "12px" and skip leading spaces, so anything but digits after one
    // optional sign gives the fallback.
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9') return fallback;
    return std::atoi(v);
}

}  // namespace derodedo::LocalFill
