// The canvas's bridge: the update pass over the owner's inputs, the one
// transform with its scroll bars, fit, zoom stops and centring, and the
// queued callbacks.

#include "ui/canvas/ScanCanvas.h"

#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainPhase.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"
#include "ui/canvas/WindowToken.h"
#include "ui/theme/CanvasShade.h"

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace derodedo::canvas {

namespace {

using Clock = std::chrono::steady_clock;

// Cuts toward zero rather than rounding, so 99.9 prints as 99. Used here for log lines.
std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

std::string dbl(double v) {
    // The default decimal form of a double: 0.0, 44.0, 1.5.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    std::string s = buf;
    // A point, an exponent or the n of "inf" and "nan" marks text that is already complete. 44
    // prints as "44" and gets ".0", while 1000000 prints as "1e+06" and stays.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// Exact comparison of all four numbers. Two absent rectangles are equal, an absent and a present
// one are not.
bool sameRect(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

// Order counts: the same rectangles in another order are a change.
bool sameRects(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameRect(a[i], b[i])) return false;
    return true;
}

// Whether a pass brings nothing new: every input but the tone cube (whose
// own setter repaints when it must) equal to the last pass's. Images compare
// by identity, as everywhere in the pass.
bool sameInputs(const CanvasInputs& a, const CanvasInputs& b) {
    // An overlay is the same when image, rectangle and the list of changed parts agree. An absent
    // list differs from an empty one.
    auto sameDetail = [](const std::optional<DetailOverlay>& x, const std::optional<DetailOverlay>& y) {
        if (x.has_value() != y.has_value()) return false;
        if (!x) return true;
        if (x->image != y->image || !sameRect(x->rect, y->rect) || x->changed.has_value() != y->changed.has_value())
            return false;
        return !x->changed || sameRects(*x->changed, *y->changed);
    };
    // A new input that affects the picture belongs in this chain too. Left out, it could change
    // without the pass asking for a frame at its end, unless its own setter repaints.
    return a.docID == b.docID && a.vadeResetTick == b.vadeResetTick && a.baseImage == b.baseImage &&
           a.baseNative == b.baseNative && a.baseRole == b.baseRole && a.placeholder == b.placeholder &&
           sameRect(a.baseDirty, b.baseDirty) && a.baseDirtyTick == b.baseDirtyTick &&
           a.overlayImage == b.overlayImage && sameDetail(a.detailOverlay, b.detailOverlay) &&
           a.showOverlay == b.showOverlay && a.overlayOpacity == b.overlayOpacity && a.tool == b.tool &&
           a.brushRadius == b.brushRadius && a.penPressure == b.penPressure && a.brushSuspended == b.brushSuspended &&
           a.overlayTint == b.overlayTint && a.coverageImage == b.coverageImage && a.lineFlash == b.lineFlash &&
           a.rotation == b.rotation && a.topInset == b.topInset && a.barCover == b.barCover &&
           a.fitRequest == b.fitRequest && a.actualSizeRequest == b.actualSizeRequest &&
           a.zoomInRequest == b.zoomInRequest && a.zoomOutRequest == b.zoomOutRequest &&
           a.centerRequest == b.centerRequest && a.centerTarget == b.centerTarget &&
           a.viewRequest == b.viewRequest && a.viewTarget == b.viewTarget &&
           a.lintDoneRequest == b.lintDoneRequest && a.repairDoneRequest == b.repairDoneRequest &&
           a.cloneSource == b.cloneSource && a.cloneOffset == b.cloneOffset && a.optionHeld == b.optionHeld &&
           sameRect(a.cropRect, b.cropRect) && a.cropRatio == b.cropRatio && a.straightenActive == b.straightenActive &&
           a.straightenAngle == b.straightenAngle && a.pickingNeutral == b.pickingNeutral &&
           sameRects(a.skippedRings, b.skippedRings) && a.canvasColor == b.canvasColor;
}

std::string spaceName(const gfx::ImageRef& image) {
    if (!image || !image->colorSpace() || !image->colorSpace()->name()) return "no space";
    return *image->colorSpace()->name();
}

}  // namespace

// ---- Construction

ScanCanvas::ScanCanvas(QWidget* parent, BaseTiles::Executor background) : QAbstractScrollArea(parent) {
    dlog("canvas: makeNSView");
    // Tile work goes to the executor passed in, or to the user-initiated dispatch queue when none
    // was given.
    background_ = background ? std::move(background) : BaseTiles::Executor([](BaseTiles::Work w) {
        dispatch::async(dispatch::Priority::userInitiated, std::move(w));
    });
    QPointer<ScanCanvas> self(this);
    // Results come back through the event loop of qApp, so they run on the main thread. The
    // guarded pointer is tested at that moment, and work that arrives after the canvas is
    // destroyed is dropped.
    BaseTiles::Executor main = [self](BaseTiles::Work w) {
        QMetaObject::invokeMethod(
            qApp, [self, w = std::move(w)] { if (self) w(); }, Qt::QueuedConnection);
    };
    canvasColor_ = canvasColor();
    tiles_ = std::make_unique<BaseTiles>(background_, main);
    tiles_->onChange = [this] { viewport()->update(); };
    // The tiles decide the document bounds. Every conversion in t_ depends on these two numbers,
    // so they are stored as soon as the tiles report them.
    tiles_->onResize = [this](double w, double h) {
        t_.docWidth = w;
        t_.docHeight = h;
        if (lassoPath_) viewport()->update();
    };
    // No scroll bars: bars that come and go would change the view's size and
    // fight the fit; the picture pans with the wheel, the Hand tool and Space.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, Qt sends move events only while a button is down, and the brush outline
    // could not follow a hovering pointer. The tablet attribute below does the same for a hovering
    // pen.
    viewport()->setMouseTracking(true);
    // Qt no longer clears the background before a paint, so painting has to cover the whole
    // viewport, including the area beside the picture.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_TabletTracking);
    setFocusPolicy(Qt::StrongFocus);
    clock_.start();
    t_.viewWidth = viewport()->width();
    t_.viewHeight = viewport()->height();

    ghostTimer_.setSingleShot(true);
    connect(&ghostTimer_, &QTimer::timeout, this, [this] { clearLiveStroke("ghost timer"); });
    // The ants march 20 points a second: one 10-point period every 0.5 s.
    antsTimer_.setInterval(50);
    connect(&antsTimer_, &QTimer::timeout, this, [this] {
        antsPhase_ = std::fmod(antsPhase_ + 1.0, 10.0);
        if (lassoPath_) viewport()->update();
    });
    flashTimer_.setInterval(40);
    // Repaints about 25 times a second. The repaint is requested before the time test, so one more
    // frame is drawn after the 1.5 seconds are over and the flash does not stay on screen. A
    // negative start means that no flash is running.
    connect(&flashTimer_, &QTimer::timeout, this, [this] {
        viewport()->update();
        if (flashStarted_ >= 0 && clock_.elapsed() / 1000.0 - flashStarted_ > 1.5) flashTimer_.stop();
    });
    refreshCursor();
}

ScanCanvas::~ScanCanvas() = default;

void ScanCanvas::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // Put into a window (perhaps another one): that window is the canvas window.
    if (auto s = state_.lock()) s->canvasWindow = ui::windowToken(this);
}

void ScanCanvas::setCallbacks(CanvasCallbacks callbacks) { callbacks_ = std::move(callbacks); }

// Delivers a callback from the event loop instead of from inside the current pass or resize, since
// the handlers write to the application state that the pass is reading. With the canvas as context
// object, Qt discards calls still waiting when the canvas is destroyed.
void ScanCanvas::queue(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void ScanCanvas::attach(const std::shared_ptr<AppState>& state) {
    state_ = state;
    if (!state) return;
    // The starting value comes from the state; later changes come through the notification below,
    // which refreshes the cursor only when the value really differs.
    precise_ = state->capsLockOn;
    // The canvas window is recorded as the token the key handler compares.
    state->canvasWindow = ui::windowToken(this);
    QPointer<ScanCanvas> self(this);
    auto precise = std::make_shared<Subscription>(
        notifications::observe(KeysFacet::preciseCursorNote, [self](const std::optional<bool>& on) {
            if (!self) return;
            const bool v = on.value_or(false);
            if (v == self->precise_) return;
            self->precise_ = v;
            self->refreshCursor();
        }));
    auto cancel = std::make_shared<Subscription>(notifications::observe(KeysFacet::cancelLassoNote, [self](const auto&) {
        if (self) self->cancelLassoLoop();
    }));
    subscriptions_ = {precise, cancel};
    // The tone workflow sizes its cube offer by this window's device ratio.
    QPointer<ScanCanvas> canvas(this);
    // Once the canvas is gone this answers 2.0, so a caller still gets a usable ratio.
    state->ui().backingScale = [canvas] { return canvas ? canvas->devicePixelRatioF() : 2.0; };
    // What waits for the screen (a heal's timing) waits for this canvas's
    // next frame; once it is gone, nothing is painted any more.
    state->ui().afterNextPaint = [canvas](std::function<void()> done) {
        // If the canvas is gone, done is dropped and does not run, so a caller must not count on
        // being called back.
        if (canvas) canvas->afterNextFrame(std::chrono::steady_clock::now(), [done = std::move(done)](long long) { done(); });
    };
    refreshCursor();
}

// ---- Transform, scroll bars, viewport reports

QPointF ScanCanvas::docToView(Pt p) const {
    const Pt v = t_.docToView(p);
    return {v.x, v.y};
}

Pt ScanCanvas::viewToDoc(QPointF p) const { return t_.viewToDoc({p.x(), p.y()}); }

// Whole pixel bounds and the straighten angle alone: the rotation by quarter turns is not part of
// these coordinates. A width of 2480.6 counts as 2480.
Straight ScanCanvas::straight() const { return {std::trunc(t_.docWidth), std::trunc(t_.docHeight), straightenAngle_}; }

// The common way to move the view. The pan limit depends on the magnification, so callers that
// change it must store it in t_ first. The bars are then set from the clamped origin, and
// viewChanged reports the result.
void ScanCanvas::setOrigin(Pt origin) {
    t_.origin = clampOrigin(t_, origin, t_.origin);
    syncScrollBars();
    viewChanged();
}

void ScanCanvas::syncScrollBars() {
    const Sz box = t_.containerSize();
    const double mm = t_.magnification;
    // Works out the same limits as clampOrigin, in container units, then scales them to view
    // pixels. With a picture 1000 wide, 400 visible and magnification 2, lo is -200 and hi is 800,
    // so the bar runs from -400 to 1600 with a page of 800. With a picture 200 wide and 400
    // visible, lo is -300 and hi is 100.
    auto axis = [&](QScrollBar* bar, double doc, double view, double o) {
        const double small = std::min(doc, view);
        const double lo = std::min(small / 2 - view, doc - small / 2), hi = std::max(small / 2 - view, doc - small / 2);
        bar->setRange(static_cast<int>(std::floor(lo * mm)), static_cast<int>(std::ceil(hi * mm)));
        bar->setPageStep(static_cast<int>(view * mm));
        bar->setSingleStep(16);
        bar->setValue(static_cast<int>(std::lround(o * mm)));
    };
    // Setting a range or a value makes Qt call scrollContentsBy. Without this flag that call would
    // read the rounded bar value back and replace the exact origin with it.
    syncingBars_ = true;
    // Shown only when the picture is larger than the view on that axis.
    axis(horizontalScrollBar(), box.width, t_.viewWidth / mm, t_.origin.x);
    axis(verticalScrollBar(), box.height, t_.viewHeight / mm, t_.origin.y);
    syncingBars_ = false;
}

// Reached when the bars move by themselves, for example from Qt's own scrolling. The deltas are
// ignored: the origin is taken from both bar values, divided by the magnification to return to
// container units.
void ScanCanvas::scrollContentsBy(int, int) {
    if (syncingBars_) return;
    const Pt o{horizontalScrollBar()->value() / m(), verticalScrollBar()->value() / m()};
    t_.origin = clampOrigin(t_, o, t_.origin);
    viewChanged();
}

void ScanCanvas::setMagnification(double mag, std::optional<QPointF> about) {
    // Requests outside 0.02 to 32 are brought to the nearest end before anything is computed from
    // them.
    mag = std::min(std::max(mag, kMinMagnification), kMaxMagnification);
    const QPointF c = about.value_or(QPointF(t_.viewWidth / 2, t_.viewHeight / 2));
    // Must come before the new magnification is stored, because the point under the pointer is
    // found with the old one. With origin 100 and magnification 1, view position 50 shows
    // container point 150; at magnification 2 the origin becomes 150 - 25 = 125.
    Pt o = originForZoomAbout(t_, mag, {c.x(), c.y()});
    t_.magnification = mag;
    // Zoomed out past the view, the picture sits in the middle as a fit puts
    // it, wherever the zoom was aimed: not stuck to an edge with a band of
    // nothing beside it.
    const Sz box = t_.containerSize();
    // Runs after the new magnification is stored, since whether the picture is smaller than the
    // view depends on it. A usable crop is what gets centred, otherwise the whole container.
    o = centredWhereSmaller(t_, o, fitRegionNow().value_or(Rect{0, 0, box.width, box.height}), r_.topInset);
    setOrigin(o);
}

// The common end of each change of origin or magnification made through setOrigin or the bars. It
// refreshes what depends on the view, then queues the reports: zoom and fitted state when they
// differ from the last report, the visible area on each call.
void ScanCanvas::viewChanged() {
    refreshCursor();
    zoomFilterCheck();
    if (lastHover_) updateBrushOverlay(lastHover_);
    const double mag = t_.magnification;
    // The difference is taken from the last reported value, not from the previous call, so a slow
    // zoom made of tiny steps is still reported once the steps add up to more than 0.0005.
    if (std::abs(mag - r_.lastReportedZoom) > 0.0005) {
        r_.lastReportedZoom = mag;
        if (callbacks_.onZoom) queue([cb = callbacks_.onZoom, mag] { cb(mag); });
    }
    const Sz box = t_.containerSize();
    // Without a picture there is nothing but the fit to come back to.
    const bool fitted = !(box.width > 0) || !(box.height > 0) ||
                        wasAtFit(mag, t_.viewWidth, t_.viewHeight, fitTopInset_, box.width, box.height);
    if (r_.lastReportedFit != fitted) {
        r_.lastReportedFit = fitted;
        if (callbacks_.onFitted) queue([cb = callbacks_.onFitted, fitted] { cb(fitted); });
    }
    if (t_.docWidth > 0 && callbacks_.onViewport) {
        const auto quad = t_.visibleQuad();
        // The rectangle is cut to the document and is empty when the view misses it. The quad is
        // passed on uncut. In a turned view the rectangle covers more than the quad, because it is
        // the upright box around the four corners.
        const Rect box = rectIntersection(boundingBox(quad), Rect{0, 0, t_.docWidth, t_.docHeight});
        queue([cb = callbacks_.onViewport, box, quad] { cb(box, quad); });
    }
    viewport()->update();
}

void ScanCanvas::resizeEvent(QResizeEvent* event) {
    // The old size is the one kept in the transform, which the centre and the fit test below must
    // use. Both are computed before the new size is stored.
    const double oldW = t_.viewWidth, oldH = t_.viewHeight;
    QAbstractScrollArea::resizeEvent(event);
    const double w = viewport()->width(), h = viewport()->height();
    if (w == oldW && h == oldH) return;
    const Sz box = t_.containerSize();
    const bool resizeRule = oldW > 0 && oldH > 0 && box.width > 0 && box.height > 0;
    const Pt centre{t_.origin.x + oldW / m() / 2, t_.origin.y + oldH / m() / 2};
    const bool atFit = resizeRule && wasAtFit(m(), oldW, oldH, fitTopInset_, box.width, box.height);
    t_.viewWidth = w;
    t_.viewHeight = h;
    // A fit asked for before the widget had a usable size was left waiting by scheduleFit. It runs
    // here, and replaces the rule that keeps the centre.
    if (pendingFit_ && w > 1 && h > 1) {
        runPendingFit();
        return;
    }
    // On the first real size, or without a picture, there is no old centre worth keeping, so only
    // the bars are brought up to date.
    if (!resizeRule) {
        syncScrollBars();
        return;
    }
    if (atFit) {
        // Re-fit to the new size (the whole turned picture), then keep the centre.
        if (auto f = fitRegion({0, 0, box.width, box.height}, w, h, 0)) t_.magnification = f->magnification;
    }
    // Puts the container point that was in the middle back there. With centre 500, a new width of
    // 800 and magnification 2, the view shows 400 units and the origin becomes 300.
    setOrigin({centre.x - w / m() / 2, centre.y - h / m() / 2});
}

// ---- Zoom and fit

std::optional<Rect> ScanCanvas::fitRegionNow() const {
    // With the crop tool the whole picture is shown, so that the area outside the crop can be
    // reached. No value means that callers fall back to the full container.
    if (tool_ == Tool::crop) return std::nullopt;
    return cropRegionInContainer(t_, cropRect_);
}

// True when the region starts above the lower edge of the band and is still no taller than the
// view. With a band of 44 and a view 800 high, a region from 20 to 700 qualifies. One starting at
// 44 is clear of the band, and one 900 high is zoomed in past the view; both give false. The half
// pixel absorbs rounding.
bool ScanCanvas::wholePictureUnder(double band) const {
    const Sz box = t_.containerSize();
    if (!(band > 0) || !(m() > 0) || !(box.height > 0) || !(t_.viewHeight > 1)) return false;
    const Rect region = fitRegionNow().value_or(Rect{0, 0, box.width, box.height});
    const double top = t_.containerToView({region.x, region.y}).y;
    const double bottom = t_.containerToView({region.x, region.y + region.height}).y;
    const double eps = 0.5;
    return std::min(top, bottom) < band - eps && std::abs(bottom - top) <= t_.viewHeight + eps;
}

// Fits the crop, or the whole container without one, below the top inset. An empty region leaves
// the view as it is. It does not touch pendingFit_ or pendingView_; callers that replace a waiting
// fit clear those themselves.
void ScanCanvas::fit() {
    const Sz box = t_.containerSize();
    const Rect region = fitRegionNow().value_or(Rect{0, 0, box.width, box.height});
    if (!(region.width > 0) || !(region.height > 0)) return;
    char aspect[32];
    std::snprintf(aspect, sizeof aspect, "%.2f", region.width / std::max(region.height, 1.0));
    dlog("fit: clip " + whole(t_.viewWidth) + "x" + whole(t_.viewHeight) + " region " + whole(region.width) + "x" +
         whole(region.height) + " aspect " + aspect);
    auto f = fitRegion(region, t_.viewWidth, t_.viewHeight, r_.topInset);
    if (!f) return;
    // Stored before setOrigin, because the pan limit applied there is measured at the new
    // magnification.
    t_.magnification = f->magnification;
    setOrigin(f->origin);
}

void ScanCanvas::actualSize() {
    QPointF about(t_.viewWidth / 2, t_.viewHeight / 2);
    if (auto region = fitRegionNow()) {
        // At magnification 1 container units and view pixels are the same size, so half the view
        // is subtracted below without a division.
        const Pt c{region->x + region->width / 2, region->y + region->height / 2};
        // Magnification 1 with the region's centre in the middle.
        t_.magnification = 1;
        setOrigin({c.x - t_.viewWidth / 2, c.y - t_.viewHeight / 2});
        return;
    }
    // Without a crop the zoom keeps the middle of the view in place, and setMagnification centres
    // a picture that is smaller than the view.
    setMagnification(1, about);
}

void ScanCanvas::zoomStep(bool up) {
    // Past the first or last stop there is no target and nothing happens. The zoom is about the
    // middle of the view.
    if (auto target = zoomStepTarget(m(), up)) setMagnification(*target);
}

void ScanCanvas::centerOn(Pt point) {
    // Zooms in to at least 1 but not out: 0.5 becomes 1, while 3 stays 3. The point is in document
    // coordinates and is converted through the current turn. The pan limit lets any point of the
    // picture reach the middle.
    if (m() < 1) t_.magnification = 1;
    const Pt c = t_.docToContainer(point);
    setOrigin({c.x - t_.viewWidth / m() / 2, c.y - t_.viewHeight / m() / 2});
}

void ScanCanvas::scheduleFit(const std::string&) {
    // The flag is the request; the queued call below merely serves it. When the view has no usable
    // size yet nothing is queued, and resizeEvent serves the flag instead.
    pendingFit_ = true;
    if (viewport()->width() > 1 && viewport()->height() > 1 && t_.viewWidth > 1 && t_.viewHeight > 1) {
        // The widget already has its size: the fit runs before the next paint.
        QPointer<ScanCanvas> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                // Tested again because a resize or an explicit fit may have served the request in
                // the meantime. It also makes several requests in one pass end in a single fit.
                if (self && self->pendingFit_) self->runPendingFit();
            },
            Qt::QueuedConnection);
    }
}

