#pragma once
// The local repairs of an image: the live heal of committed strokes (healed
// at once off the main thread, one heal at a time per image, later strokes
// waiting in that image's queue; the result becomes part of the repaired
// picture, with its pixels in the touch-up ledger and on the stroke's undo
// step), re-heal, scratch levelling, Repair This Mark and the answers to
// skipped marks. Each local fill holds its image in `liveHealing` while it
// runs. A whole-image Repair has precedence and drains the queues when it
// ends.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "imaging/EditsPayload.h"
#include "platform/graphics/Image.h"
#include "repair/live/LiveHeal.h"
#include "storage/RepairPatch.h"
#include "storage/VetoedMark.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace derodedo {

class AppState;
class ImageDoc;
class LamaEngine;
using DocRef = std::shared_ptr<ImageDoc>;

class LiveHealFacet : public Facet<LiveHealFacet> {
public:
    using Changes = std::vector<std::pair<std::int64_t, std::uint8_t>>;

    // Heals a committed stroke now, queues it behind the image's running
    // heal (or behind a running Repair), or ignores it. `changed` holds the
    // stroke's pixels with the mask byte they had; `value` is what it
    // painted: 1 marks, 2 erases.
    void maybeLiveHeal(const DocRef& doc, const Changes& changed, std::uint8_t value, bool smart = false,
                       bool redraw = false, const std::unordered_set<std::int64_t>& reopened = {},
                       std::optional<StrokeFingerprint> strokeFP = std::nullopt,
                       std::optional<LiveHeal::LoopClip> clip = std::nullopt);
    // Starts the image's next waiting stroke when nothing blocks it.
    void drainHealQueue(const DocRef& doc);
    // Every open image's queue: a Repair that ends may have held strokes of
    // any image, not only its own.
    void drainAllHealQueues();
    // Ends a heal that left nothing to adopt, then drains.
    void finishLiveHeal(const std::string& id);
    // Stops all healing of the current image.
    void cancelLiveHeals();
    void publishHealing();
    void publishHealQueue(const DocRef& doc);
    // Whether the repaired picture matches the marks now, or will once the
    // heals already started or queued are adopted.
    bool repairCurrentOrPromised(const ImageDoc& doc) const;
    bool repairCurrentOrPromised(const DocRef& doc) const { return doc && repairCurrentOrPromised(*doc); }
    // Whether a heal started on mask version `target` continues the chain
    // of heals from the repaired picture's version.
    bool chainCovers(const ImageDoc& doc, std::int64_t target) const;
    // The newest stroke entry of the undo stack as (count, first).
    static std::optional<StrokeFingerprint> lastStrokeIdentity(const ImageDoc& doc);
    // Closed images take their waiting strokes and running heals with them.
    void forgetHealsOutside(const std::set<std::string>& open);
    // Lets go of the frame kept for the next heal's picture.
    void releaseHealFrames();
    // Starts copying, off the main thread, the frame the next heal of the
    // image will write its picture into, when no frame is at hand for it:
    // called as a drag that heals begins and after a heal is adopted, so
    // that the copy is made while the hand draws rather than after it.
    void prepareHealFrame(const DocRef& doc);

    // The text with the restore notice waiting for this image appended
    // (" · "), which it then clears; else the text unchanged.
    std::string withRestoreNotice(const DocRef& doc, const std::string& text);
    // A picture as 16-bit RGBA samples, four a pixel; none on failure.
    static std::optional<std::vector<std::uint16_t>> readPixels16(const gfx::Image& image, std::size_t width,
                                                                  std::size_t height);

    // The crop a heal works in: the marks' box grown by 96 px, widened to
    // `side` where the image allows (half the shortfall each side, shifted
    // inward at the borders).
    struct Window {
        int x0 = 0, y0 = 0, cw = 0, ch = 0;
        bool operator==(const Window&) const = default;
    };
    static Window healWindow(const std::vector<int>& pixels, int width, int height, int side);
    // The pixels an erase takes back: the stroke's pixels, the brush stamps
    // of the newest stroke, and the absorbed pixels within 4 px of them.
    struct Footprint {
        std::vector<int> pixels;
        std::int64_t stampAdded = 0;
        std::int64_t bleed = 0;
    };
    static Footprint eraseFootprint(const std::vector<int>& pixels, const Stamps& stamps,
                                    const std::unordered_set<std::int64_t>& absorbed, int width, int height);

