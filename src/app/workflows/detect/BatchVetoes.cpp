// Skipped marks of batch detections, parked per frame and adopted with the
// user's earlier answers.

#include "app/workflows/detect/BatchVetoes.h"

#include "app/state/AppState.h"
#include "detection/DetectionEngine.h"
#include "platform/DebugLog.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace derodedo {

namespace BatchVetoes {

namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::vector<VetoedMark>>& held() {
    static std::map<std::string, std::vector<VetoedMark>> h;
    return h;
}
}  // namespace

void put(const std::string& id, std::vector<VetoedMark> marks) {
    std::lock_guard guard(lock());
    held()[id] = std::move(marks);
}

std::vector<VetoedMark> take(const std::string& id) {
    std::lock_guard guard(lock());
    auto it = held().find(id);
    if (it == held().end()) return {};
    auto marks = std::move(it->second);
    held().erase(it);
    return marks;
}

}  // namespace BatchVetoes

namespace {

struct Box {
    std::int64_t x0, y0, x1, y1;  // inclusive
    std::int64_t area() const { return (x1 - x0 + 1) * (y1 - y0 + 1); }
};

Box boxOf(const VetoedMark& m) { return {m.box[0], m.box[1], m.box[2], m.box[3]}; }

}  // namespace

void BatchRunsFacet::adoptBatchVetoes(const DocRef& doc) {
    auto fresh = BatchVetoes::take(doc->id);
    std::vector<Box> confirmed;
    for (const auto& old : doc->vetoed.get())
        if (old.confirmed == true && old.box.size() == 4) confirmed.push_back(boxOf(old));
    for (auto& mark : fresh) {
        if (mark.box.size() != 4) continue;
        const Box b = boxOf(mark);
        for (const auto& c : confirmed) {
            const std::int64_t iw = std::min(b.x1, c.x1) - std::max(b.x0, c.x0) + 1;
            const std::int64_t ih = std::min(b.y1, c.y1) - std::max(b.y0, c.y0) + 1;
            if (iw <= 0 || ih <= 0) continue;
            // The same place: the overlap covers at least half the smaller mark.
            if (std::min(b.area(), c.area()) <= 2 * iw * ih) {
                mark.confirmed = true;
                break;
            }
        }
    }
    doc->vetoed = fresh;
    doc->detachRepairMarkUndo();
    SessionStore::saveVetoed(fresh, doc->width, doc->height, SessionStore::key(doc->url));
    if (!fresh.empty())
        dlog("verifier: " + std::to_string(fresh.size()) + " skipped mark(s) kept from the batch detection of " +
             doc->name());
}

void BatchRunsFacet::adoptBatchDetection(const DocRef& doc, const std::vector<float>& map,
                                         std::optional<double> threshold) {
    auto& s = self();
    s.adoptBatchVetoes(doc);
    doc->setProbMap(map);
    doc->quietPx.clear();
    doc->hasDetection = true;
    doc->detectModel = DetectionEngine::resolvedModel();
    if (threshold) doc->threshold = *threshold;
    s.buildDisplayProb(*doc);
    // Through the image's one writer, which marks it saved as it lands: a
    // map never marked so would stay in memory for good.
    s.writeMap(doc, doc->probMap());
}

}  // namespace derodedo
