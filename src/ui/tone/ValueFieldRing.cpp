// The readouts' registry and their Tab walk.

#include "ui/tone/ValueFieldRing.h"

#include "platform/DebugLog.h"

namespace derodedo {

ValueFieldRing& ValueFieldRing::shared() {
    static ValueFieldRing ring;
    return ring;
}

ValueFieldRing::ValueFieldRing() : active(*this) {}

void ValueFieldRing::move(std::uint64_t from, bool back) {
    // Rereads each rectangle before the walk. A locator that returns no value leaves the last
    // stored rectangle in place. Because frames_ is an ordered map and newKey() counts upwards,
    // ringStep() receives the fields in ascending key order, which is the order their keys were
    // handed out.
    for (const auto& [k, locate] : locators_)
        if (auto r = locate()) frames_[k] = *r;
    std::vector<tonemath::PlacedField> fields;
    for (const auto& [k, r] : frames_) fields.push_back({k, r});
    auto step = tonemath::ringStep(fields, from, back);
    if (!step) return;
    dlog("valuefield: " + std::string(back ? "shift-tab" : "tab") + " from field " + std::to_string(step->from) +
         " of " + std::to_string(step->count) + " to " + std::to_string(step->to));
    const std::uint64_t target = step->target;
    mainloop::post([this, target] { active = target; });
}

}  // namespace derodedo
