#pragma once
// The running state of batch runs over many frames.

#include "app/state/Facet.h"
#include "platform/Tasks.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class DetectionEngine;
class LamaEngine;
namespace LiveHeal {
class Cancel;
}

// One Repair All run: its engines, settings, cache folder and cancel flag.
struct RepairAllContext {
    std::vector<std::shared_ptr<DetectionEngine>> engines;
    std::shared_ptr<LamaEngine> lama;
    std::map<std::string, int> kinds;
    float defaultThr = 0.5f;
    bool pushed = false;
    bool contribute = false;
    std::filesystem::path cacheDir;
    std::shared_ptr<LiveHeal::Cancel> cancel;
    std::shared_ptr<DetectionEngine> digital;
};

class BatchFacet : public Facet<BatchFacet> {
public:
    explicit BatchFacet(ObservableObject& o);

    bool singleExportRunning = false;
    Published<std::vector<std::string>> reRepairIDs;
    Published<bool> reRepairFilterOn;
    std::optional<RepairAllContext> repairAllCtx;
    // Forgets the frames that are closed.
    std::map<std::string, std::int64_t> repairAllSnapVersion;
    std::function<void()> afterBatchRepair;
    TaskHandle batchTask;
    std::shared_ptr<LiveHeal::Cancel> batchCancel;
};

}  // namespace derodedo
