#pragma once
// The marks drawn over the scan: the coarse mark overlay of the whole image
// with the marked share and the summary, the detail overlay of the visible
// region at high zoom with its changed tiles, the palette of mark colours,
// and the picture tone work starts from.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/StateTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo {

class OverlayFacet : public Facet<OverlayFacet> {
public:
    struct RGB {
        std::uint8_t r = 0, g = 0, b = 0;
        bool operator==(const RGB&) const = default;
    };
    struct PaletteRow {
        std::string name;
        RGB mask;
        RGB fence;
    };
    struct Colors {
        RGB mask;
        RGB fence;
        bool operator==(const Colors&) const = default;
    };

    // ---- Colours.
    static const std::vector<PaletteRow>& overlayPalette();
    static constexpr RGB orphanColor{170, 80, 255};
    Colors overlayColors(const ImageDoc* doc) const;
    std::string fenceColorName(const ImageDoc* doc) const;
    // The colour the marks of this image are drawn in, as a word for a
    // sentence ("orange", "cyan").
    std::string markColorName(const ImageDoc* doc) const;
    // The open image's mask colour as red, green, blue, alpha in 0…1.
    std::array<double, 4> overlayTint() const;
    void cycleOverlayColor();
    void revealRepair();

    // ---- The mark overlay.
    void scheduleOverlayRefresh(const std::string& caller, int line);
    // The composition of the refresh as a plain operation (any thread); none
    // when `cancelled` says so or the picture cannot be made.
    struct OverlayInput {
        std::span<const float> prob;         // width × height, or empty
        std::span<const std::uint8_t> user;  // width × height, or empty
        std::int64_t width = 0, height = 0;
        float threshold = 0.5f;
        std::optional<float> fenceBelow;
        RGB mask{255, 0, 0};
        RGB fenceColor{0, 200, 255};
        std::span<const std::int64_t> leveled;
        std::int64_t leveledScale = 1;
        std::int64_t fullWidth = 0;
        std::span<const std::int64_t> orphans;
        std::span<const std::int64_t> quiet;
        std::span<const std::int64_t> reach;
    };
    // The raster itself: width × height RGBA bytes; empty when cancelled.
    static std::vector<std::uint8_t> overlayRaster(const OverlayInput& in, const std::function<bool()>& cancelled);
    static gfx::ImageRef makeOverlay(const OverlayInput& in, const std::function<bool()>& cancelled = {});
    // The picture tone work starts from: the repaired one when it is shown
    // and in memory, else the scan's.
    gfx::ImageRef toneSource(const DocRef& doc);

    // ---- The detail overlay.
    void scheduleDetailOverlayRefresh();
    void forgetOverlayDiff();
    std::string detailKey(const ImageDoc& doc) const;
    // The pooling factor for a zoom: screen pixels per image pixel from the
    // backing scale and the zoom, then grown until the region fits the cell
    // limit.
    static std::int64_t poolingFactor(double backingScale, double zoomPercent, std::int64_t regionW,
                                      std::int64_t regionH);
    // The 256-cell tiles whose bytes differ; none when the geometry changed.
    static std::optional<std::vector<gfx::Rect>> changedTiles(const std::vector<std::uint8_t>& before,
                                                              const std::vector<std::uint8_t>& after,
                                                              std::int64_t cols, std::int64_t rows);

    // Lets go of the copy of the hand marks kept for the next refresh.
    void releaseOverlayMarks() { markCopy_.reset(); }
    // The hand marks copied for a task off the main thread (the overlay's,
    // the count of a detection's marks), into the last copy's memory when no
    // task holds it any more.
    std::shared_ptr<const std::vector<std::uint8_t>> copyMarks(const std::vector<std::uint8_t>& marks);

private:
    void clearDetailOverlay();
    // The hand marks as the last refresh copied them for its task. Once the
    // task has let go, the next refresh copies into the same memory: a
    // whole image's mask in fresh pages at every stroke's end cost the main
    // thread far more in page faults than the copy itself.
    std::shared_ptr<std::vector<std::uint8_t>> markCopy_;
};

}  // namespace derodedo
