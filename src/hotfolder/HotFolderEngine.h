#pragma once
// The hot folder engine: watches an In folder and repairs what arrives,
// asking the application state through hooks for its detectors, its
// inpainting model and whether the user is busy.
//
// Only the hooks and the running flag exist yet; watching, the pipeline and
// the ledgers come with the engine itself.

#include "platform/Published.h"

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
};

}  // namespace derodedo
