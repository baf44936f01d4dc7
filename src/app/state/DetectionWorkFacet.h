#pragma once
// The working memory of detection in progress and of the interactive tools:
// task handles and engines, stroke stamps, the smart-heal stroke, change
// counters, the changed rectangle of the repaired image, the Dedu Rariv
// search and its queue, and the Space-bar watchdog.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/Tasks.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class DetectionEngine;

class DetectionWorkFacet : public Facet<DetectionWorkFacet> {
public:
    explicit DetectionWorkFacet(ObservableObject& o);

    TaskHandle detectQueueTask;
    TaskHandle secondWaveTask;
    Generation secondWaveToken;
    TaskHandle detectWorkTask;
    std::vector<std::shared_ptr<DetectionEngine>> detectLaneEngines;
    std::map<std::string, TaskHandle> detectLaneWork;
    std::shared_ptr<DetectionEngine> digitalEngine;
    std::optional<SmartSession> smartSession;
    Stamps smartStamps;
    Stamps lintStamps;
    std::vector<QueuedLoop> queuedLintLoops;
    Stamps lastLintStamps;
    Stamps lastStrokeStamps;
    Published<bool> lintWorking;
    Published<std::int64_t> lintDoneTick;
    Published<std::int64_t> repairDoneTick;
    Published<std::int64_t> cleanedTick;
    std::optional<BaseDirtyRecord> baseDirtyFor;
    std::int64_t baseDirtyReadTick = std::numeric_limits<std::int64_t>::min();
    std::int64_t vadeResetTick = 0;
    double lastRerollAt = -std::numeric_limits<double>::infinity();
    std::set<std::string> warmingCleaned;
    Stamps rerollStamps;
    Stamps lineStamps;
    std::optional<std::string> lintStatusLine;
    bool lintWasSingleTarget = false;
    std::int64_t lintLastRegionArea = 0;
    // Forgets the images that are closed.
    std::map<std::string, std::vector<CorrectionSweep>> lintSweeps;
    TaskHandle lintSearch;
    std::optional<double> lintCancelPressed;
    Generation lintEpoch;
    TaskHandle spaceWatchdog;
    bool spaceAskedMidStroke = false;
    std::optional<std::string> lintDocID;

    // Returns to the tool in use before Space when the key's release was
    // missed: every 80 ms, while a tool is remembered, it asks whether Space
    // is still held.
    void startSpaceWatchdog();

    // Records that a document's repaired image changed inside `rect`, for
    // the next value of cleanedTick.
    void noteCleanedDirty(const gfx::Rect& rect, const std::string& doc);
    // The recorded rectangle for `tick`, once, when it belongs to the
    // current image and the view it was recorded in.
    std::optional<gfx::Rect> baseDirty(std::int64_t tick);

private:
    void spaceWatchdogTick(TaskHandle::Ticket ticket);
};

}  // namespace derodedo
