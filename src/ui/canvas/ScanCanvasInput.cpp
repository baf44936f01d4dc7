// Pointer input on the canvas: strokes with their live preview, the
// Shift line and axis lock, the brush-sizing drag, Hand and Zoom, the wheel
// and the pinch, the crop frame's gestures, the straighten line, the neutral
// pick, the lasso, the skipped-mark menu, and the cursors.

#include "ui/canvas/ScanCanvas.h"

#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Display.h"
#include "ui/kit/Tip.h"
#include "ui/theme/CanvasShade.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTabletEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <chrono>
#include <cmath>

namespace derodedo::canvas {

namespace {

// Turns mouse, pen, wheel, gesture, key and context-menu events into canvas actions. The mouse and
// pen handlers pack what they get into a Press and hand it to press, drag and release, which test
// the special modes first (neutral pick, sizing drag, canceled lasso) and then branch on tool_.
// Results leave through callbacks_, passed to queue with copies of their values. lastPoint_ holds
// the last document point of a gesture that is down: the clear functions refuse to work while it
// is set, so release drops it last. The crop and straighten code works in the box space of
// straight(), the rest in document or view coordinates.
constexpr double kPi = 3.14159265358979323846;

// Lint is a brush by isBrush but draws a free loop, so it gets neither the radius ring nor the
// Shift axis lock.
bool ringTool(Tool t) { return isBrush(t) && t != Tool::lint; }

// Truncates toward zero, so 12.9 prints as "12" and -0.5 as "0". The results go into log lines,
// where that loss does no harm.
std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

bool ctrlAlt(Qt::KeyboardModifiers m) { return m.testFlag(Qt::ControlModifier) && m.testFlag(Qt::AltModifier); }

// The heal feather lives in the state's settings store.
std::int64_t storedFeather(const std::shared_ptr<AppState>& s) {
    // A state that is already gone reads as feather 0, so callers can pass the result of
    // state_.lock() unchecked.
    return s ? s->settings().store().integer("healFeather") : 0;
}

}  // namespace

// ---- Events

void ScanCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    // A mouse press is marked as not from a pen and carries pressure 0; the last value is the
    // click count.
    press({event->modifiers(), event->position(), false, 0, 1});
}

// Qt sends a double-click in place of the second press, so it must start a gesture too. Without
// this, the second of two quick dabs with a brush would be lost. The count of 2 is what the Hand
// tool looks for in press.
void ScanCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    press({event->modifiers(), event->position(), false, 0, 2});
}

void ScanCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        drag({event->modifiers(), event->position(), false, 0, 1});
        return;
    }
    // Hover: the brush overlay follows the pointer; its cost is watched.
    const Pt p = viewToDoc(event->position());
    const auto t0 = std::chrono::steady_clock::now();
    updateBrushOverlay(p);
    // Adds up seconds. After 200 moves the mean is turned into milliseconds: 0.08 s in total gives
    // 0.4 ms and is logged, 0.04 s gives 0.2 ms and is not.
    hoverCost_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (++hoverCount_ >= 200) {
        const double mean = hoverCost_ / 200 * 1000;
        if (mean >= 0.3) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "hover: %s costs %.2f ms per move (200 moves)", rawValue(tool_).c_str(), mean);
            dlog(buf);
        }
        hoverCost_ = 0;
        hoverCount_ = 0;
    }
    // The strip at the top shows the plain arrow. The return keeps hoverCursor from replacing it
    // with a crop cursor.
    if (cursorTopInset_ > 0 && event->position().y() < cursorTopInset_) {
        viewport()->setCursor(Qt::ArrowCursor);
        return;
    }
    // With the other tools the cursor set by refreshCursor stays; crop needs a new choice at each
    // move because its cursor depends on the place.
    if (tool_ == Tool::crop) hoverCursor(p);
}

void ScanCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
    release({event->modifiers(), event->position(), false, 0, 1});
}

void ScanCanvas::tabletEvent(QTabletEvent* event) {
    // Pressure comes only from a pen; the synthesized mouse events are refused.
    const Press e{event->modifiers(), event->position(), true, event->pressure(), 1};
    switch (event->type()) {
    case QEvent::TabletPress: press(e); break;
    case QEvent::TabletMove:
        // A pen that hovers without touching moves the overlay and must not reach drag, which
        // would lay down stamps.
        if (event->buttons() & Qt::LeftButton) drag(e);
        else updateBrushOverlay(viewToDoc(event->position()));
        break;
    case QEvent::TabletRelease: release(e); break;
    default: return;
    }
    // Qt makes a mouse event out of a pen event that nobody accepts, and the same stroke would
    // then run a second time through the mouse handlers.
    event->accept();
}