void ScanCanvas::runPendingFit() {
    pendingFit_ = false;
    fit();
    // A view kept for this document is taken after the fit, so it has the last word. The exchange
    // empties pendingView_ first, so the same place is not applied again by a later fit.
    if (auto view = std::exchange(pendingView_, std::nullopt)) takeView(*view);
}

// Restores a magnification and a document point in the middle of the view. The centre is kept in
// document coordinates, so it is converted with the turn in force now, and the magnification is
// limited as in setMagnification.
void ScanCanvas::takeView(const ViewPlace& view) {
    t_.magnification = std::min(std::max(view.magnification, kMinMagnification), kMaxMagnification);
    const Pt c = t_.docToContainer(view.center);
    dlog("view: taken back at " + whole(m() * 100) + "% about " + whole(view.center.x) + "," + whole(view.center.y));
    setOrigin({c.x - t_.viewWidth / m() / 2, c.y - t_.viewHeight / m() / 2});
}

// Stores the turn, which changes the container size, and adjusts the bars to it. It neither moves
// the origin nor sends reports; the callers that bring a new rotation also schedule a fit.
void ScanCanvas::layoutChild(int rotation, double straighten) {
    t_.rotation = rotation;
    t_.straighten = straighten;
    syncScrollBars();
    viewport()->update();
}

