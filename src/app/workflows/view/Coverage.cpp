// The examined film: a grid of 8 × 8-pixel cells that brush stamps, view
// discs and the whole-image command mark as looked at, and the shade the
// canvas lays over what has not been.

#include "app/state/AppState.h"

#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/MainPhase.h"

#include <cmath>
#include <cstdio>

namespace derodedo {

namespace {

// Cells at or above this count as examined for the shade and the stroke log.
constexpr std::uint8_t examinedLevel = 48;

// Each comparison adds 0 or 1. Level 1 counts every cell with any mark at all, examinedLevel only
// those the shade leaves clear.
std::int64_t countAtLeast(const std::vector<std::uint8_t>& grid, std::uint8_t level) {
    std::int64_t n = 0;
    for (auto v : grid) n += v >= level;
    return n;
}

}  // namespace

// Gives the image's grid, first replacing a missing one, or one whose size no longer fits the
// image, with zeros; marks held in a grid of the wrong size are dropped. The reference points into
// the image, so it must not be used after doc.examined is assigned again.
std::vector<std::uint8_t>& ViewFacet::examinedGrid(ImageDoc& doc) {
    const auto cells = static_cast<std::size_t>(doc.examinedW() * doc.examinedH());
    if (!doc.examined || doc.examined->size() != cells) doc.examined = std::vector<std::uint8_t>(cells, 0);
    return *doc.examined;
}

// Sets each cell whose centre lies within the radius to 255. With 8-pixel cells, a centre of (20,
// 20) and a radius of 10, columns and rows 1 to 3 are tried. Cell (1, 2) has its centre 8 pixels
// away and is marked; cell (1, 1) is 8 off in both directions, 128 against 100, and is not.
bool ViewFacet::markDisc(std::vector<std::uint8_t>& grid, std::int64_t gridW, std::int64_t gridH, Point center,
                         double radius) {
    const std::int64_t s = ImageDoc::examinedScale;
    // Truncation towards zero before the division: a disc just left of or
    // above the image still has column or row 0 in range.
    const std::int64_t c0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(center.x - radius) / s);
    const std::int64_t c1 = std::min<std::int64_t>(gridW - 1, static_cast<std::int64_t>(center.x + radius) / s);
    const std::int64_t r0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(center.y - radius) / s);
    const std::int64_t r1 = std::min<std::int64_t>(gridH - 1, static_cast<std::int64_t>(center.y + radius) / s);
    // The clamped range is empty when the disc lies wholly beyond an edge of the grid; this is the
    // one case that returns false.
    if (c0 > c1 || r0 > r1) return false;
    const double r2 = radius * radius;
    for (std::int64_t r = r0; r <= r1; ++r)
        for (std::int64_t c = c0; c <= c1; ++c) {
            const double dx = (static_cast<double>(c) + 0.5) * s - center.x;
            const double dy = (static_cast<double>(r) + 0.5) * s - center.y;
            if (r2 >= dx * dx + dy * dy) grid[static_cast<std::size_t>(r * gridW + c)] = 255;
        }
    return true;
}

// Marks every stamp, widened by examinedMargin, then renews the shade and logs the share reached.
// The refresh runs even without a current image, so that a shade left over is removed.
void ViewFacet::noteExamined(const std::vector<Stamp>& stamps) {
    auto& s = self();
    MainPhase::enter("examined map");
    auto doc = s.current();
    if (doc && doc->width > 0 && doc->height > 0) {
        auto& grid = examinedGrid(*doc);
        for (const auto& st : stamps)
            markDisc(grid, doc->examinedW(), doc->examinedH(), st.center, st.radius + examinedMargin);
    }
    refreshCoverage();
    doc = s.current();
    // An empty grid must not go further: its size is the divisor of the percentage below.
    if (!doc || !doc->examined || doc->examined->empty()) return;
    std::string radii;
    // The log names the first eight radii, cut to whole pixels; a ninth stamp or more shows as an
    // ellipsis.
    for (std::size_t i = 0; i < stamps.size() && i < 8; ++i) {
        if (i) radii += ",";
        radii += std::to_string(static_cast<std::int64_t>(stamps[i].radius));
    }
    if (stamps.size() >= 9) radii += ",\u2026";
    const auto& grid = *doc->examined;
    // Integer division rounds down, so 999 of 1000 cells read as 99%.
    const auto pct = countAtLeast(grid, examinedLevel) * 100 / static_cast<std::int64_t>(grid.size());
    dlog("examined: +" + std::to_string(stamps.size()) + " stamp(s) r=" + radii + " -> " + std::to_string(pct) +
         "% of the image");
}

