#pragma once
// Detect on the current image with its guard over hand work, Detect All in
// parallel lanes under a memory budget, the detection of one frame and its
// adoption, the maps by source kind, and the detectors with the per-image
// detection settings.
//
// Work that would await in a task is continued by callbacks here: every
// `done` runs on the main thread once the work has ended, however it ended.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "imaging/ScanImage.h"
#include "platform/Dispatch.h"
#include "platform/Tasks.h"
#include "platform/graphics/ColorSpace.h"
#include "storage/VetoedMark.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo {

class DetectionEngine;
class ImageDoc;
using DocRef = std::shared_ptr<ImageDoc>;

class DetectionFacet : public Facet<DetectionFacet> {
public:
    using Done = std::function<void()>;
    using ShouldContinue = std::function<bool()>;
    using Progress = std::function<void(double)>;
    using Priority = dispatch::Priority;

    // ---- Detect and its guard.
    void runDetection(Priority priority = Priority::userInitiated, bool confirmed = false, bool everywhere = false);
    void detectAndWait(const DocRef& doc, Priority priority = Priority::userInitiated, bool skipExamined = false,
                       Done done = {});
    void cancelDetection();
    // Loads the inpainting model in the background at launch. A failure
    // here is not remembered: the first repair tries the load again.
    void warmLamaIfNeeded();
    // Clears the erase vetoes of a document for its next detection; the
    // number of full-resolution pixels cleared.
    std::int64_t clearEraseVetoes(const DocRef& doc);
    // Marks or erases by hand, or healed pixels.
    bool hasHandWork(const ImageDoc& doc) const;
    // Pixels held by the document's live touch-ups.
    static std::int64_t healedPixelCount(const ImageDoc& doc);

    // The film detector, loaded off the main thread when none is held.
    // Callers that arrive while a load runs share it; a failure is handed
    // to every one of them and the next call tries again.
    using EngineReply = std::function<void(std::shared_ptr<DetectionEngine>, std::exception_ptr)>;
    void ensureEngineAsync(EngineReply reply);

    // ---- Detect All.
    void detectAll();
    // What a lane run asks of the machine and of the frames; tests replace
    // them. Unset members take the application's own.
    struct LaneHooks {
        // Detects one frame on a lane and calls `done` on the main thread.
        std::function<void(const std::string& id, int lane, bool skipExamined, Done done)> detectLane;
        std::function<std::int64_t(const std::filesystem::path&)> estimatedBytes;
        std::function<std::int64_t()> physicalMemory;
        std::function<std::int64_t()> laneCount;
        // A detector for one more lane from the shared one's model file;
        // null when it does not load.
        std::function<std::shared_ptr<DetectionEngine>(const DetectionEngine& shared)> makeLaneEngine;
    };
    LaneHooks laneHooks;
    // The lanes of a run over `targets` frames: DERODEDO_DETECT_LANES when it
    // is a whole number (at most 6), else the machine's count; at least 1.
    static std::int64_t detectLanes(std::int64_t targets, const char* knob, std::int64_t machineLanes);

    // ---- One frame.
    // `cancelsAtStart`: the count of Cancel presses when the caller began,
    // so that a Cancel pressed while the detector loaded still counts.
    void detectFrame(const DocRef& doc, std::shared_ptr<DetectionEngine> engine, const ScanImage& scan,
                     Priority priority, bool skipExamined, bool lane, Done done,
                     std::optional<std::int64_t> cancelsAtStart = std::nullopt);
    void detectLane(const std::string& id, int lane, bool skipExamined, Done done);

