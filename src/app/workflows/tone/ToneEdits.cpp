// Tone edits, their undo steps and the grey-scan colour question.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"
#include "platform/DebugLog.h"
#include "platform/MainPhase.h"

namespace derodedo {

namespace {

// Turns changes of an image's tone state into undo steps, usage counts and, on a grey scan, a
// question about colour. A live gesture is bracketed by beginAdjust, which stores the step before
// anything is written, and endAdjust, which only counts; commitAdjust does a whole edit in one
// call. Each step stored here holds the state before the change and clears the redo steps.
// noteGrayColor flags a grey scan that split toning would colour, and askPendingGrayColor takes
// the flag back and asks.
void pushToneStep(ImageDoc& doc, const AdjustmentState& before) {
    doc.undoStack.push_back(ImageDoc::Undo::Tone{before});
    doc.redoStack.clear();
}

}  // namespace

void ToneEditsFacet::beginAdjust() {
    auto& s = self();
    // Closes a gesture still open: gesture_ holds just one, and overwriting it would lose its
    // count.
    endAdjust();
    auto doc = s.current();
    if (!doc) return;
    gesture_ = Gesture{doc->id, doc->adjust};
    // When the newest step already holds the present state, undoing it leads back to exactly this
    // point, so it serves the new gesture too.
    if (!doc->undoStack.empty()) {
        const auto* last = std::get_if<ImageDoc::Undo::Tone>(&doc->undoStack.back());
        if (last && last->before == doc->adjust) return;
    }
    pushToneStep(*doc, doc->adjust);
    s.objectWillChange();
}

void ToneEditsFacet::endAdjust() {
    if (!gesture_) return;
    // Taken out and reset before the counting, so a second call finds no gesture and counts
    // nothing.
    const Gesture gesture = std::move(*gesture_);
    gesture_.reset();
    // The live writes went straight into the image's state; compared with
    // the state the gesture began from, they count like a whole edit.
    for (const auto& doc : self().docs.get())
        if (doc->id == gesture.doc) {
            // Only this copy is normalised; the image keeps what the live writes left. The image
            // is found by id because another one may be current by now.
            AdjustmentState after = doc->adjust;
            after.normalize();
            countToneUse(gesture.before, after);
            return;
        }
}

void ToneEditsFacet::commitAdjust(const std::function<void(AdjustmentState&)>& change) {
    MainPhase::enter("commit adjust");
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    const AdjustmentState before = doc->adjust;
    AdjustmentState after = before;
    if (change) change(after);
    after.normalize();
    // Counted before the colour reset below, so the counts reflect what the edit asked for, not
    // what a grey scan keeps of it.
    countToneUse(before, after);
    if (doc->sourceIsGray() && !after.addsColor()) dropInertColor(after, true);
    // Compared only after normalising and the colour reset, so an edit that those two cancel out
    // leaves no undo step, save or refresh.
    if (after == before) return;
    pushToneStep(*doc, before);
    s.objectWillChange();
    doc->adjust = after;
    noteGrayColor(doc, before.addsColor());
    s.scheduleSessionSave();
    s.scheduleAdjustedRefresh("ToneEdits", __LINE__);
    s.objectWillChange();
}

// Goes through commitAdjust, so a reset is itself one step that can be undone.
void ToneEditsFacet::resetAdjust() {
    commitAdjust([](AdjustmentState& a) { a = AdjustmentState(); });
}

void ToneEditsFacet::dropInertColor(AdjustmentState& state, bool gray) {
    if (!gray || state.addsColor()) return;
    state.saturation = 1;
    state.vibrance = 0;
    state.warmth = 0;
    state.tint = 0;
}

void ToneEditsFacet::noteGrayColor(const DocRef& doc, bool was) {
    if (!doc || !doc->sourceIsGray() || was) return;
    // Only active split toning raises the flag here; a state that added colour before the change
    // has returned above.
    if (!doc->adjust.splitActive()) return;
    doc->grayColorPending = true;
    auto& s = self();
    if (s.toneDragging.get()) return;  // asked when the drag ends
    std::weak_ptr<AppState> weakState = s.weak_from_this();
    std::weak_ptr<ImageDoc> weakDoc = doc;
    // Posted rather than called, so that commitAdjust finishes its save and refresh first. The
    // weak pointers let the question lapse when the image or the app state is gone by then.
    mainloop::post([weakState, weakDoc] {
        auto state = weakState.lock();
        auto d = weakDoc.lock();
        if (state && d) state->askPendingGrayColor(d);
    });
}

void ToneEditsFacet::askPendingGrayColor(const DocRef& doc) {
    if (!doc || !doc->grayColorPending) return;
    // Cleared before the checks, so one change leads to at most one question. The conditions are
    // tested again because the state may have changed since the flag was set.
    doc->grayColorPending = false;
    if (!doc->sourceIsGray() || !doc->adjust.splitActive() || doc->adjust.hasChannelCurve()) return;
    std::weak_ptr<AppState> weakState = self().weak_from_this();
    std::weak_ptr<ImageDoc> weakDoc = doc;
    confirmGrayColor(true, [weakState, weakDoc](bool addColor) {
        auto s = weakState.lock();
        auto d = weakDoc.lock();
        if (addColor || !s || !d) return;
        // Undoing the edit itself stays one step: the hues and balance stay.
        d->adjust.splitShadowSat = 0;
        d->adjust.splitHighlightSat = 0;
        s->objectWillChange();
        s->scheduleAdjustedRefresh("ToneEdits", __LINE__);
        s->scheduleSessionSave();
    });
}

void ToneEditsFacet::confirmGrayColor(bool splitToning, std::function<void(bool)> answered) {
    if (grayColorHushedThisSession) {
        if (answered) answered(true);
        return;
    }
    Alert alert;
    alert.message = "Add color to a black-and-white scan?";
    alert.informativeText = splitToning
                                ? "This is a grayscale image. Split toning would change it to a color file."
                                : "This is a grayscale image. Adjusting a single channel would change it to a color file.";
    alert.buttons = {"Add Color", "Cancel"};
    alert.suppressionCheckbox = "Don't ask about adding color again this session";
    self().alerts().present(alert, [answered = std::move(answered)](const AlertAnswer& a) {
        // Button 0 is the first entry of alert.buttons, so the order of that list decides what
        // counts as consent.
        const bool add = a.button == 0;
        if (add && a.suppressed) grayColorHushedThisSession = true;
        dlog(std::string("graycolor: asked -> ") + (add ? "add color" : "canceled") +
             (grayColorHushedThisSession ? " (hushed for the session)" : ""));
        if (answered) answered(add);
    });
}

// A group counts once however many of its fields differ: a changed exposure and contrast bump
// tone.light once, and a changed gamma beside them bumps tone.levels as well.
void ToneEditsFacet::countToneUse(const AdjustmentState& a, const AdjustmentState& b) {
    auto bumpIf = [](bool differs, const char* counter) {
        if (differs) Usage::bump(counter);
    };
    bumpIf(a.blackPoint != b.blackPoint || a.whitePoint != b.whitePoint || a.gamma != b.gamma, "tone.levels");
    bumpIf(a.exposure != b.exposure || a.contrast != b.contrast || a.whites != b.whites || a.blacks != b.blacks,
           "tone.light");
    bumpIf(a.highlights != b.highlights || a.shadows != b.shadows, "tone.highlightsShadows");
    bumpIf(a.saturation != b.saturation || a.vibrance != b.vibrance || a.warmth != b.warmth || a.tint != b.tint,
           "tone.color");
    bumpIf(a.curves != b.curves, "tone.curves");
    bumpIf(a.splitShadowHue != b.splitShadowHue || a.splitShadowSat != b.splitShadowSat ||
               a.splitHighlightHue != b.splitHighlightHue || a.splitHighlightSat != b.splitHighlightSat ||
               a.splitBalance != b.splitBalance,
           "tone.split");
}

}  // namespace derodedo
