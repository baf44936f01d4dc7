#pragma once
// The engines that do the heavy work, the hooks through which the hot
// folder reaches the state, and the long-lived watchers.

#include "app/state/Facet.h"
#include "app/state/KeyEvent.h"
#include "platform/Tasks.h"

#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class DetectionEngine;
class HotFolderEngine;
class ImageDoc;
class LamaEngine;
class PathMonitor;

class EnginesFacet : public Facet<EnginesFacet> {
public:
    using DetectorFactory = std::function<std::shared_ptr<DetectionEngine>()>;
    using LamaLoader = std::function<std::shared_ptr<LamaEngine>()>;
    using KeyMonitor = std::function<KeyAnswer(const KeyEvent&)>;

    EnginesFacet(ObservableObject& o, std::shared_ptr<PathMonitor> netMonitor, DetectorFactory makeDetector,
                 LamaLoader loadLama);
    ~EnginesFacet();

    // The longest side of an image's display rendition.
    static constexpr int displayMaxDim = 2200;

    std::shared_ptr<DetectionEngine> engine;
    std::shared_ptr<LamaEngine> lamaEngine;
    bool lamaLoadFailed = false;
    bool warmLamaAtLaunch = false;
    const std::shared_ptr<HotFolderEngine> hotFolder;
    TaskHandle overlayTask;
    TaskHandle orphanTask;
    // Raised while a loaded document is adopted and while documents are
    // reset (by a guard, so a throw cannot leave it up).
    bool switching = false;
    std::vector<std::string> accessOrder;
    TaskHandle loadTask;
    Published<bool> loadingImage;
    std::set<std::string> visibleThumbs;
    // The images whose thumbnails appeared, least recently first, each once:
    // a list, so that one coming back on screen moves to the end in place.
    std::list<std::string> thumbOrder;

    Subscription hotObserver;
    // The key monitor the interface installs; it reaches the state weakly.
    KeyMonitor keyMonitor;
    const std::shared_ptr<PathMonitor> netMonitor;
    bool wasOnline = true;
    std::shared_ptr<void> pressureSource;

    // A new detector from the installed models; throws when none loads.
    const DetectorFactory makeDefaultDetector;
    // Loads the inpainting model; none when it does not load.
    const LamaLoader loadLama;

    // The inpainting engine held, or loaded now unless an earlier load
    // failed. Main thread.
    std::shared_ptr<LamaEngine> ensureLama();
    // Whether Repair has the inpainting model: loaded, or carried by the
    // application and not yet failed (the launch warm-up may still be
    // loading it). What the onboarding texts promise follows this.
    bool repairModelAvailable() const;
    // The cached engine, or a freshly loaded one unless `priorFailed`;
    // touches no state, any thread.
    static std::shared_ptr<LamaEngine> acquireLama(std::shared_ptr<LamaEngine> cached, bool priorFailed,
                                                   const LamaLoader& load);
    // Keeps a loaded engine unless one is held; a failed load that was not
    // a cached one marks the failure. Main thread.
    void cacheLama(std::shared_ptr<LamaEngine> lama, bool wasCached);

    // Sets a document's display scale and size from displayMaxDim.
    static void computeDisplayDims(ImageDoc& doc);

    // Part of the launch services: three seconds on, the hot folder resumes
    // watching when the last run ended with watching on and a normal quit.
    void resumeHotFolderAtLaunch();

protected:
    friend class LifecycleFacet;
    // Installed by make(), once the object is shared.
    void installKeyMonitor();
    void installHotFolderHooks();
    void startNetworkMonitor();

private:
    void networkReport(bool satisfied);
};

}  // namespace derodedo