    static void logReopenedChange(const RepairPixelPatch& before, const RepairPixelPatch& after,
                                  const std::unordered_set<std::int64_t>& reopened);

    // ---- Local fills under a stroke or mark.
    // Fills the repaired pixels under the stamps again with the place's next
    // attempt; `clip` keeps it inside a loop.
    void rerollResolve(const Stamps& stamps, std::optional<LiveHeal::LoopClip> clip = std::nullopt);
    // Levels the scratch or scanner line traced by the stamps.
    void lineResolve(const Stamps& stamps);
    // What the stroke's shape asks of the line engine.
    struct ScratchPlan {
        Stamps stamps;  // radii capped at 64
        std::set<int> rows, cols;
        std::optional<std::pair<int, int>> rowSpan, colSpan;
        double length = 0;
        double maxRadius = 0;
        bool isLong = false;
        bool rowWise = false;
        bool outside = false;
    };
    static ScratchPlan scratchPlan(Stamps stamps, int width, int height);
    // Repairs the pixels an answer laid around skipped mark `k` on a crop,
    // joined to the answer's undo step.
    void repairMarkCrop(const DocRef& doc, std::int64_t k, const std::vector<std::int64_t>& footprint,
                        bool wasCurrent);

    // ---- Answers to skipped marks (indices into the current image's vetoed marks).
    void confirmSkipped(std::size_t index);
    void repairSkipped(std::size_t index);
    void resetSkippedAnswers();
    bool refuseVerdictWhileRepairing(const ImageDoc& doc);
    // Erases the detection marks joined to a mark called picture, as one
    // undoable stroke; the number of pixels erased.
    std::int64_t eraseJoinedMarks(const DocRef& doc, const VetoedMark& mark);
    // Writes the map on the image's one serial writer.
    void saveRepairMarkProb(const DocRef& doc, const std::shared_ptr<const std::vector<float>>& map);

    // Above this many written pixels a heal leaves its undo step without
    // pixels.
    static constexpr std::int64_t undoPixelLimit = 200000;

private:
    struct HealRequest;
    struct HealResult;
    // A frame of an earlier picture, which differs from the shown one only
    // at the pixel indices `behind`.
    struct SpareFrame {
        RepairPatch::Frame frame;
        std::vector<std::int64_t> behind;
    };
    // The picture the last adopted heal made (image `id`), the rows it lies
    // over, and the frames of pictures it and the heals before it replaced,
    // the most recent first: the next heal of that picture writes into the
    // first of them nothing holds any more, instead of into a fresh frame.
    // A frame still held when a heal wants it (by the scopes, the repair
    // flush, the canvas) is kept for a later heal rather than let go, up to
    // `spareFrames`, so that a reader that outlasts one heal does not cost
    // every heal after it a fresh frame.
    struct HealFrames {
        std::string id;
        std::weak_ptr<const gfx::Image> shown;
        std::weak_ptr<std::uint8_t[]> shownBytes;
        std::vector<SpareFrame> spares;
        // A frame being copied off the main thread from the picture over
        // the bytes `pendingBytes` (kept alive by `pendingOwner`), for the
        // next heal that starts from that picture.
        std::future<RepairPatch::Frame> pending;
        std::weak_ptr<const void> pendingOwner;
        const std::uint8_t* pendingBytes = nullptr;
    };
    static constexpr std::size_t spareFrames = 2;
    HealFrames frames_;
    void startHeal(const DocRef& doc, const Changes& changed, std::uint8_t value, bool smart, bool redraw,
                   const std::unordered_set<std::int64_t>& reopened, std::optional<StrokeFingerprint> strokeFP,
                   std::optional<LiveHeal::LoopClip> clip);
    static void runHeal(const std::shared_ptr<HealRequest>& rq, const std::weak_ptr<AppState>& weak);
    void adoptHeal(const std::shared_ptr<HealRequest>& rq, const std::shared_ptr<HealResult>& res);
};

}  // namespace derodedo