void ScanCanvas::leaveEvent(QEvent* event) {
    // Leaving hides the whole brush overlay (ring, dot, glyph) and the loupe.
    ringShown_ = false;
    lastHover_.reset();
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

// The test is made in document space, with ring rectangles that depend on the magnification. Where
// rings overlap, the lowest index wins; no hit gives nullopt.
std::optional<std::size_t> ScanCanvas::skippedRingAt(QPointF viewPoint) const {
    const Pt p = viewToDoc(viewPoint);
    for (std::size_t i = 0; i < skippedRings_.size(); ++i)
        if (rectContains(ringRect(skippedRings_[i], m(), t_.docWidth, t_.docHeight), p)) return i;
    return std::nullopt;
}

const char* ScanCanvas::skippedRingTip() {
    return "A large mark the detector took back on a second look: Repair skips it, so it stays as it is. If it is "
           "dust, right-click it and choose Repair This Mark; if it is picture, choose This Is Not Dust.";
}

// Events of the viewport arrive here before the base class hands them out, so tips, leaving,
// pinches and pen events are caught at this point. Returning true ends the handling; the rest goes
// on to the base class.
bool ScanCanvas::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (skippedRingAt(help->pos())) {
            ui::showTip(help->globalPos(), ui::fixedText(skippedRingTip()), viewport());
            return true;
        }
        // Away from a ring an old tip is taken down, and the event still goes on to the base
        // class.
        QToolTip::hideText();
    }
    if (event->type() == QEvent::Leave) {
        leaveEvent(event);
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture value is a relative change: at magnification 2, a value of 0.1 gives 2 *
            // 1.1 = 2.2.
            setMagnification(m() * (1 + g->value()), g->position());
            return true;
        }
    }
    if (event->type() == QEvent::TabletPress || event->type() == QEvent::TabletMove ||
        event->type() == QEvent::TabletRelease) {
        tabletEvent(static_cast<QTabletEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ScanCanvas::wheelEvent(QWheelEvent* event) {
    // Devices that report pixel deltas scroll by those pixels. Others report angles, where 120 is
    // one notch, and each notch is turned into 16 pixels below.
    const bool precise = !event->pixelDelta().isNull();
    double dx = precise ? event->pixelDelta().x() : event->angleDelta().x() / 120.0;
    double dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    if (!precise) {
        dx *= 16;
        dy *= 16;
    }
    const auto mods = event->modifiers();
    if (mods.testFlag(Qt::AltModifier) || mods.testFlag(Qt::ControlModifier)) {
        // Alt+wheel may arrive on the horizontal axis: read whichever moved.
        const double delta = dy != 0 ? dy : dx;
        if (delta != 0) setMagnification(m() * wheelZoomFactor(delta), event->position());
        event->accept();
        return;
    }
    if (dx == 0 && dy == 0) return;
    // Dividing by the magnification turns view pixels into document units: a dy of 16 at
    // magnification 2 moves the origin up by 8.
    setOrigin({t_.origin.x - dx / m(), t_.origin.y - dy / m()});
    event->accept();
}

void ScanCanvas::keyPressEvent(QKeyEvent* event) {
    // Alt turns a Zoom click from in to out, so the cursor is worked out again when the key goes
    // down, and again in keyReleaseEvent when it comes up.
    if (event->key() == Qt::Key_Alt && tool_ == Tool::zoom) refreshCursor();
    QAbstractScrollArea::keyPressEvent(event);
}

void ScanCanvas::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Alt && tool_ == Tool::zoom) refreshCursor();
    QAbstractScrollArea::keyReleaseEvent(event);
}

void ScanCanvas::contextMenuEvent(QContextMenuEvent* event) {
    // Control with Alt is the brush-sizing drag with a painting tool.
    const bool sizing = ctrlAlt(event->modifiers());
    // Returns before the ring lookup, so a sizing drag that starts on a skipped mark opens no
    // menu.
    if (sizing && isBrush(tool_)) return;
    if (const auto ring = skippedRingAt(event->pos())) {
        QMenu menu(this);
        // The index is copied here because the queued callback receives it by value, without going
        // back to the ring found under the pointer.
        const int index = static_cast<int>(*ring);
        QAction* repair = menu.addAction(tr("Repair This Mark"));
        QAction* confirm = menu.addAction(tr("This Is Not Dust"));
        connect(repair, &QAction::triggered, this, [this, index] {
            if (callbacks_.onRepairSkipped) queue([cb = callbacks_.onRepairSkipped, index] { cb(index); });
        });
        connect(confirm, &QAction::triggered, this, [this, index] {
            if (callbacks_.onConfirmSkipped) queue([cb = callbacks_.onConfirmSkipped, index] { cb(index); });
        });
        menu.setObjectName("skippedMarkMenu");
        menu.exec(event->globalPos());
        return;
    }
    // Outside the rings: the workspace-background menu, never with Control and Alt.
    if (sizing) return;
    // When no menu could be built, the event is ignored below, which lets Qt offer it to the
    // parent widget.
    if (auto menu = buildCanvasShadeMenu(state_, this)) {
        menu->setObjectName("workspaceMenu");
        menu->exec(event->globalPos());
        return;
    }
    event->ignore();
}

// ---- Press, drag, release

