/*
 * Maps the window's modes and the filmstrip position to plain values for a caller to apply. The
 * functions share no state and call nothing of each other, so the same arguments give the same
 * answer in whatever order they are called.
 */
#include "ui/window/WindowLayout.h"

namespace derodedo::ui {

WindowLayout windowLayout(bool gridMode, bool panelsHidden, bool tourShowing, FilmstripPosition position) {
    WindowLayout l;
    if (gridMode) {
        // The early return leaves direction and divider at their defaults, whatever the position.
        l.grid = true;
        l.panelsShown = false;
        return l;
    }
    l.panelsShown = !panelsHidden || tourShowing;
    switch (position) {
    case FilmstripPosition::left:
        l.direction = QBoxLayout::LeftToRight;
        break;
    case FilmstripPosition::right:
        l.direction = QBoxLayout::RightToLeft;
        // The two reversed directions, here and at the bottom, are the ones with a negative sign.
        l.dividerSign = -1;
        break;
    case FilmstripPosition::top:
        l.direction = QBoxLayout::TopToBottom;
        l.horizontalStrip = true;
        l.dividerAxis = Qt::Vertical;
        break;
    case FilmstripPosition::bottom:
        l.direction = QBoxLayout::BottomToTop;
        l.horizontalStrip = true;
        l.dividerAxis = Qt::Vertical;
        l.dividerSign = -1;
        break;
    }
    return l;
}

CanvasAreaState canvasAreaState(bool hasCurrent, bool scanDecoded, bool loadingImage, bool restoringSession) {
    if (hasCurrent) {
        // A decoded scan shows the canvas even while loadingImage is still set.
        if (scanDecoded) return CanvasAreaState::canvas;
        return loadingImage ? CanvasAreaState::loading : CanvasAreaState::unreadable;
    }
    return restoringSession ? CanvasAreaState::restoring : CanvasAreaState::empty;
}

PeekEdges peekEdges(FilmstripPosition position) {
    switch (position) {
    case FilmstripPosition::left: return {{PeekEdge::leading, PeekEdge::trailing}, PeekEdge::leading};
    // Strip and inspector share this edge, so it is listed once.
    case FilmstripPosition::right: return {{PeekEdge::trailing}, PeekEdge::trailing};
    case FilmstripPosition::top: return {{PeekEdge::top, PeekEdge::trailing}, PeekEdge::top};
    case FilmstripPosition::bottom: return {{PeekEdge::bottom, PeekEdge::trailing}, PeekEdge::bottom};
    }
    return {};
}

}  // namespace derodedo::ui
