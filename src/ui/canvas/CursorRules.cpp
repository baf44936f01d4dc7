/*
 * Maps the canvas state to a cursor kind and to a text key, both computed from the state passed in
 * and nothing else.
 */
#include "ui/canvas/CursorRules.h"

namespace derodedo::canvas {

namespace {
const char* tf(bool b) { return b ? "true" : "false"; }
}  // namespace

// Radius and magnification are cut to whole numbers: 12.7 gives 12, 1.239 gives 123, so smaller
// changes keep the key.
std::string cursorKey(const CursorState& s) {
    return rawValue(s.tool) + "|" + std::to_string(static_cast<long long>(s.brushRadius)) + "|" +
           std::to_string(static_cast<long long>(s.magnification * 100)) + "|" + tf(s.option) + "|" + tf(s.suspended) +
           "|" + tf(s.straightenActive) + "|" + tf(s.pickingNeutral) + "|" + tf(s.precise);
}

// The order of the tests sets the priority: a suspended brush shows notAllowed even while precise
// is on.
CursorKind cursorFor(const CursorState& s) {
    if (s.pickingNeutral) return CursorKind::crosshair;
    if (s.suspended && isBrush(s.tool)) return CursorKind::notAllowed;
    if (s.tool == Tool::lint) return CursorKind::lint;
    if (s.precise && isBrush(s.tool)) return CursorKind::crosshair;
    switch (s.tool) {
    case Tool::add:
    case Tool::smart:
    case Tool::erase:
    case Tool::reroll:
    case Tool::line:
    case Tool::clone: return CursorKind::invisibleBrush;
    case Tool::hand: return CursorKind::openHand;
    case Tool::zoom: return s.option ? CursorKind::zoomOut : CursorKind::zoomIn;
    case Tool::crop: return s.straightenActive ? CursorKind::straighten : CursorKind::crosshair;
    default: return CursorKind::arrow;
    }
}

}  // namespace derodedo::canvas