void ScanCanvas::press(const Press& e) {
    auto state = state_.lock();
    // Set for every press, whatever the tool, and cleared at the top of release.
    if (state) state->canvasDragging = true;
    lastDragAt_ = clock_.elapsed() / 1000.0;
    setFocus(Qt::MouseFocusReason);
    const Pt p = viewToDoc(e.view);
    // Starting values for drag: its first delta is measured from this view position, and its first
    // stamps run from this document point.
    lastMouseView_ = e.view;
    lastPoint_ = p;
    // The neutral pick comes before the tool switch, so while it is on, no tool acts on the press.
    if (pickingNeutral_) {
        neutralStart_ = p;
        neutralNow_ = p;
        viewport()->update();
        return;
    }
    switch (tool_) {
    case Tool::zoom:
        // The zoom drag keeps this point as its anchor to the end, however far the pointer
        // travels.
        zoomAnchorView_ = e.view;
        zoomDragDistance_ = 0;
        return;
    case Tool::crop:
        if (straightenActive_) {
            const Sz box = straight().box();
            Pt q = straight().fromNative(p);
            q.x = std::clamp(q.x, 0.0, box.width);
            q.y = std::clamp(q.y, 0.0, box.height);
            // End 1 is the one that follows the pointer. Both ends start on the same point, so the
            // line has no length until the first drag.
            straightenDragEnd_ = 1;
            straightenP1_ = q;
            straightenP2_ = q;
            cropAnchor_ = q;
        } else {
            cropPress(p, e.view);
        }
        return;
    case Tool::hand:
        viewport()->setCursor(Qt::ClosedHandCursor);
        // A double-click with Hand reports the point with a radius of a third of the shorter
        // visible side: a view of 900 by 600 document units gives 200. A radius of 1 or less is
        // not reported.
        if (e.clicks == 2) {
            const Rect box = boundingBox(t_.visibleQuad());
            const double r = std::min(box.width, box.height) / 3;
            if (r > 1 && callbacks_.onViewExamined) queue([cb = callbacks_.onViewExamined, p, r] { cb(p, r); });
        }
        return;
    default: break;
    }
    // A painting tool.
    const double r = effectiveRadius(brushRadius_, pressureEnabled_, e.pen, e.pressure);
    // A suspended brush still reports the press as one stamp, but lastPoint_ is dropped and no
    // live stroke begins, so the gesture does not count as a stroke that is down.
    if (brushSuspended_) {
        lastPoint_.reset();
        if (callbacks_.onStroke) queue([cb = callbacks_.onStroke, p, r] { cb({p}, r); });
        return;
    }
    lassoCanceled_ = false;
    strokeOrigin_ = p;
    if (ctrlAlt(e.mods) && tool_ != Tool::lint) {
        // Keeps the radius and feather as they were at the press. Each drag event works from these
        // and the whole distance moved, so errors do not add up and going back to the start
        // restores the values.
        sizingDrag_ = SizingDrag{e.view, p, brushRadius_, static_cast<int>(storedFeather(state_.lock()))};
        lastPoint_.reset();
        dlog("brush: Control+Option sizing from radius " + whole(brushRadius_));
        return;
    }
    const bool lineTool = tool_ == Tool::add || tool_ == Tool::smart || tool_ == Tool::erase || tool_ == Tool::reroll;
    // The line needs an earlier stroke end made with the same tool. After a change of tool, or
    // before the first stroke, a Shift press starts a normal stroke.
    if (e.mods.testFlag(Qt::ShiftModifier) && lineTool && lastStrokeEnd_ && lastStrokeEnd_->second == tool_) {
        const Pt a = lastStrokeEnd_->first;
        auto points = shiftLinePoints(a, p, r);
        // An axis lock in a drag that follows is measured from the clicked end of the line, not
        // from its old start.
        strokeOrigin_ = p;
        // The preview draws the line as one segment from the old end to the new one, while the
        // callback gets the separate stamps of the same line.
        beginLiveStroke(a, r);
        extendLiveStroke(p, r);
        dlog("stroke: Shift line " + rawValue(tool_) + " from " + whole(a.x) + "," + whole(a.y) + " to " + whole(p.x) +
             "," + whole(p.y) + ", " + std::to_string(points.size()) + " stamps");
        if (callbacks_.onStroke) queue([cb = callbacks_.onStroke, points, r] { cb(points, r); });
        return;
    }
    beginLiveStroke(p, r);
    if (callbacks_.onStroke) queue([cb = callbacks_.onStroke, p, r] { cb({p}, r); });
}

