// Zoom requests for the canvas and quarter turns of the view. A turn
// changes only how an image is shown: the file, marks and repair stay put.

#include "app/state/AppState.h"

#include "platform/MainPhase.h"

namespace derodedo {

// Zooming is asked for by bumping a counter, so a repeated request is still seen as a change.
// `lastZoomWasFit` records whether the latest request was a fit.
void ViewFacet::fit() {
    bump(self().fitRequest);
    self().lastZoomWasFit = true;
}

void ViewFacet::actualSize() {
    bump(self().actualSizeRequest);
    self().lastZoomWasFit = false;
}

void ViewFacet::zoomIn() {
    bump(self().zoomInRequest);
    self().lastZoomWasFit = false;
}

void ViewFacet::zoomOut() {
    bump(self().zoomOutRequest);
    self().lastZoomWasFit = false;
}

// Keeps the angle within 0 to 359. The remainder in C++ takes the sign of the dividend: 0 turned
// by -90 gives -90, which becomes 270, and 270 turned by 90 gives 0.
int ViewFacet::turned(int rotation, int by) {
    int r = (rotation + by) % 360;
    return r < 0 ? r + 360 : r;
}

bool ViewFacet::canRotate() const { return self().current() != nullptr; }
void ViewFacet::rotateRight() { rotate(90); }
void ViewFacet::rotateLeft() { rotate(-90); }

// In the grid, two or more selected files in view turn together; otherwise the current image turns
// alone.
void ViewFacet::rotate(int by) {
    auto& s = self();
    MainPhase::enter("rotate");
    if (s.gridMode.get() && s.selectionInView().size() >= 2) return rotateBatch(by, false);
    auto doc = s.current();
    if (!doc) return;
    doc->rotation = turned(doc->rotation.get(), by);
    s.objectWillChange();
    bump(s.fitRequest);
    s.scheduleSessionSave();
}

// Turns all shown files when `allImages` is set, else what batchTargets picks.
void ViewFacet::rotateBatch(int by, bool allImages) {
    auto& s = self();
    MainPhase::enter("rotate batch");
    const auto targets = allImages ? s.visibleDocs() : s.batchTargets();
    if (targets.empty()) return;
    bool touchesCurrent = false;
    for (const auto& d : targets) {
        // The old angle is saved before it changes, and the redo steps are dropped because they no
        // longer follow from the present state.
        d->undoStack.push_back(ImageDoc::Undo::Rotation{d->rotation.get()});
        d->redoStack.clear();
        s.objectWillChange();
        d->rotation = turned(d->rotation.get(), by);
        if (s.currentID.get() == d->id) touchesCurrent = true;
    }
    s.objectWillChange();
    // One refit after the loop is enough, and none is needed when the image on the canvas did not
    // turn.
    if (touchesCurrent) bump(s.fitRequest);
    s.scheduleSessionSave();
    const std::string n = std::to_string(targets.size());
    std::string phrase;
    // Follows the rule in batchTargets, where fewer than two selected means all that are shown.
    // Three selected files and -90 give "Rotated 3 selected images counter-clockwise (display
    // only)."
    if (allImages || s.selectionInView().size() < 2)
        phrase = s.isFiltering() ? "the " + n + " shown" : "all " + n;
    else
        phrase = n + " selected";
    s.statusMessage = "Rotated " + phrase + (targets.size() == 1 ? " image " : " images ") +
                      (by < 0 ? "counter-clockwise" : "clockwise") + " (display only).";
}

// Turns one given file, current or not, with an undo step; a null document is ignored.
void ViewFacet::rotateDoc(const DocRef& doc, int by) {
    auto& s = self();
    if (!doc) return;
    doc->undoStack.push_back(ImageDoc::Undo::Rotation{doc->rotation.get()});
    doc->redoStack.clear();
    doc->rotation = turned(doc->rotation.get(), by);
    doc->objectWillChange();
    s.objectWillChange();
    if (s.currentID.get() == doc->id) fit();
    s.scheduleSessionSave();
}

}  // namespace derodedo