// ---- The update pass

void ScanCanvas::apply(const CanvasInputs& in) {
    MainPhase::enter("canvas update");
    // Every change of the state comes through here; one that changes nothing
    // the canvas shows needs no frame (a frame of a large scan costs
    // milliseconds of the main thread, several times a tone drag's step).
    const bool unchanged = lastInputs_ && sameInputs(*lastInputs_, in);
    const auto start = Clock::now();
    auto lapMark = start;
    std::vector<std::string> slow;
    // Notes a step that took 50 ms or more, for the log line of a slow pass, and starts the clock
    // for the next step.
    auto lap = [&](const std::string& name) {
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - lapMark).count();
        if (ms > 49) slow.push_back(name + " " + std::to_string(ms) + " ms");
        lapMark = now;
    };
    // Tool and crop come first because any fit later in the pass reads tool_ and cropRect_ to
    // choose its region.
    applyToolState(in);
    applyCropState(in);
    lap("document state");

    // Must precede applyBase: it clears the last base on a change of document or a reset, and
    // without that applyBase would return early for the same picture.
    applyDocumentChange(in);
    applyBase(in);
    pruneToned();
    lap("new base");

    applyRotation(in);
    lap("rotation");

    applyCoverageAndFlash(in);
    lap("coverage");

    // Taken before applyMarkOverlay, which stores the new flag. Read after it, the comparison
    // would be false and the detail overlay would miss the switch.
    const bool shownChanged = in.showOverlay != r_.lastShowOverlay;
    applyMarkOverlay(in, shownChanged);
    lap("overlay");
    applyDetailOverlay(in, shownChanged);
    lap("detail overlay");

    applyFinishedRequests(in);
    // Last, so that requests act on the geometry of the new base and turn.
    applyViewRequests(in);
    lap("fit and zoom");
    if (!unchanged) viewport()->update();
    lastInputs_ = in;
    lastInputs_->toneCube.reset();  // its bytes are not needed to compare
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (total > 149) {
        std::string line = "canvaspass: " + std::to_string(total) + " ms inside updateNSView";
        if (!slow.empty()) {
            line += " (";
            for (std::size_t i = 0; i < slow.size(); ++i) line += (i ? ", " : "") + slow[i];
            line += ")";
        }
        dlog(line);
    }
    MainPhase::enter("after canvas update");
}