void ScanCanvas::drag(const Press& e) {
    if (pickingNeutral_) {
        // With no press recorded, a move during the pick does nothing.
        if (neutralStart_) {
            neutralNow_ = viewToDoc(e.view);
            viewport()->update();
        }
        return;
    }
    const double now = clock_.elapsed() / 1000.0;
    if (lastDragAt_ > 0) {
        // Seconds become whole milliseconds: a gap of 0.15 s is logged as 150, one of 0.12 s or
        // less is not logged.
        const auto gap = static_cast<long long>((now - lastDragAt_) * 1000);
        if (gap > 120) dlog("inputgap: " + std::to_string(gap) + " ms between drag events (" + rawValue(tool_) + ")");
    }
    lastDragAt_ = now;
    if (sizingDrag_) {
        const auto& s = *sizingDrag_;
        const Sizing z = sizingFor(s.radius, s.feather, e.view.x() - s.view.x(), e.view.y() - s.view.y(), m());
        if (auto state = state_.lock()) {
            // The radius is held to the state's maximum, whatever the distance dragged.
            state->brushRadius = std::min(z.radius, state->brushRadiusMax());
            // Written only when the value differs, so a drag that changes the radius alone does
            // not touch the settings store at each move.
            if (z.feather != storedFeather(state)) state->settings().store().set("healFeather", std::int64_t{z.feather});
            // The ring stays at the place of the press while its size changes; it does not follow
            // the pointer.
            updateBrushOverlay(s.at, state->brushRadiusInUse());
        }
        return;
    }
    // After a canceled loop the button is still down. Returning here keeps lastPoint_ empty, so
    // the rest of the movement cannot count as a stroke.
    if (lassoCanceled_ && tool_ == Tool::lint) return;
    Pt p = viewToDoc(e.view);
    // Shift is read at each event, so the lock can be taken up or let go in the middle of a
    // stroke.
    if (e.mods.testFlag(Qt::ShiftModifier) && strokeOrigin_ && ringTool(tool_)) p = axisLocked(p, *strokeOrigin_);
    const QPointF delta = e.view - lastMouseView_;
    lastMouseView_ = e.view;
    switch (tool_) {
    case Tool::hand:
        // The origin moves against the pointer so the picture follows the hand: 20 pixels to the
        // right at magnification 2 lowers origin.x by 10.
        setOrigin({t_.origin.x - delta.x() / m(), t_.origin.y - delta.y() / m()});
        break;
    case Tool::zoom: {
        // Adds up the path, not the distance from the start. A drag that returns to its first
        // point therefore still counts as a drag in release.
        zoomDragDistance_ += std::abs(delta.x()) + std::abs(delta.y());
        // Right or up zooms in; vertical motion at 0.3 of the rate.
        const double f = std::pow(1.01, delta.x() - 0.3 * delta.y());
        // For example, 10 pixels to the right give 1.01^10, about 1.105, and 10 pixels up give
        // 1.01^3, about 1.030.
        setMagnification(m() * f, zoomAnchorView_);
        break;
    }
    case Tool::crop:
        if (straightenActive_) {
            const Sz box = straight().box();
            Pt q = straight().fromNative(p);
            q.x = std::clamp(q.x, 0.0, box.width);
            q.y = std::clamp(q.y, 0.0, box.height);
            if (straightenDragEnd_) (*straightenDragEnd_ == 0 ? straightenP1_ : straightenP2_) = q;
            viewport()->update();
        } else {
            cropDragTo(p, e.view, e.mods);
        }
        break;
    default:
        if (!brushSuspended_) {
            // Worked out again for each event, since pen pressure can change along the stroke.
            const double r = effectiveRadius(brushRadius_, pressureEnabled_, e.pen, e.pressure);
            updateBrushOverlay(p);
            extendLiveStroke(p, r);
            // Fills the way from the last point with stamps, so a fast movement leaves no gaps.
            // With no last point there is nothing to join, and the stroke goes on from a single
            // stamp.
            std::vector<Pt> points = lastPoint_ ? strokePoints(*lastPoint_, p, r) : std::vector<Pt>{p};
            if (callbacks_.onStroke) queue([cb = callbacks_.onStroke, points, r] { cb(points, r); });
        }
        break;
    }
    // Must come after the switch, which still needs the previous point for the stamps.
    lastPoint_ = p;
}

void ScanCanvas::release(const Press& e) {
    auto state = state_.lock();
    if (state) state->canvasDragging = false;
    if (pickingNeutral_) {
        if (neutralStart_) {
            const Pt p = viewToDoc(e.view);
            auto r = neutralRect(*neutralStart_, p, t_.docWidth, t_.docHeight);
            neutralStart_.reset();
            neutralNow_.reset();
            // No rectangle means no sample is sent, but the pick's points are cleared either way.
            if (r && callbacks_.onNeutralSample) queue([cb = callbacks_.onNeutralSample, rr = *r] { cb(rr); });
            viewport()->update();
        }
    } else if (sizingDrag_) {
        // drag has already written the radius and feather to the state, so nothing is left to
        // store, and onStrokeEnd is not called because no stroke took place.
        sizingDrag_.reset();
        dlog("brush: Control+Option sizing ended at radius " + whole(state ? state->brushRadiusInUse() : 0) + ", " +
             std::to_string(storedFeather(state)) + " px soft");
    } else if (lassoCanceled_ && tool_ == Tool::lint) {
        // The release that belongs to a canceled loop is used up here and sends no onStrokeEnd.
        lassoCanceled_ = false;
    } else {
        strokeOrigin_.reset();
        switch (tool_) {
        case Tool::crop:
            if (straightenActive_) {
                // Both ends are copied into the queued call, since the members are reset right
                // after it.
                if (straightenP1_ && straightenP2_ && callbacks_.onStraightenChange)
                    queue([cb = callbacks_.onStraightenChange, a = *straightenP1_, b = *straightenP2_] { cb(a, b); });
                straightenP1_.reset();
                straightenP2_.reset();
                straightenDragEnd_.reset();
                viewport()->update();
            } else {
                cropRelease();
            }
            break;
        case Tool::zoom:
            // Less than 4 pixels of travel counts as a click. The two factors are inverse, 1.5 *
            // 2/3 = 1, so a click in and a click out return to the same magnification.
            if (zoomDragDistance_ < 4) setMagnification(m() * (e.mods.testFlag(Qt::AltModifier) ? 2.0 / 3 : 1.5), e.view);
            break;
        // Takes back the closed hand that press set.
        case Tool::hand: refreshCursor(); break;
        default:
            if (!brushSuspended_) {
                // The end kept for the next Shift line is the last point drawn, with any axis lock
                // applied, not the place of the release. It is read here, before lastPoint_ is
                // reset below.
                if (lastPoint_) lastStrokeEnd_ = std::make_pair(*lastPoint_, tool_);
                if (tool_ == Tool::lint && lassoPath_) {
                    // Closes the loop back to its start. The path itself stays until clearLasso or
                    // a new loop.
                    lassoPath_->lineTo(lassoStart_.x, lassoStart_.y);
                    antsTimer_.stop();
                    antsMarching_ = false;
                }
                if (callbacks_.onStrokeEnd) queue(callbacks_.onStrokeEnd);
                dlog(std::string("livestroke: stroke ended, showMarks=") + (showMarks_ ? "true" : "false") +
                     ", pointer still down=" + (lastPoint_ ? "true" : "false"));
                // Runs only with the marks hidden; a new stroke within the half second stops the
                // timer in beginLiveStroke.
                if (!showMarks_) ghostTimer_.start(500);
            }
            break;
        }
    }
    // From here on clearLiveStroke and clearLasso work again.
    lastPoint_.reset();
    viewport()->update();
}

