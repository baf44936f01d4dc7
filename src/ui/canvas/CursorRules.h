#pragma once
// Which cursor the canvas shows, as a pure rule over its state, and the key
// under which a built cursor is kept until something it depends on changes.

#include "app/state/Tool.h"

#include <string>

namespace derodedo::canvas {

enum class CursorKind { arrow, crosshair, notAllowed, lint, invisibleBrush, openHand, zoomIn, zoomOut, straighten, rotate };

struct CursorState {
    Tool tool = Tool::hand;
    double brushRadius = 12;
    double magnification = 1;
    bool option = false;
    bool suspended = false;
    bool straightenActive = false;
    bool pickingNeutral = false;
    bool precise = false;
};

// tool|radius|m×100|option|suspended|straighten|neutral|precise
std::string cursorKey(const CursorState& s);
CursorKind cursorFor(const CursorState& s);

}  // namespace derodedo::canvas