// The workspace colour, the tool, the brush and the clone source.
void ScanCanvas::applyToolState(const CanvasInputs& in) {
    // An invalid colour means no choice, and the present one stays.
    if (in.canvasColor.isValid() && in.canvasColor != canvasColor_) {
        canvasColor_ = in.canvasColor;
        viewport()->update();
    }
    // Tool and brush.
    if (in.tool != tool_) {
        tool_ = in.tool;
        refreshCursor();
    }
    if (in.brushRadius != brushRadius_) {
        brushRadius_ = in.brushRadius;
        refreshCursor();
    }
    pressureEnabled_ = in.penPressure;
    if (in.brushSuspended != brushSuspended_) {
        brushSuspended_ = in.brushSuspended;
        // When the brush becomes suspended, the stroke under way ends here: its last point, its
        // live pixels and the brush outline all go.
        if (brushSuspended_) {
            lastPoint_.reset();
            clearLiveStroke("brushSuspended");
            updateBrushOverlay(std::nullopt);
        }
        refreshCursor();
    }
    strokeTint_ = in.overlayTint;
    // Clone.
    cloneSource_ = in.tool == Tool::clone ? in.cloneSource : std::nullopt;
    cloneOffset_ = in.cloneOffset;
    cloneLoupeSuppressed_ = in.optionHeld;
}