// ---- Crop frame

void ScanCanvas::cropPress(Pt doc, QPointF view) {
    const Straight st = straight();
    const Sz box = st.box();
    const Pt q = st.fromNative(doc);
    // The anchor is held inside the box, while q keeps the true position. cropHit gets both, since
    // the pointer may lie outside the box.
    const Pt a{std::clamp(q.x, 0.0, box.width), std::clamp(q.y, 0.0, box.height)};
    cropAnchor_ = a;
    std::vector<Pt> zone;
    // The zone is the crop's corners or, with no crop yet, the outline of the photo. hoverCursor
    // builds the same zone, so keep the two alike or the cursor will promise a different action.
    if (cropRect_) {
        const auto c = cropCorners(*cropRect_);
        zone.assign(c.begin(), c.end());
    } else {
        zone = st.photoQuad();
    }
    cropDrag_ = cropHit(cropRect_, zone, q, a, m());
    if (cropDrag_.kind == CropDragKind::rotate) {
        cropStart_ = cropRect_.value_or(Rect{});
        rotateStartAngle_ = straightenAngle_;
        const Pt pivot = cropRect_ ? Pt{cropRect_->x + cropRect_->width / 2, cropRect_->y + cropRect_->height / 2}
                                   : Pt{box.width / 2, box.height / 2};
        // The pivot is kept in view coordinates and fixed at the press, so all bearings of one
        // rotation are measured around the same point on screen.
        rotatePivotView_ = docToView(st.toNative(pivot));
        // Bearings are measured with y up, as on screen.
        rotateStartBearing_ = std::atan2(-(view.y() - rotatePivotView_.y()), view.x() - rotatePivotView_.x()) * 180 / kPi;
        return;
    }
    // A new frame grows from an empty rectangle at the anchor; the other kinds start from the
    // present crop. cropRect_ itself does not change until the first drag.
    if (cropDrag_.kind == CropDragKind::fresh) cropStart_ = {a.x, a.y, 0, 0};
    else cropStart_ = *cropRect_;
}

void ScanCanvas::cropDragTo(Pt doc, QPointF view, Qt::KeyboardModifiers mods) {
    if (cropDrag_.kind == CropDragKind::rotate) {
        if (!rotateStartAngle_) return;
        // The sign of y is flipped as it was for the start bearing: a pointer 10 pixels right of
        // the pivot and 10 above it lies at 45 degrees.
        const Pt rel{view.x() - rotatePivotView_.x(), -(view.y() - rotatePivotView_.y())};
        if (auto angle = rotateDragAngle(*rotateStartAngle_, rotateStartBearing_, rel))
            if (callbacks_.onStraightenAngle) queue([cb = callbacks_.onStraightenAngle, a = *angle] { cb(a); });
        return;
    }
    const Straight st = straight();
    const Sz box = st.box();
    Pt p = st.fromNative(doc);
    p.x = std::clamp(p.x, 0.0, box.width);
    p.y = std::clamp(p.y, 0.0, box.height);
    const double saved = cropRatio_;
    // With Shift and no ratio set, the frame's present shape becomes the ratio: 300 by 200 gives
    // 1.5. The test of the height prevents a division by zero.
    if (mods.testFlag(Qt::ShiftModifier) && cropRatio_ == 0 && cropRect_ && cropRect_->height > 0)
        cropRatio_ = cropRect_->width / cropRect_->height;
    if (cropDrag_.kind != CropDragKind::none) {
        CropRules rules{st, cropRatio_};
        // Computed from the frame and anchor taken at the press, not from the previous step, so
        // dragging back undoes the change.
        cropRect_ = cropDragged(rules, cropDrag_, cropStart_, cropAnchor_, p, mods.testFlag(Qt::AltModifier));
        viewport()->update();
    }
    if (!mods.testFlag(Qt::ShiftModifier)) cropRatio_ = saved;
}

void ScanCanvas::cropRelease() {
    if (cropDrag_.kind == CropDragKind::rotate) {
        // A rotation has sent its angles during the drag and leaves the frame alone, so
        // onCropChange is not called.
        cropDrag_ = {};
        rotateStartAngle_.reset();
        refreshCursor();
        return;
    }
    // A new frame under 8 units on either side is dropped: 7 by 200 goes, 8 by 8 stays. The
    // callback below then gets an empty value, which reports that there is no crop.
    if (cropDrag_.kind == CropDragKind::fresh && cropRect_ && (cropRect_->width < 8 || cropRect_->height < 8))
        cropRect_.reset();
    cropDrag_ = {};
    if (callbacks_.onCropChange) queue([cb = callbacks_.onCropChange, r = cropRect_] { cb(r); });
}

// ---- Live stroke and lasso