void ViewFacet::markViewExamined(Point center, double radius) {
    auto& s = self();
    auto doc = s.current();
    if (!doc || doc->width <= 0 || doc->height <= 0) return;
    auto& grid = examinedGrid(*doc);
    // A view that misses the image ends here, with no save, refresh or message.
    if (!markDisc(grid, doc->examinedW(), doc->examinedH(), center, radius)) return;
    s.persistMask(doc);
    refreshCoverage();
    // Any mark counts here, unlike the stroke log, which asks for examinedLevel.
    const double p = static_cast<double>(countAtLeast(grid, 1)) * 100.0 / static_cast<double>(grid.size());
    char text[128];
    std::snprintf(text, sizeof text, "Marked the view as examined: %.0f%% of the image so far.", p);
    s.statusMessage = std::string(text);
    std::snprintf(text, sizeof text, "examined: view disc r=%.0f -> %.0f%%", radius, p);
    dlog(text);
}

void ViewFacet::markWholeFrameExamined() {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    const std::int64_t w = doc->examinedW(), h = doc->examinedH();
    if (w <= 0 || h <= 0) return;
    // The outer border, 5% of the shorter side, stays unexamined: a grid of 100 × 60 cells gets 3
    // cells on each edge, so 94 × 54 are marked. When the shorter side is under 10 cells, the
    // width rounds to 0 and every cell is marked.
    const auto b = static_cast<std::int64_t>(std::round(static_cast<double>(std::min(w, h)) * 0.05));
    std::vector<std::uint8_t> grid(static_cast<std::size_t>(w * h), 255);
    for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t c = 0; c < w; ++c)
            if (r < b || r >= h - b || c < b || c >= w - b) grid[static_cast<std::size_t>(r * w + c)] = 0;
    // The new grid replaces the old one instead of adding to it, so earlier marks in the border
    // are gone as well.
    doc->examined = std::move(grid);
    refreshCoverage();
    dlog("examined: whole frame asserted by command");
    s.statusMessage = "Whole image recorded as examined.";
    // Written back at once, as a view disc is: a quit straight after the
    // command would otherwise lose it.
    s.persistMask(doc);
}

// Makes four bytes for each cell. Cells at or above examinedLevel stay all zero, so only film not
// yet examined is tinted.
std::vector<std::uint8_t> ViewFacet::coverageBytes(std::span<const std::uint8_t> grid) {
    std::vector<std::uint8_t> px(grid.size() * 4, 0);
    for (std::size_t i = 0; i < grid.size(); ++i)
        if (grid[i] < examinedLevel) {
            px[i * 4] = 40;
            px[i * 4 + 1] = 56;
            px[i * 4 + 2] = 90;
            px[i * 4 + 3] = 115;
        }
    return px;
}

void ViewFacet::refreshCoverage() {
    auto& s = self();
    MainPhase::enter("coverage refresh");
    auto wanted = [](AppState& st) {
        auto doc = st.current();
        return st.showCoverage.get() && doc && doc->width > 0;
    };
    // Tested now, so that a shade no longer wanted goes at once, and again inside the request,
    // because the image or the switch may have changed before that runs.
    if (!wanted(s)) {
        s.coverageImage = nullptr;
        return;
    }
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.coverageKick.request([weak, wanted] {
        auto st = weak.lock();
        if (!st) return;
        if (!wanted(*st)) {
            st->coverageImage = nullptr;
            return;
        }
        auto doc = st->current();
        const auto w = static_cast<std::size_t>(doc->examinedW()), h = static_cast<std::size_t>(doc->examinedH());
        // Without a fitting grid the zeros stand, which shades the whole image; the image itself
        // is not given a grid here.
        std::vector<std::uint8_t> grid(w * h, 0);
        if (doc->examined && doc->examined->size() == grid.size()) grid = *doc->examined;
        st->coverageImage = ScanImage::makeCGImage(coverageBytes(grid), w, h, gfx::ColorSpace::sRGB());
    });
}

// Writes a log line and nothing else: it neither asks, changes the grid nor holds up the caller.
void ViewFacet::attestExaminationIfSparse(const DocRef& doc) {
    if (!doc) return;
    const std::int64_t w = doc->examinedW(), h = doc->examinedH();
    if (w < 1 || h < 1) return;
    const std::int64_t N = w * h;
    const std::int64_t n =
        doc->examined && doc->examined->size() == static_cast<std::size_t>(N) ? countAtLeast(*doc->examined, 1) : 0;
    // The limit is 90% of the cells with any mark: of 1000 cells, 899 take the first branch and
    // 900 the second. The first text rounds to the nearest percent, so 896 cells also read as 90%,
    // while the second rounds down.
    if (static_cast<double>(N) * 0.9 > static_cast<double>(n))
        dlog("attest: committed at " +
             std::to_string(std::llround(static_cast<double>(n) / static_cast<double>(N) * 100.0)) +
             "% examined (no dialog; use Mark Whole Frame Examined)");
    else
        dlog("attest: not asked\u2014already " + std::to_string(n * 100 / N) + "% examined");
}

}  // namespace derodedo
