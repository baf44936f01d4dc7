#pragma once
// The main window's choices as plain rules: where the regions stand for a
// filmstrip position and the grid, which state the canvas area shows, and
// on which edges the hidden-panels mode puts its peek tabs. No widgets, so
// each rule is a table in the tests.

#include "app/state/FilmstripPosition.h"

#include <QBoxLayout>
#include <Qt>

#include <vector>

namespace derodedo::ui {

struct WindowLayout {
    bool grid = false;       // the grid column replaces strip, viewer and inspector
    bool panelsShown = true;  // filmstrip, its divider and the inspector are laid out
    // The box holding filmstrip, divider and viewer-and-inspector, which
    // are added in that order: the direction puts them in place.
    QBoxLayout::Direction direction = QBoxLayout::LeftToRight;
    bool horizontalStrip = false;
    Qt::Orientation dividerAxis = Qt::Horizontal;
    double dividerSign = 1;
};

// The tour keeps the panels up whatever panelsHidden says; the grid ignores
// both.
WindowLayout windowLayout(bool gridMode, bool panelsHidden, bool tourShowing, FilmstripPosition position);

enum class CanvasAreaState { canvas, loading, unreadable, restoring, empty };

// A current document always wins over the restoring state; one neither
// decoded nor loading is unreadable.
CanvasAreaState canvasAreaState(bool hasCurrent, bool scanDecoded, bool loadingImage, bool restoringSession);

enum class PeekEdge { top, leading, bottom, trailing };

struct PeekEdges {
    std::vector<PeekEdge> tabs;
    PeekEdge strip = PeekEdge::leading;
};
// The filmstrip's edge first; the inspector always peeks from the trailing
// edge (with the strip beside it when the strip lives there too).
PeekEdges peekEdges(FilmstripPosition position);

}  // namespace derodedo::ui