// The crop, straighten and neutral pickers, and the rings of skipped marks.
void ScanCanvas::applyCropState(const CanvasInputs& in) {
    // Crop ratio and straighten.
    cropRatio_ = in.cropRatio;
    if (in.straightenAngle != straightenAngle_) {
        straightenAngle_ = in.straightenAngle;
        if (t_.straighten != straightenAngle_) layoutChild(t_.rotation, straightenAngle_);
    }
    // Turning the mode on or off drops both end points, so a half-drawn line does not come back
    // the next time.
    if (in.straightenActive != straightenActive_) {
        straightenActive_ = in.straightenActive;
        straightenP1_.reset();
        straightenP2_.reset();
        refreshCursor();
    }
    if (in.pickingNeutral != pickingNeutral_) {
        pickingNeutral_ = in.pickingNeutral;
        neutralStart_.reset();
        neutralNow_.reset();
        updateBrushOverlay(lastHover_);
        refreshCursor();
    }
    if (!sameRects(in.skippedRings, skippedRings_)) skippedRings_ = in.skippedRings;
    // The crop follows the state except while the user drags it.
    if (cropDrag_.kind == CropDragKind::none || cropDrag_.kind == CropDragKind::rotate) {
        if (!sameRect(cropRect_, in.cropRect)) cropRect_ = in.cropRect;
    }
}

// Another document, or the same one's work reset; and the tone cube.
void ScanCanvas::applyDocumentChange(const CanvasInputs& in) {
    if (r_.lastDocID != in.docID) {
        r_.lastDocID = in.docID;
        // A view waiting for the previous document must not be applied after the fit of the new
        // one.
        pendingView_.reset();
        tiles_->forgetTileSets(std::nullopt);
        // Its tiles are gone: a new document over the very same picture (a
        // session loaded again carries decoded pixels over) lays it anew.
        r_.lastBase.reset();
        lastStrokeEnd_.reset();
        toned_.clear();
    } else if (r_.lastResetTick != in.vadeResetTick) {
        // A reset of the same document discards the tiles of the scan role only. Clearing the last
        // base makes applyBase set the picture whole, even when the image object is unchanged.
        tiles_->forgetTileSets(std::string("scan"));
        r_.lastBase.reset();
    }
    // Stored on both paths, so a new document that arrives with another tick is not taken for a
    // reset in the next pass.
    r_.lastResetTick = in.vadeResetTick;

    // Tone cube.
    const std::int64_t tick = in.toneCube ? in.toneCube->tick : -1;
    if (tick != r_.lastToneTick) {
        r_.lastToneTick = tick;
        setToneCube(in.toneCube);
    }
}

// A new base picture: patched in place when only a dirty part of the same
// picture changed, else set whole (and fitted when its size or turn is new).
void ScanCanvas::applyBase(const CanvasInputs& in) {
    // Without a base image the picture on screen stays. The same image object means there is
    // nothing to lay, which is why resets clear lastBase.
    if (!in.baseImage || in.baseImage == r_.lastBase) return;
    MainPhase::enter("canvas new base (" + in.baseRole + ")");
    const auto& img = in.baseImage;
    // Also requires the image to have the document's native width. A picture 1500 wide for a
    // document of 6000 does not qualify and is set whole, as a dirty rectangle could not be
    // applied to it one to one.
    const bool sameSize = r_.lastBase && r_.lastBase->width() == img->width() &&
                          r_.lastBase->height() == img->height() &&
                          static_cast<std::int64_t>(img->width()) == static_cast<std::int64_t>(in.baseNative.width);
    // Logged before lastRole and lastBase are replaced, since the line shows the old picture
    // beside the new one.
    dlog("canvasbase: " + (r_.lastRole.empty() ? std::string("-") : r_.lastRole) + " " +
         (r_.lastBase ? std::to_string(r_.lastBase->width()) + "x" + std::to_string(r_.lastBase->height())
                      : std::string("-")) +
         " -> " + in.baseRole + " " + std::to_string(img->width()) + "x" + std::to_string(img->height()) +
         ", native " + whole(in.baseNative.width) + "x" + whole(in.baseNative.height) + ", " + spaceName(img) +
         ", " + std::to_string(img->bitsPerComponent()) + " bpc" + (sameSize ? "" : ", NEW SIZE"));
    r_.lastRole = in.baseRole;
    r_.lastBase = img;
    // A patch needs a dirty rectangle, equal size, equal rotation and a tick not yet used. If any
    // of these fails the whole base is laid again, which costs more but depends on nothing already
    // in the tiles.
    if (in.baseDirty && sameSize && in.rotation == r_.lastRotation && in.baseDirtyTick != r_.lastDirtyTick) {
        r_.lastDirtyTick = in.baseDirtyTick;
        tiles_->updateBase(img, in.baseRole, *in.baseDirty);
    } else {
        setWholeBase(in);
    }
    MainPhase::enter("canvas update");
}

