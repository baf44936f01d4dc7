#pragma once
// The detail overlay and the repairs in progress: the whole-image repair,
// the live heals of strokes with the strokes queued behind them, and the
// auto-clean of hand-offs.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/Tasks.h"
#include "platform/Timing.h"
#include "repair/live/LiveHeal.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

// A stroke committed while a heal ran on its image, kept for a later heal.
struct QueuedStroke {
    std::vector<std::pair<std::int64_t, std::uint8_t>> changed;
    std::uint8_t value = 0;
    bool smart = false;
    std::optional<StrokeFingerprint> fp;
    std::optional<LiveHeal::LoopClip> clip;
};

class RepairWorkFacet : public Facet<RepairWorkFacet> {
public:
    explicit RepairWorkFacet(ObservableObject& o);

    std::vector<std::uint8_t> lastOverlayBytes;
    std::string lastOverlayKey;
    Published<std::optional<DetailOverlay>> detailOverlay;
    TaskHandle detailTask;
    std::string detailBuiltKey;
    // The detail refresh's throttle (detailKick, detailKickPending).
    Throttle detailKick{0.05, 0.06};

    TaskHandle repairTask;
    Field<std::set<std::string>> liveHealing;  // every change publishes the healing state
    std::map<std::string, TaskHandle> liveHealTasks;
    std::map<std::string, StrokeFingerprint> liveHealFP;
    std::map<std::string, std::shared_ptr<LiveHeal::Cancel>> liveHealCancels;
    std::map<std::string, std::vector<QueuedStroke>> queuedHeals;
    std::optional<double> repairCancelPressed;
    Generation repairEpochCounter;
    bool repairIsRestore = false;
    TaskHandle autoCleanTask;
};

}  // namespace derodedo
