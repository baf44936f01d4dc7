// The per-file pipeline's entry. The full road (detection, second look,
// judgement, repair, writing and delivery) is installed here.

#include "hotfolder/HotFolderEngine.h"

namespace derodedo {

HotFolderEngine::Pipeline HotFolderEngine::repairPipeline() {
    return [](const Job&, LaneContext&) {
        return ProcessResult::only(Outcome::failed, "The repair pipeline is not available in this build.");
    };
}

}  // namespace derodedo