void ScanCanvas::setWholeBase(const CanvasInputs& in) {
    const auto& img = in.baseImage;
    const auto t0 = Clock::now();
    tiles_->placeholderImage = in.placeholder;
    // A native width of zero is passed as no size at all.
    tiles_->setBase(img, in.baseRole, in.baseNative.width > 0 ? std::optional<Sz>(in.baseNative) : std::nullopt);
    // The layout is skipped only when the tiles kept their geometry and both the rotation and the
    // straighten angle already match.
    if (!(tiles_->keptGeometry && in.rotation == r_.lastRotation && t_.rotation == in.rotation &&
          t_.straighten == in.straightenAngle))
        layoutChild(in.rotation, in.straightenAngle);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    if (ms > 20) dlog("basecommit: " + std::to_string(ms) + " ms (main thread)");
    // Worked out before lastRotation is stored. Storing it here means that applyRotation, which
    // runs next, finds no difference and does not schedule a second fit.
    const bool turned = in.rotation != r_.lastRotation;
    r_.lastRotation = in.rotation;
    // The native size is compared, not the image's, so going from the scan to its cleaned or
    // adjusted picture keeps zoom and position.
    const std::pair<std::int64_t, std::int64_t> size{static_cast<std::int64_t>(in.baseNative.width),
                                                     static_cast<std::int64_t>(in.baseNative.height)};
    if (size != r_.lastSize || turned) {
        dlog("fitwhy: new document (size (" + std::to_string(r_.lastSize.first) + ", " +
             std::to_string(r_.lastSize.second) + ") -> (" + std::to_string(size.first) + ", " +
             std::to_string(size.second) + "), turned " + (turned ? "true" : "false") + ")");
        r_.lastSize = size;
        scheduleFit("new document");
    }
}

// Handles a turn that came without a new whole base; otherwise setWholeBase has already recorded
// it.
void ScanCanvas::applyRotation(const CanvasInputs& in) {
    if (in.rotation == r_.lastRotation) return;
    r_.lastRotation = in.rotation;
    layoutChild(in.rotation, in.straightenAngle);
    dlog("fitwhy: rotation changed to " + std::to_string(in.rotation));
    scheduleFit("rotation");
}

void ScanCanvas::applyCoverageAndFlash(const CanvasInputs& in) {
    if (in.coverageImage != r_.lastCoverage) {
        r_.lastCoverage = in.coverageImage;
        adoptPicture(Picture::coverage, in.coverageImage);
    }
    if (in.lineFlash != r_.lastFlash) {
        r_.lastFlash = in.lineFlash;
        // The old flash is stopped first, and -1 marks that none is running until the new pixels
        // have been adopted.
        flashTimer_.stop();
        flashStarted_ = -1;
        // The flash's full-strength moment starts when its pixels are in.
        QPointer<ScanCanvas> self(this);
        // Only the fact that there is a flash is captured, not the image. Removing a flash also
        // goes through adoptPicture, but must not start the timer.
        const bool on = static_cast<bool>(in.lineFlash);
        adoptPicture(Picture::flash, in.lineFlash, [self, on] {
            if (!self || !on) return;
            self->flashStarted_ = self->clock_.elapsed() / 1000.0;
            self->flashTimer_.start();
        });
    }
}

void ScanCanvas::applyMarkOverlay(const CanvasInputs& in, bool shownChanged) {
    if (in.overlayImage != r_.lastOverlay || shownChanged) {
        r_.lastOverlay = in.overlayImage;
        r_.lastShowOverlay = in.showOverlay;
        const bool was = showMarks_;
        showMarks_ = in.showOverlay;
        // Going from shown to hidden also takes down the live preview of the stroke, which would
        // otherwise remain over a picture without marks.
        if (was && !showMarks_) hideLivePreview();
        setOverlay(in.showOverlay ? in.overlayImage : nullptr);
    }
}

void ScanCanvas::applyDetailOverlay(const CanvasInputs& in, bool shownChanged) {
    const gfx::ImageRef detailImage = in.detailOverlay ? in.detailOverlay->image : nullptr;
    // The switch counts as well as the image, because it can flip while the image stays the same.
    if (detailImage != r_.lastDetail || shownChanged) {
        r_.lastDetail = detailImage;
        setDetailOverlay(in.showOverlay ? in.detailOverlay : std::nullopt);
    }
}

// The overlay's strength, and the lasso and live stroke a finished run clears.
void ScanCanvas::applyFinishedRequests(const CanvasInputs& in) {
    if (overlayOpacity_ != in.overlayOpacity) {
        overlayOpacity_ = in.overlayOpacity;
        viewport()->update();
    }

    // Request numbers work as signals: a value different from the last one seen means act once. It
    // is stored first, so an unchanged number in later passes does nothing.
    if (in.lintDoneRequest != r_.lastLintDone) {
        r_.lastLintDone = in.lintDoneRequest;
        clearLasso();
    }
    if (in.repairDoneRequest != r_.lastRepairDone) {
        r_.lastRepairDone = in.repairDoneRequest;
        clearLiveStroke("updateNSView(_:context:)");
    }
}