void ScanCanvas::beginLiveStroke(Pt p, double r) {
    // A timer left from the stroke before must not fire into this one.
    ghostTimer_.stop();
    QPainterPath path;
    if (tool_ == Tool::lint) {
        QPainterPath loop;
        loop.moveTo(p.x, p.y);
        lassoPath_ = loop;
        lassoStart_ = p;
        antsMarching_ = true;
        antsTimer_.start();
        // The lasso is drawn from lassoPath_, but livePath_ must still be set, because
        // extendLiveStroke does nothing without it.
        path.moveTo(p.x, p.y);
    } else {
        // A radius of 10 gives 10.5, a dot 21 wide. extendLiveStroke uses the same width, 2 * 10 +
        // 1 = 21, so dot and segments join without a step.
        const double R = std::round(r) + 0.5;
        path.addEllipse(QRectF(p.x - R, p.y - R, 2 * R, 2 * R));
    }
    path.setFillRule(Qt::WindingFill);
    livePath_ = path;
    liveLast_ = p;
    liveIsErase_ = tool_ == Tool::erase;
    liveOpacity_ = tool_ == Tool::smart || tool_ == Tool::reroll ? 0.35 : 1;
    liveShown_ = tool_ != Tool::lint;
    if (liveIsErase_) {
        // The picture itself shows inside the stroke, over the marks: the
        // tiles that meet the visible part grown by a fifth each way.
        const Rect vis = boundingBox(t_.visibleQuad());
        // The negative inset grows the rectangle: 1000 by 500 gains 200 left and right and 100
        // above and below, becoming 1400 by 700, and is then cut to the document.
        const Rect t = rectIntegral(rectIntersection(rectInset(vis, -0.2 * vis.width, -0.2 * vis.height),
                                                     Rect{0, 0, t_.docWidth, t_.docHeight}));
        // The tile counts and the area they cover are gathered for the log line below; the preview
        // does not use them.
        auto set = tiles_->activeSet();
        int meeting = 0;
        Rect cover;
        for (const auto& tile : set->tiles)
            if (!rectEmpty(rectIntersection(tile.frame, t))) {
                ++meeting;
                cover = rectUnion(cover, tile.frame);
            }
        auto w = [](double v) { return std::to_string(static_cast<long long>(v)); };
        std::string crop = "none";
        if (cropRect_) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%.3f,%.3f %.3fx%.3f", cropRect_->x, cropRect_->y, cropRect_->width,
                          cropRect_->height);
            crop = buf;
        }
        dlog("erasepreview: vis " + w(t.x) + "," + w(t.y) + " " + w(t.width) + "x" + w(t.height) + " of bounds " +
             w(t_.docWidth) + "x" + w(t_.docHeight) + "; " + std::to_string(meeting) + " tiles cover " +
             (meeting ? w(cover.x) + "," + w(cover.y) + " " + w(cover.width) + "x" + w(cover.height)
                      : std::string("nothing")) +
             "; nil contents " + std::to_string(set->tiles.size() - static_cast<std::size_t>(set->contentCount())) +
             " of " + std::to_string(set->tiles.size()) + "; crop " + crop);
    }
    viewport()->update();
}

void ScanCanvas::extendLiveStroke(Pt p, double r) {
    if (!livePath_) return;
    if (tool_ == Tool::lint) {
        if (lassoPath_) lassoPath_->lineTo(p.x, p.y);
        liveLast_ = p;
        viewport()->update();
        return;
    }
    // One stroked segment per event, united into the outline.
    QPainterPath seg;
    seg.moveTo(liveLast_.x, liveLast_.y);
    seg.lineTo(p.x, p.y);
    QPainterPathStroker stroker;
    stroker.setWidth(2 * std::round(r) + 1);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // addPath appends the outline without merging shapes. The winding fill makes overlaps read as
    // one area; with the odd-even rule they would show as holes.
    livePath_->addPath(stroker.createStroke(seg));
    livePath_->setFillRule(Qt::WindingFill);
    liveLast_ = p;
    viewport()->update();
}

void ScanCanvas::clearLiveStroke(const std::string& reason) {
    // Hand and Zoom set lastPoint_ as well but draw no live stroke, so they do not block the
    // clearing.
    if (lastPoint_ && tool_ != Tool::hand && tool_ != Tool::zoom) {
        dlog("livestroke: clear from " + reason + " declined, a stroke is still down");
        return;
    }
    if (livePath_ || liveShown_) dlog("livestroke: cleared from " + reason);
    livePath_.reset();
    liveShown_ = false;
    viewport()->update();
}

// Hides the preview but keeps livePath_, unlike clearLiveStroke, which drops the path too.
void ScanCanvas::hideLivePreview() {
    liveShown_ = false;
    viewport()->update();
}

void ScanCanvas::clearLasso() {
    // Clearing in the middle of a loop would take away the path that extendLiveStroke is still
    // adding to.
    if (lastPoint_) {
        dlog("clearLasso: a loop is being drawn—left alone");
        return;
    }
    lassoPath_.reset();
    antsTimer_.stop();
    antsMarching_ = false;
    viewport()->update();
}

void ScanCanvas::cancelLassoLoop() {
    if (tool_ != Tool::lint || !lastPoint_) return;
    // Makes drag and release ignore the rest of the gesture, which goes on until the button comes
    // up.
    lassoCanceled_ = true;
    // Must come before clearLiveStroke below, which declines as long as a point is set.
    lastPoint_.reset();
    lassoPath_.reset();
    antsTimer_.stop();
    antsMarching_ = false;
    clearLiveStroke("lasso canceled");
    dlog("lasso: loop canceled with Esc");
}

