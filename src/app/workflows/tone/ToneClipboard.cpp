// The tone clipboard.

#include "app/state/AppState.h"

namespace derodedo {

// Copies the current image's whole adjustment state into one shared slot and writes it over the
// state of other images. copyTone fills the slot, and pasteTone reads it without emptying it, so
// one copy serves repeated pastes. Each image written gets its own undo step, and the outcome is
// told through the status message.
void ToneClipboardFacet::copyTone() {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    s.toneClipboard = doc->adjust;
    s.statusMessage = doc->adjust.isIdentity() ? "Copied tone settings—this image has none, so pasting clears."
                                               : "Copied tone settings from " + doc->name() + ".";
}

void ToneClipboardFacet::pasteTone() {
    auto& s = self();
    if (!s.toneClipboard.get()) {
        s.statusMessage = "Nothing copied—use Copy Tone Settings first.";
        return;
    }
    const AdjustmentState copied = *s.toneClipboard.get();
    std::set<std::string> ids = s.selectionInView();
    // With fewer than two selected images in view the selection is dropped and the current image
    // is the only candidate.
    if (ids.size() < 2) {
        ids.clear();
        if (auto doc = s.current()) ids.insert(doc->id);
    }
    std::vector<DocRef> targets;
    // Images that already equal the copy are left out, so they gain no empty undo step and keep
    // their redo steps: of 5 selected with 2 equal, 3 are written.
    for (const auto& d : s.docs.get())
        if (ids.count(d->id) && !(d->adjust == copied)) targets.push_back(d);
    if (targets.empty()) {
        s.statusMessage = "Those images already have these tone settings.";
        return;
    }
    for (const auto& d : targets) {
        d->undoStack.push_back(ImageDoc::Undo::Tone{d->adjust});
        d->redoStack.clear();
        s.objectWillChange();
        // Exactly as copied: a pasted state is not normalised, nor greyed.
        d->adjust = copied;
    }
    s.scheduleSessionSave();
    s.scheduleAdjustedRefresh("ToneClipboard", __LINE__);
    s.objectWillChange();
    s.statusMessage = targets.size() == 1 ? std::string("Pasted tone settings.")
                                          : "Pasted tone settings to " + std::to_string(targets.size()) + " images.";
}

bool ToneClipboardFacet::canPasteTone() const { return self().toneClipboard.get().has_value(); }

}  // namespace derodedo