// The bar's insets, then fit, actual size, zoom steps and centring, each
// once per request.
void ScanCanvas::applyViewRequests(const CanvasInputs& in) {
    if (r_.topInset != in.topInset) {
        const double before = r_.topInset;
        // Both copies are stored before the test below, because the fit it may trigger reads the
        // new inset.
        r_.topInset = in.topInset;
        fitTopInset_ = in.topInset;
        // A picture shown whole that the bar now lies over would lose its
        // top rows to it with no way to pan them out: fitted below it. One
        // clear of the bar, or zoomed in past the view, stays where it is.
        if (wholePictureUnder(in.topInset)) {
            dlog("fitwhy: bar inset " + dbl(before) + " -> " + dbl(in.topInset) + " covers the picture, re-fit");
            fit();
        } else {
            dlog("fitwhy: bar inset " + dbl(before) + " -> " + dbl(in.topInset) + " adopted, no re-fit");
        }
    }
    if (cursorTopInset_ != in.barCover) {
        cursorTopInset_ = in.barCover;
        refreshCursor();
    }
    if (in.fitRequest != r_.lastFit) {
        r_.lastFit = in.fitRequest;
        dlog("fitwhy: fit requested (⌘0 or a fit() call)");
        // An explicit fit replaces a waiting one. Without clearing both, the queued call would fit
        // again and then move to the kept view, undoing what was asked for.
        pendingFit_ = false;
        pendingView_.reset();
        fit();
    }
    if (in.actualSizeRequest != r_.lastActualSize) {
        r_.lastActualSize = in.actualSizeRequest;
        actualSize();
    }
    // Only a difference from the last number is seen, so several raises between two passes make
    // one zoom step.
    if (in.zoomInRequest != r_.lastZoomIn) {
        r_.lastZoomIn = in.zoomInRequest;
        zoomStep(true);
    }
    if (in.zoomOutRequest != r_.lastZoomOut) {
        r_.lastZoomOut = in.zoomOutRequest;
        zoomStep(false);
    }
    if (in.centerRequest != r_.lastCenter) {
        r_.lastCenter = in.centerRequest;
        centerOn(in.centerTarget);
    }
    if (in.viewRequest != r_.lastView) {
        // The request is used up even when its document does not match, so it is not applied later
        // when that document is shown.
        r_.lastView = in.viewRequest;
        // Only for the image it was kept for; a new image's fit comes first.
        if (in.viewTarget.docID == in.docID) {
            // While a fit is waiting or the view has no size, the place is kept for runPendingFit,
            // which would otherwise fit over it.
            if (pendingFit_ || !(t_.viewWidth > 1) || !(t_.viewHeight > 1))
                pendingView_ = in.viewTarget;
            else
                takeView(in.viewTarget);
        }
    }
}

// ---- The state's side

CanvasInputs canvasInputsFrom(AppState& s, std::optional<std::int64_t> heldToneTick) {
    // Collects the state into one value for apply. The base is chosen in a fixed order: spots,
    // adjusted, cleaned, then the scan. Without a document the fields tied to it keep their
    // defaults.
    CanvasInputs in;
    auto doc = s.current();
    // The threshold view wins over everything: no tone and no dirty patch
    // apply to the spots picture.
    const bool spots = s.visualizeSpots.get() && s.spotsImage.get();
    if (doc) {
        in.docID = doc->id;
        gfx::ImageRef scan = doc->scan ? doc->scan->cgImage : nullptr;
        if (spots) {
            in.baseImage = s.spotsImage.get();
            in.baseRole = "spots";
        } else if (s.showAdjusted.get() && s.adjustedBase.get()) {
            in.baseImage = s.adjustedBase.get();
            in.baseRole = "adjusted";
        } else if (s.showCleaned.get() && doc->cleanedImage) {
            in.baseImage = doc->cleanedImage;
            in.baseRole = "cleaned";
        } else {
            in.baseImage = scan;
            in.baseRole = "scan";
        }
        // Taken from the document rather than the chosen image, so a reduced picture is still laid
        // out at the scan's full size.
        in.baseNative = {static_cast<double>(doc->width), static_cast<double>(doc->height)};
        in.placeholder = doc->thumbnail.get();
        in.rotation = doc->displayRotation();
        in.straightenAngle = doc->straighten.get();
        in.cropRect = s.cropViewRect(doc);
        in.cropRatio = s.resolvedCropRatio(doc);
        // Work on another document does not suspend the brush here.
        in.brushSuspended = s.inpainting.get() && s.repairingDocID.get() == std::optional<std::string>(doc->id);
    }
    in.vadeResetTick = s.vadeResetTick;
    if (s.showAdjusted.get() && !spots) {
        const auto& cube = s.toneCube.get();
        // The canvas already has the cube with this tick, so a copy without its data is passed.
        // applyDocumentChange sees the same tick and does not set it again.
        if (cube && heldToneTick && cube->tick == *heldToneTick) {
            ToneCube held;
            held.size = cube->size;
            held.space = cube->space;
            held.tick = cube->tick;
            in.toneCube = std::move(held);
        } else {
            in.toneCube = cube;
        }
    }
    if (!s.visualizeSpots.get()) in.baseDirty = s.baseDirty(s.cleanedTick.get());
    in.baseDirtyTick = s.cleanedTick.get();
    const bool marks = s.showOverlay.get();
    if (marks) {
        in.overlayImage = s.overlayImage.get();
        in.detailOverlay = s.detailOverlay.get();
    }
    in.showOverlay = marks;
    in.overlayOpacity = s.overlayOpacity.get();
    in.tool = s.tool.get();
    in.brushRadius = s.brushRadiusInUse();
    in.penPressure = s.penPressureBrush.get();
    const auto tint = s.overlayTint();
    in.overlayTint = QColor::fromRgbF(static_cast<float>(tint[0]), static_cast<float>(tint[1]),
                                      static_cast<float>(tint[2]), static_cast<float>(tint[3]));
    if (s.showCoverage.get()) in.coverageImage = s.coverageImage.get();
    in.lineFlash = s.lineFlash.get();
    // Every fit keeps the bars' band clear, whichever tool is in hand: a bar
    // that comes then neither covers a fitted picture's top rows nor moves
    // it from under the pointer. The cover follows the tool in hand.
    const Tool tool = s.tool.get();
    in.topInset = s.optionsBarHeight.get();
    in.barCover = tool == Tool::crop || tool == Tool::lint || tool == Tool::clone ? s.optionsBarHeight.get() : 0;
    in.fitRequest = s.fitRequest.get();
    in.actualSizeRequest = s.actualSizeRequest.get();
    in.zoomInRequest = s.zoomInRequest.get();
    in.zoomOutRequest = s.zoomOutRequest.get();
    in.centerRequest = s.centerRequest.get();
    in.viewRequest = s.viewRequest.get();
    in.viewTarget = s.viewTarget;
    in.centerTarget = s.centerTarget;
    in.lintDoneRequest = s.lintDoneTick.get();
    in.repairDoneRequest = s.repairDoneTick.get();
    in.cloneSource = s.cloneSource.get();
    in.cloneOffset = s.cloneOffset.get();
    in.optionHeld = s.optionHeld.get();
    in.straightenActive = s.straightenActive.get();
    in.pickingNeutral = s.pickingNeutral.get();
    // Pushed in the order openSkips gives, because callbacksTo turns a ring's position back into a
    // mark by that order.
    for (const auto& ring : openSkips(s)) in.skippedRings.push_back(ring.rect);
    // Requires the state to be owned by a shared pointer; otherwise shared_from_this throws.
    in.canvasColor = canvasShadedColor(s.shared_from_this());
    return in;
}