// ---- Brush overlay and cursors

void ScanCanvas::updateBrushOverlay(std::optional<Pt> point, std::optional<double> radius) {
    lastHover_ = point;
    // The last real position is kept when a call brings none, so refreshCursor can judge the ring
    // again without a new move.
    if (point) lastOverlayPoint_ = point;
    // The sizing drag passes its own radius; other callers get the brush's.
    ringRadius_ = radius.value_or(brushRadius_);
    const bool inside = lastOverlayPoint_ && lastOverlayPoint_->x >= -2 && lastOverlayPoint_->y >= -2 &&
                        lastOverlayPoint_->x <= t_.docWidth + 2 && lastOverlayPoint_->y <= t_.docHeight + 2;
    // Precise mode hides the ring except during a sizing drag, where it shows the size being set.
    // The place may lie up to 2 units outside the document.
    ringShown_ = ringTool(tool_) && !brushSuspended_ && !pickingNeutral_ && (!precise_ || sizingDrag_) && inside;
    viewport()->update();
}

void ScanCanvas::hoverCursor(Pt p) {
    if (straightenActive_) {
        viewport()->setCursor(buildCursor(CursorKind::straighten));
        return;
    }
    const Straight st = straight();
    const Pt q = st.fromNative(p);
    std::vector<Pt> zone;
    if (cropRect_) {
        const auto c = cropCorners(*cropRect_);
        zone.assign(c.begin(), c.end());
    } else {
        zone = st.photoQuad();
    }
    // Tested before the frame and with the unclamped point, since clamping would pull a pointer
    // beyond the edge back into the box.
    if (inRotateZone(zone, q, m())) {
        viewport()->setCursor(buildCursor(CursorKind::rotate));
        return;
    }
    if (!cropRect_) {
        viewport()->setCursor(Qt::CrossCursor);
        return;
    }
    const Sz box = st.box();
    const Pt c{std::clamp(q.x, 0.0, box.width), std::clamp(q.y, 0.0, box.height)};
    // Twelve view pixels in box units, so handles are equally easy to hit at each zoom: at
    // magnification 2 this is 6.
    const double t = 12 / m();
    auto near = [&](Pt h) { return std::abs(c.x - h.x) <= t && std::abs(c.y - h.y) <= t; };
    bool arrow = rectContains(*cropRect_, c);
    for (const auto& h : cropCorners(*cropRect_)) arrow = arrow || near(h);
    for (const auto& h : cropEdges(*cropRect_)) arrow = arrow || near(h);
    viewport()->setCursor(arrow ? Qt::ArrowCursor : Qt::CrossCursor);
}

void ScanCanvas::refreshCursor() {
    CursorState s;
    s.tool = tool_;
    s.brushRadius = brushRadius_;
    s.magnification = m();
    // Asks the keyboard itself, because this method also runs outside key events, for instance
    // after a Hand release.
    s.option = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    s.suspended = brushSuspended_;
    s.straightenActive = straightenActive_;
    s.pickingNeutral = pickingNeutral_;
    s.precise = precise_;
    const std::string key = cursorKey(s);
    // Drawn cursors are rebuilt only when something they depend on changed.
    if (key != cachedCursorKey_) {
        cachedCursorKey_ = key;
        cursorKind_ = cursorFor(s);
        cachedCursor_ = buildCursor(cursorKind_);
    }
    // Under the bar over the top of the canvas the bar keeps its own cursor.
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    if (!(cursorTopInset_ > 0 && viewport()->rect().contains(pointer) && pointer.y() < cursorTopInset_))
        viewport()->setCursor(cachedCursor_);
    // The same changes that alter the cursor can show or hide the ring, so it is judged again at
    // the last hover place.
    updateBrushOverlay(lastHover_);
}

