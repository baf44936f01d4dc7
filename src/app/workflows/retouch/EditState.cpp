// The hand-edit flags brought back in line with the marks after an undo, a
// redo or a smart-heal cutoff step.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>

namespace derodedo {

void BrushFacet::refreshEditState(const DocRef& doc) {
    auto& s = self();
    ++doc->maskVersion;
    dlog("maskversion: " + doc->name() + " " + std::to_string(doc->maskVersion) + " (undo/redo)");
    // The display grid holds every mark at a fraction of the size, so it is
    // what gets scanned.
    const bool edits = doc->displayUser && std::any_of(doc->displayUser->begin(), doc->displayUser->end(),
                                                       [](std::uint8_t b) { return b != 0; });
    doc->hasEdits = edits;
    doc->editsCommitted = !edits;
    if (!edits && doc->userMask && doc->undoStack.empty() && doc->redoStack.empty()) {
        doc->userMask.reset();
        doc->displayUser.reset();
    }
    s.scheduleOverlayRefresh("EditState", __LINE__);
}

}  // namespace derodedo