std::vector<SkipRing> openSkips(AppState& s) {
    std::vector<SkipRing> rings;
    auto doc = s.current();
    // Marks are boxes in the upright scan, and no rings are offered while the overlay is hidden or
    // the picture is straightened.
    if (!s.showOverlay.get() || !doc || doc->straighten.get() != 0) return rings;
    const auto& vetoed = doc->vetoed.get();
    for (std::size_t i = 0; i < vetoed.size(); ++i) {
        const auto& m = vetoed[i];
        // Marks that already have an answer, whichever it is, and boxes without exactly four
        // numbers get no ring.
        if (m.confirmed.has_value() || m.box.size() != 4) continue;
        const double x0 = static_cast<double>(m.box[0]), y0 = static_cast<double>(m.box[1]);
        // The box holds inclusive corners, hence the + 1: 10, 20, 14, 20 becomes a rectangle 5
        // wide and 1 high. The index is the place in the full list, so if mark 0 is answered, ring
        // 0 carries index 1.
        rings.push_back({Rect{x0, y0, static_cast<double>(m.box[2]) - x0 + 1, static_cast<double>(m.box[3]) - y0 + 1}, i});
    }
    return rings;
}

std::string cleanedTaskKey(AppState& s) {
    auto doc = s.current();
    // Changes when the document, the cleaned switch or the tick does. Without a document the first
    // part is empty, as in "|false|3".
    return (doc ? doc->id : std::string()) + "|" + (s.showCleaned.get() ? "true" : "false") + "|" +
           std::to_string(s.cleanedTick.get());
}

CanvasCallbacks callbacksTo(const std::shared_ptr<AppState>& state) {
    // The callbacks hold the state weakly, so a queued one neither keeps it alive nor touches it
    // after it has gone.
    std::weak_ptr<AppState> weak = state;
    CanvasCallbacks cb;
    cb.onCropChange = [weak](std::optional<Rect> r) {
        if (auto s = weak.lock()) s->setCrop(r, true);
    };
    cb.onStraightenChange = [weak](Pt a, Pt b) {
        if (auto s = weak.lock()) s->setStraighten(a, b);
    };
    cb.onStraightenAngle = [weak](double a) {
        if (auto s = weak.lock()) s->setStraightenAngle(a);
    };
    cb.onStroke = [weak](std::vector<Pt> pts, double r) {
        if (auto s = weak.lock()) s->stroke(pts, r);
    };
    cb.onStrokeEnd = [weak] {
        if (auto s = weak.lock()) s->strokeEnded();
    };
    cb.onViewport = [weak](Rect r, std::vector<Pt> quad) {
        if (auto s = weak.lock()) {
            // The rectangle and the quad are stored before the refresh is scheduled, so that it
            // can work from the new view.
            s->canvasViewport = r;
            s->canvasViewportQuad = quad;
            s->scheduleDetailOverlayRefresh();
        }
    };
    cb.onViewExamined = [weak](Pt c, double r) {
        if (auto s = weak.lock()) s->markViewExamined(c, r);
    };
    cb.onZoom = [weak](double m) {
        // The canvas reports a factor and the state keeps percent: 0.5 becomes 50.
        if (auto s = weak.lock()) s->zoomPercent = m * 100;
    };
    cb.onFitted = [weak](bool fitted) {
        if (auto s = weak.lock()) s->canvasAtFit = fitted;
    };
    cb.onNeutralSample = [weak](Rect r) {
        if (auto s = weak.lock()) s->neutralize(r);
    };
    // A ring index is a position in the rings as drawn; the marks may have
    // changed since, so the list is taken again and an index past it dropped.
    auto answer = [weak](int ring, bool repair) {
        auto s = weak.lock();
        if (!s || ring < 0) return;
        const auto rings = openSkips(*s);
        if (static_cast<std::size_t>(ring) >= rings.size()) return;
        // Ring positions skip answered marks, so the position is translated to the index in the
        // full list before the state is called.
        const std::size_t index = rings[static_cast<std::size_t>(ring)].vetoedIndex;
        if (repair)
            s->repairSkipped(index);
        else
            s->confirmSkipped(index);
    };
    cb.onRepairSkipped = [answer](int i) { answer(i, true); };
    cb.onConfirmSkipped = [answer](int i) { answer(i, false); };
    return cb;
}

}  // namespace derodedo::canvas