QCursor ScanCanvas::buildCursor(CursorKind kind) const {
    const double dpr = devicePixelRatioF();
    // Drawn cursors: white halo under black, hot spots as the images give them.
    auto drawn = [dpr](int w, int h, QPointF hot, const std::function<void(QPainter&)>& draw) {
        // The pixmap is sized in device pixels but painted in logical units: 24 at a ratio of 1.5
        // gives 36 pixels, and the drawing code keeps its numbers.
        QPixmap pm(static_cast<int>(std::ceil(w * dpr)), static_cast<int>(std::ceil(h * dpr)));
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
        // Painting has to be finished before the pixmap goes into the cursor.
        p.end();
        return QCursor(pm, static_cast<int>(hot.x()), static_cast<int>(hot.y()));
    };
    auto halo = [](QPainter& p, const QPainterPath& path, double inner, double outer) {
        QPen w(QColor(255, 255, 255, 230), outer, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        QPen b(Qt::black, inner, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // White goes first and wider, so black on top leaves an even rim: widths 2.2 and 4.2 leave
        // 1 unit of white on each side.
        p.strokePath(path, w);
        p.strokePath(path, b);
    };
    switch (kind) {
    case CursorKind::crosshair: return Qt::CrossCursor;
    case CursorKind::notAllowed: return Qt::ForbiddenCursor;
    case CursorKind::invisibleBrush: return Qt::BlankCursor;
    case CursorKind::openHand: return Qt::OpenHandCursor;
    case CursorKind::arrow: return Qt::ArrowCursor;
    case CursorKind::zoomIn:
    case CursorKind::zoomOut: {
        const bool out = kind == CursorKind::zoomOut;
        return drawn(24, 24, {10, 10}, [out, halo](QPainter& p) {
            // The drawing's y-up coordinates flipped into the image's y-down.
            const QPointF c(10, 10);
            const double r = 6.5;
            p.setBrush(QColor(255, 255, 255, 46));
            p.setPen(Qt::NoPen);
            p.drawEllipse(c, r, r);
            p.setBrush(Qt::NoBrush);
            QPainterPath handle;
            // Starts on the ring's edge at 45 degrees, about (14.6, 14.6), so the handle does not
            // cross the lens.
            handle.moveTo(c.x() + r / std::sqrt(2.0), c.y() + r / std::sqrt(2.0));
            handle.lineTo(21.5, 21.5);
            halo(p, handle, 2.2, 4.2);
            QPainterPath ring;
            ring.addEllipse(c, r, r);
            halo(p, ring, 1.6, 3.4);
            QPainterPath sign;
            sign.moveTo(c.x() - 3.2, c.y());
            sign.lineTo(c.x() + 3.2, c.y());
            // Zoom in adds the upright bar that makes the minus a plus.
            if (!out) {
                sign.moveTo(c.x(), c.y() - 3.2);
                sign.lineTo(c.x(), c.y() + 3.2);
            }
            halo(p, sign, 1.4, 3.0);
        });
    }
    case CursorKind::lint:
        return drawn(32, 30, {5, 11}, [halo](QPainter& p) {
            // The figures count y from the bottom: 19 becomes 11, which is the hot spot's y, so
            // the little cross sits on the point that acts.
            auto flip = [](double y) { return 30 - y; };
            QPainterPath handle;
            handle.moveTo(21.2, flip(17.8));
            handle.lineTo(28.5, flip(10.5));
            halo(p, handle, 1.8, 3.6);
            QPainterPath roller;
            roller.addRoundedRect(QRectF(-6.5, -3.2, 13, 6.4), 3, 3);
            QTransform t;
            t.translate(19, flip(20));
            // Qt applies the later call to the points first, so the roller turns around its own
            // center and is then moved into place.
            t.rotate(-45);
            roller = t.map(roller);
            p.fillPath(roller, QColor(255, 255, 255, 64));
            halo(p, roller, 1.6, 3.4);
            QPainterPath cross;
            const double y = flip(19);
            // The four arms stop 1.2 units short of the center and leave the spot under the
            // pointer open.
            cross.moveTo(1, y);
            cross.lineTo(3.8, y);
            cross.moveTo(6.2, y);
            cross.lineTo(9, y);
            cross.moveTo(5, y - 4);
            cross.lineTo(5, y - 1.2);
            cross.moveTo(5, y + 1.2);
            cross.lineTo(5, y + 4);
            halo(p, cross, 1.2, 2.8);
        });
    case CursorKind::rotate:
        return drawn(24, 24, {12, 12}, [](QPainter& p) {
            QPainterPath arcs;
            // Two arcs on opposite sides, each pi/2 - 0.2 radians long, about 79 degrees, drawn as
            // 16 short lines.
            for (double start : {0.3, kPi + 0.3}) {
                const double end = start + kPi / 2 - 0.2;
                QPainterPath a;
                for (int i = 0; i <= 16; ++i) {
                    const double t = start + (end - start) * i / 16;
                    const QPointF q(12 + 7 * std::cos(t), 12 - 7 * std::sin(t));
                    if (i == 0) a.moveTo(q);
                    else a.lineTo(q);
                }
                arcs.addPath(a);
                const QPointF e(12 + 7 * std::cos(end), 12 - 7 * std::sin(end));
                // radial points outward from the center and travel along the arc in the drawing
                // direction, so the arrowhead sits across the line with its tip ahead.
                const QPointF radial(std::cos(end), -std::sin(end)), travel(-std::sin(end), -std::cos(end));
                QPolygonF head{e + radial * 3.4, e - radial * 3.4, e + travel * 5};
                arcs.addPolygon(head);
                arcs.closeSubpath();
            }
            p.strokePath(arcs, QPen(Qt::white, 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.strokePath(arcs, QPen(Qt::black, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        });
    case CursorKind::straighten:
        return drawn(27, 20, {5.5, 5.5}, [](QPainter& p) {
            // The vial's lower edge lies 2.5 units above the bottom of the image, which gives a
            // top of 9.5 and a bottom of 17.5.
            const QRectF L(12, 20 - 2.5 - 8, 13, 8);
            QPainterPath path;
            path.moveTo(1, 5.5);
            path.lineTo(10, 5.5);
            path.moveTo(5.5, 1);
            path.lineTo(5.5, 10);
            path.addRoundedRect(L, 2.5, 2.5);
            for (double f : {0.24, 0.76}) {
                path.moveTo(L.left() + f * L.width(), L.top() + 1.2);
                path.lineTo(L.left() + f * L.width(), L.bottom() - 1.2);
            }
            p.strokePath(path, QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.strokePath(path, QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath bubble;
            bubble.addEllipse(L.center(), 2.6, 2.6);
            p.strokePath(bubble, QPen(Qt::white, 2.4));
            p.strokePath(bubble, QPen(Qt::black, 1.2));
        });
    }
    return Qt::ArrowCursor;
}

}  // namespace derodedo::canvas
