#pragma once
// The hot folder engine: watches an In folder and repairs what arrives,
// asking the application state through hooks for its detectors, its
// inpainting model and whether the user is busy.
//
// Only the hooks and the running flag exist yet; watching, the pipeline and
// the ledgers come with the engine itself.

#include "platform/Published.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace derodedo {

class DetectionEngine;
class LamaEngine;

class HotFolderEngine final : public ObservableObject {
public:
    using Engines = std::pair<std::shared_ptr<DetectionEngine>, std::shared_ptr<LamaEngine>>;
    // Synchronous; throws when no detector can be made.
    using MakeEngines = std::function<Engines()>;
    using MakeDetector = std::function<std::shared_ptr<DetectionEngine>()>;
    // Asked on the main thread; answers later on the main thread (none: no
    // inpainting model).
    using LamaReply = std::function<void(std::shared_ptr<LamaEngine>)>;
    using MakeLama = std::function<void(LamaReply)>;

    explicit HotFolderEngine(MakeEngines makeEngines);

    MakeEngines makeEngines;
    MakeDetector makeDetector;  // optional: preferred over makeEngines when set
    MakeLama makeLama;
    std::function<bool()> userIsBusy;
    std::function<bool()> sessionRestoring;
    std::function<bool(const std::filesystem::path&)> isOpenInSession;
    MakeDetector makeLaneDetector;  // optional: the detectors of extra lanes

    Published<bool> isRunning{*this, false};

    // ---- How many images the batch runs work on at once (LanePlan.cpp).
    // The machine's lane count, 1 to 6: DERODEDO_HOT_LANES when it is a
    // whole number, else a quarter of the performance cores capped by one
    // lane per 16 GiB below 96 GiB. Read afresh each time; any thread.
    static std::int64_t laneCount();
    // The same rule over given figures (memory in bytes, performance cores,
    // the knob's text when set).
    static std::int64_t laneCount(std::int64_t memory, std::int64_t performanceCores, const char* knob);
    // The working memory one image file needs, from its header alone:
    // width × height (50,000,000 when unreadable) × 220 for raw, 110 else.
    // Reads the file; run it off the main thread.
    static std::int64_t estimatedBytes(const std::filesystem::path& url);
    // Performance cores from sysfs (the fastest cluster's cores), else
    // half the online processors.
    static std::int64_t performanceCores();
};

}  // namespace derodedo
