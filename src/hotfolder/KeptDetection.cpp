// The detection of a frame kept with its original when the original
// survives (archived, set aside for review or left in In), so that opening
// it in the application shows what the hot folder saw and did.

#include "hotfolder/HotFolderEngine.h"

#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "storage/EditsIndex.h"
#include "storage/RepairPatch.h"
#include "storage/SessionStore.h"
#include "storage/VetoedMark.h"

#include <sstream>

namespace derodedo {

void HotFolderEngine::keepDetection(const std::vector<float>& prob, int width, int height, const Path& original,
                                    float threshold, const std::vector<VetoedMark>& vetoed,
                                    const std::optional<KeptRepair>& repair, LaneContext& ctx) {
    const std::string name = original.filename().string();
    bool may = false;
    ctx.onMain([&] { may = EditsIndex::mayRecordAuto(original); });
    if (!may) {
        dlog("hotfolder: " + name + " has hand edits on file\u2014detection not kept");
        return;
    }
    const std::string key = SessionStore::key(original);
    SessionStore::saveProb(prob, width, height, key);
    SessionStore::saveVetoed(vetoed, width, height, key);
    if (repair && repair->scan && repair->rgba) {
        auto diff = RepairPatch::diff(*repair->scan, *repair->rgba, repair->rgba16);
        if (diff && !diff->patch.isEmpty() && SessionStore::saveRepairPatch(diff->patch, diff->deep, key, width, height)) {
            SessionStore::saveClaims(repair->bridged, repair->absorbed, key, width, height);
            std::ostringstream t;
            t << threshold;  // the float's own shortest text
            dlog("hotfolder: " + name + " kept for reopening\u2014detection at " + t.str() + ", repair " +
                 std::to_string(diff->patch.p16.empty() ? diff->patch.p8.size() : diff->patch.p16.size()) + " px");
        } else {
            // An older repair must never come back over this detection.
            SessionStore::deleteRepairPatch(key);
        }
    }
    ctx.onMain([&] {
        EditsIndex::recordAuto(original, width, height, threshold);
        EditsIndex::capAuto();
    });
}

}  // namespace derodedo
