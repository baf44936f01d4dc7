#pragma once
// The whole-image Repair of the current image: its guards, the snapshot it
// works from, one staged and cancellable task off the main thread, and the
// finish that adopts the repaired picture on the main thread.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "imaging/EditsPayload.h"
#include "imaging/ScanImage.h"
#include "platform/graphics/Image.h"
#include "storage/RepairPatch.h"
#include "storage/VetoedMark.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace derodedo {

class DetectionEngine;
class ImageDoc;
class LamaEngine;
namespace Inpainter {
struct Result;
}
using DocRef = std::shared_ptr<ImageDoc>;

class RepairFacet : public Facet<RepairFacet> {
public:
    bool canApply() const;
    void applyInpaint(bool captureTraining = true);
    void cancelRepair();

    // The answers to skipped marks folded into a training mask and map: a
    // mark called dust becomes brushed, one called picture erased with its
    // map raised to the second look's score. The user's own marks win.
    static std::pair<std::vector<std::uint8_t>, std::optional<std::vector<float>>> foldVerdicts(
        const std::vector<VetoedMark>& marks, std::vector<std::uint8_t> user, std::optional<std::vector<float>> prob);
    static std::optional<RepairPatch::Laid> compositePatch(const gfx::ImageRef& into, const RepairPixelPatch& patch);
    // Undo steps stop carrying pixels of the previous fill.
    static void purgeRepairPatches(ImageDoc& doc);
    // Stored repaired pixels no mark, touch-up or levelled pixel explains,
    // counting up to `cap`; none when it cannot be counted.
    static std::optional<std::int64_t> repairPixelsNoMarkExplains(
        const ImageDoc& doc, std::int64_t cap = std::numeric_limits<std::int64_t>::max());

    // ---- The touch-up ledger: every hand fix of repaired pixels, laid again
    // over every fresh fill, with the values each fix displaced for undo.
    void recordTouchUps(const DocRef& doc, const RepairPixelPatch& patch);
    void removeTouchUps(const DocRef& doc, const RepairPixelPatch& patch);
    // Writes the patch into the repaired picture; the values it replaced,
    // or none without a repaired picture or with an empty patch.
    std::optional<RepairPixelPatch> applyPixelPatch(const DocRef& doc, const RepairPixelPatch& patch,
                                                    bool recordInLedger = true);
    static void relayTouchUps(const RepairPixelPatch& patch, std::int64_t ledgerW, std::int64_t ledgerH,
                              std::vector<std::uint8_t>& into, std::vector<std::uint16_t>* out16, int width, int height,
                              const std::string& context);
    void validateRestoredLedger(const DocRef& doc);
    // [8-bit entries, 16-bit entries, first index, last index].
    static std::vector<std::int64_t> ledgerShape(const RepairPixelPatch& patch);
    // Round stamps covering the 4-connected groups of the pixels, at most 400.
    static Stamps stamps(const std::vector<std::int64_t>& covering, std::int64_t width);
    static std::optional<gfx::Rect> patchBounds(const RepairPixelPatch& patch, std::int64_t width);
    static constexpr std::size_t displacedLimit = 400;

    // ---- The stages (any thread; they read only what they are given).
    struct RepairInput {
        int width = 0, height = 0;
        std::shared_ptr<const ScanImage::Bytes> rgba;
        std::shared_ptr<const ScanImage::Words> rgba16;
        gfx::ColorSpaceRef space;
        std::optional<std::vector<std::uint8_t>> userMask;
        std::shared_ptr<const std::vector<float>> map;
        float threshold = 0.5f;
        std::vector<VetoedMark> skipped;
        RepairPixelPatch touchUps;
        bool removeScannerLines = false;
        std::shared_ptr<DetectionEngine> secondPassEngine;
        std::shared_ptr<DetectionEngine> digitalEngine;
        int kind = 1;
        bool cameraScan = false;
        bool slide = false;
        std::shared_ptr<LamaEngine> lama;
        // The statistics line of the repair log, for developers.
        bool devDirectMode = false;
        std::string fileName;
    };
    struct RepairOutput {
        std::unordered_set<std::int64_t> bridged;
        std::unordered_set<std::int64_t> absorbed;
        gfx::ImageRef repaired;
        std::optional<std::pair<std::vector<float>, std::int64_t>> raisedMap;
        std::vector<std::pair<std::int64_t, float>> secondPass;
    };
    struct StageHooks {
        std::function<bool()> cancelled;
        // A stage's name and its status text, when one starts.
        std::function<void(const std::string& stage, const std::string& status)> stageStarts;
        std::function<void(double)> progress;
    };
    // None when the run gave up during the mask preparation.
    static std::optional<RepairOutput> runStages(const RepairInput& in, const StageHooks& hooks);
    // The second detection pass on a first fill and the fill of the marks it
    // finds outside `mask` (which grows by them), with `in.secondPassEngine`;
    // nothing without one. Repair and the batch repairs both run it, so a
    // frame gets the same repair from either. `out` receives the absorbed
    // pixels and the second-pass pixels.
    static void lookAgain(const RepairInput& in, const StageHooks& hooks, Inpainter::Result& fill,
                          std::vector<std::uint8_t>& mask, RepairOutput& out);

    // ---- The developer's statistics line of one repair.
    struct StatisticsInput {
        int width = 0, height = 0;
        const std::vector<std::uint8_t>* mask = nullptr;  // the working mask after both fills
        const std::vector<std::uint8_t>* before8 = nullptr;
        const std::vector<std::uint16_t>* before16 = nullptr;
        const std::vector<std::uint8_t>* after8 = nullptr;
        const std::vector<std::uint16_t>* after16 = nullptr;
        float threshold = 0.5f;
        std::string fileName;
        bool hadEngine = false;
        std::string stamp;  // the date and time the line carries
    };
    struct RepairStatistics {
        std::string line;  // empty when the input could not be read
        bool keepMask = false;
    };
    static RepairStatistics repairStatistics(const StatisticsInput& in);
    // Appends the line to the repair log and keeps the mask beside it when a
    // large mark stayed unrepaired. Any thread; failures are swallowed.
    static void logRepairStatistics(const StatisticsInput& in);
    static std::string isoStampNow();

private:
    struct Handover;
    void finishRepair(const std::shared_ptr<Handover>& h);
    void failRepair(const std::shared_ptr<Handover>& h, const std::string& reason);
    void captureTrainingFor(const DocRef& doc, bool captureTraining);
};

}  // namespace derodedo
