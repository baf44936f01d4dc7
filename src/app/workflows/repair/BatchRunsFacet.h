#pragma once
// Repair All (the chosen frames in parallel lanes under a memory budget,
// each result adopted on the main thread as it arrives) and Repair + Export
// All (one frame at a time, repaired or reused and written as the user's
// file), with the skipped marks of their detections parked per frame.
//
// Work that would await in a task continues by callbacks here; documents
// and the state change on the main thread only.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class DetectionEngine;

class BatchRunsFacet : public Facet<BatchRunsFacet> {
public:
    void repairAllFilmstrip(bool askUndetected = true);
    // Repair All over these images alone (the ones that want a repair),
    // detecting first those without a detection.
    void repairAllOf(const std::vector<DocRef>& images);
    void batchFilmstrip();
    // The marks the second look skipped in a batch detection of the frame,
    // keeping the user's earlier answers where they cover the same place.
    void adoptBatchVetoes(const DocRef& doc);
    // A frame's detection map from a batch run becomes its detection: the
    // skipped marks, the map (saved in the background), the model that made
    // it and the display. `threshold` is the frame's new threshold, none to
    // keep its own; each run passes its rule.
    void adoptBatchDetection(const DocRef& doc, const std::vector<float>& map, std::optional<double> threshold);

    // The lanes of Repair All over `candidates` frames: DERODEDO_REPAIR_LANES
    // when it is a whole number (at most 6), else the machine's count; never
    // more than the candidates, at least 1.
    static std::int64_t repairLanes(std::int64_t candidates, const char* knob, std::int64_t machineLanes);
    // 45 % of physical memory less what the open images hold, at least
    // 2 GiB; signed, so that a large resident figure cannot wrap.
    static std::int64_t repairBudget(std::int64_t physicalMemory, std::int64_t resident);
    // Whether a frame of estimate `cost` may start beside `running` frames
    // whose estimates sum to `inFlight`: always when none runs, else when the
    // estimates fit the budget.
    static bool admitsFrame(std::int64_t budget, std::int64_t inFlight, std::int64_t cost, std::int64_t running);
    // What the run may keep of the blocks its finished frames freed: the room
    // the budget leaves beside the frames in work, at most a frame's planes.
    // The kept blocks are resident beside those frames, so the two together
    // stay within the budget.
    static std::int64_t keptLimit(std::int64_t budget, std::int64_t inFlight);

    // What a run asks of the machine; tests replace them. Unset members
    // take the application's own.
    struct BatchHooks {
        std::function<std::int64_t()> physicalMemory;
        std::function<std::int64_t()> laneCount;
        std::function<std::int64_t(const std::filesystem::path&)> estimatedBytes;
        std::function<std::shared_ptr<DetectionEngine>(const DetectionEngine& shared)> makeLaneEngine;
    };
    BatchHooks batchHooks;
    // The most frames a Repair All run had in work at once, and its lanes.
    std::int64_t repairAllPeakInFlight = 0;
    std::int64_t repairAllLanesUsed = 0;

private:
    struct RepairAllRun;
    // The run over `targets`; `leftOut` unreadable images are named in its summary.
    void repairAllTargets(const std::vector<DocRef>& targets, bool askUndetected, std::int64_t leftOut);
    struct RepairExportRun;
};

}  // namespace derodedo