    // ---- Maps by source kind (any thread; no state).
    struct MapRequest {
        int kind = 1;
        DetectionEngine* film = nullptr;
        DetectionEngine* digital = nullptr;
        bool cameraScan = false;
        std::span<const std::uint8_t> rgba;
        int w = 0, h = 0;
        gfx::ColorSpaceRef space;
        std::optional<bool> fine = false;
        bool catchlights = false;
        bool slide = false;
        ShouldContinue shouldContinue;
        Progress progress;
        // The long side of the whole picture when the pixels are a crop of
        // it; 0 when they are the whole picture.
        int pictureSide = 0;
    };
    static std::vector<float> detectMap(const MapRequest& r);
    static std::vector<float> detectMapRaw(const MapRequest& r);
    // Whether a slide's two readings (inverted and as scanned) are joined.
    static bool slideJoin();
    static void foldPinholes(std::vector<float>& into, std::span<const std::uint8_t> rgba, int w, int h);
    static std::optional<std::vector<float>> vetoScores(const std::vector<VetoedMark>& marks, std::size_t count);
    static std::vector<VetoedMark> standingVetoes(std::span<const float> final_, int w, int h,
                                                  const std::vector<VetoedMark>& here,
                                                  const std::optional<std::vector<float>>& there,
                                                  const std::string& name);
    static bool detectsAsSlide(const std::filesystem::path& url);
    static std::vector<std::uint8_t> invertedForDetection(std::span<const std::uint8_t> rgba);

    // The map of one frame in the grid of the pixels the caller holds.
    struct FrameMap {
        std::vector<float> map;
        bool gated = false;
        std::optional<gfx::Rect> renderBounds;
        std::vector<VetoedMark> vetoes;
    };
    // Roads, in order: a raw whose view is the host's render (A), a raw
    // with a handed-over render beside its positive (B), the pixels alone
    // (C). Throws DetectionCancelled when stopped on roads A and B.
    static FrameMap detectMapForFrame(const std::filesystem::path& url, MapRequest r);
    // The frame's map as Detect takes it: detectMapForFrame, the second look
    // over a map its road did not judge (`gated` then tells whether the look
    // ran), the pinholes on request, and the values as the session stores
    // them. Detect, the batch runs and the command line all read a frame so.
    static FrameMap judgedMapForFrame(const std::filesystem::path& url, MapRequest r);
    // Road B: detection on the host's render laid onto the sensor grid and
    // joined with the positive's own; none sends the frame to road C.
    struct RenderDetection {
        std::vector<float> map;
        std::optional<gfx::Rect> bounds;
        std::vector<VetoedMark> vetoes;
    };
    static std::optional<RenderDetection> detectOnRender(const std::filesystem::path& render,
                                                         const std::filesystem::path& url, const MapRequest& r);

    // ---- Detectors and per-image settings.
    static constexpr bool sourceKindSelectorEnabled = false;
    int effectiveKind(const ImageDoc& doc) const;
    // The camera-scan test of a document, read once per run; the file is
    // read off the main thread and `reply` runs on it.
    void cameraScanOffMain(const DocRef& doc, std::function<void(bool)> reply);
    // The same on the main thread, reading the file when not yet known.
    bool cameraScan(const DocRef& doc);
    void setFineOverride(int value);
    void setSourceKind(int kind);

private:
    struct LaneRun;
    struct Landing;
    void runLanes(std::vector<DocRef> targets, std::int64_t lanes, TaskHandle::Ticket ticket);
    void detectOneByOne(std::vector<DocRef> targets, std::size_t i, TaskHandle::Ticket ticket);
    void land(const std::shared_ptr<Landing>& l);
    std::vector<EngineReply> engineWaiters_;
    // The running lane run's ticket, which its frames check before they
    // start their map.
    std::optional<TaskHandle::Ticket> laneTicket_;
    std::int64_t detectCancels_ = 0;
    // The unreadable images the running Detect All left out, and the images
    // in view it passed over as already detected, for its summary.
    std::int64_t detectLeftOut_ = 0;
    std::int64_t detectPassedOver_ = 0;
    std::string detectSummaryNotes() const;
    // The bar's fill for one frame's fraction done: within a Detect All
    // that detects one frame after another, the frame's share of the whole
    // run, so the bar follows the batch rather than each frame.
    double batchFraction(double frame) const;
};

}  // namespace derodedo
