#pragma once
// Changing an image's tone settings: the undo step of a live gesture, whole
// edits committed as one step, the rule that keeps a grey scan grey, and the
// question before an edit turns a black-and-white scan into a colour file.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "tone/AdjustmentState.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace derodedo {

class ToneEditsFacet : public Facet<ToneEditsFacet> {
public:
    // Set by "Don't ask about adding color again this session" with Add
    // Color; never stored.
    static inline bool grayColorHushedThisSession = false;

    // One undo step for the live gesture that starts now on the current
    // image; a repeated gesture that changed nothing adds no second step.
    void beginAdjust();
    // The live gesture ended: the groups it changed are counted, once for
    // the gesture (a gesture left without its end is counted when the next
    // one begins).
    void endAdjust();
    // One whole edit of the current image, stored as one step only when the
    // normalised result differs.
    void commitAdjust(const std::function<void(AdjustmentState&)>& change);
    void resetAdjust();

    // On a grey scan a state that adds no colour keeps saturation,
    // vibrance, warmth and tint neutral: there they cannot act.
    static void dropInertColor(AdjustmentState& state, bool gray);
    // After a change to doc's state; `was` = the state added colour before.
    void noteGrayColor(const DocRef& doc, bool was);
    void askPendingGrayColor(const DocRef& doc);
    // Asks before colour reaches a grey scan; `answered` gets true for go
    // ahead (at once while hushed).
    void confirmGrayColor(bool splitToning, std::function<void(bool)> answered);

    // One usage count for each group of settings that differs.
    static void countToneUse(const AdjustmentState& before, const AdjustmentState& after);

private:
    struct Gesture {
        std::string doc;
        AdjustmentState before;
    };
    std::optional<Gesture> gesture_;
};

}  // namespace derodedo
