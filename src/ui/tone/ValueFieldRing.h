#pragma once
// The one registry of the readouts on screen: where each sits (window
// coordinates) and which one is open or asked to open, so that Tab walks
// them in reading order across the whole application. No Qt here.

#include "platform/Published.h"
#include "ui/tone/ToneMath.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace derodedo {

class ValueFieldRing final : public ObservableObject {
public:
    static ValueFieldRing& shared();
    ValueFieldRing();

    // A new identity for a readout.
    std::uint64_t newKey() { return ++lastKey_; }

    Published<std::optional<std::uint64_t>> active;

    void place(std::uint64_t key, const tonemath::FieldRect& rect) { frames_[key] = rect; }
    // Reads a readout's rectangle afresh when Tab asks, so that scrolling
    // and relayout need no bookkeeping of their own.
    void locate(std::uint64_t key, std::function<std::optional<tonemath::FieldRect>()> locator) {
        locators_[key] = std::move(locator);
    }
    void remove(std::uint64_t key) {
        frames_.erase(key);
        locators_.erase(key);
    }
    // Opens the next readout (or the previous one) on the next turn of the
    // main loop, after the closing field's own writes.
    void move(std::uint64_t from, bool back);

    const std::map<std::uint64_t, tonemath::FieldRect>& frames() const { return frames_; }

private:
    std::map<std::uint64_t, tonemath::FieldRect> frames_;
    std::map<std::uint64_t, std::function<std::optional<tonemath::FieldRect>()>> locators_;
    std::uint64_t lastKey_ = 0;
};

}  // namespace derodedo
