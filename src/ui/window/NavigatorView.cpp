/*
 * Draws a small picture of the current scan with the visible area outlined, and turns presses and
 * drags on it into requests to centre the canvas. refresh() rebuilds the geometry and the picture
 * when the state or the observed document reports a change; painting and mouse handling then work
 * from that one geometry. The mapping between image pixels and box points runs through the photo's
 * quad on the straightened canvas, then the crop, then the display turn. The result goes into the
 * shared state as a target and a raised request count.
 */
#include "ui/window/NavigatorView.h"

#include "app/state/AppState.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/kit/Tip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace derodedo::ui {

namespace {

constexpr double pi = 3.14159265358979323846;

// A C++ remainder keeps the sign of its dividend, so -90 % 360 is -90; adding 360 and reducing
// again gives 270.
int normalTurn(int r) { return ((r % 360) + 360) % 360; }

}  // namespace

// ---------------------------------------------------------------- geometry

NavigatorGeometry NavigatorGeometry::of(std::int64_t width, std::int64_t height, double straighten,
                                        const std::optional<gfx::Rect>& unitCrop, int displayRotation) {
    NavigatorGeometry g;
    // An empty image leaves scale at 0, so valid() is false and neither picture nor drag is
    // attempted.
    if (width <= 0 || height <= 0) return g;
    g.W = static_cast<double>(width);
    g.H = static_cast<double>(height);
    const auto canvas = PictureGeometry::straightenedSize(width, height, straighten);
    g.Ws = canvas.width;
    g.Hs = canvas.height;
    if (straighten != 0) g.quad = PictureGeometry::straightenedPhotoQuad(width, height, straighten, 0);
    // toBox(), toImage() and photoAngle() index the quad unchecked, so it must leave here with
    // four corners; the plain image rectangle serves when nothing is straightened.
    if (g.quad.size() != 4) g.quad = {{0, 0}, {g.W, 0}, {g.W, g.H}, {0, g.H}};
    g.crop = {0, 0, g.Ws, g.Hs};
    if (unitCrop) {
        const gfx::Rect c{unitCrop->x * g.Ws, unitCrop->y * g.Hs, unitCrop->width * g.Ws, unitCrop->height * g.Hs};
        // A crop of one pixel or less on a side is passed over and the whole canvas stays, which
        // also keeps the scale from growing huge.
        if (c.width > 1 && c.height > 1) g.crop = c;
    }
    g.turn = displayRotation;
    const bool quarter = normalTurn(displayRotation) % 180 != 0;
    const double dw = quarter ? g.crop.height : g.crop.width;
    const double dh = quarter ? g.crop.width : g.crop.height;
    if (dw <= 0 || dh <= 0) return g;
    // The tighter limit wins. A 6000 × 4000 crop gets min(150/4000, 200/6000) = 0.0333 and a box
    // of 200 × 133.3; turned by 90 its sides swap, giving min(150/6000, 200/4000) = 0.025 and a
    // box of 100 × 150.
    g.scale = std::min(maxHeight / dh, maxWidth / dw);
    g.boxW = dw * g.scale;
    g.boxH = dh * g.scale;
    return g;
}

double NavigatorGeometry::photoAngle() const {
    return std::atan2(quad[1].y - quad[0].y, quad[1].x - quad[0].x) * 180.0 / pi;
}

QPointF NavigatorGeometry::toBox(Point image) const {
    const Point& p0 = quad[0];
    const Point& p1 = quad[1];
    const Point& p3 = quad[3];
    const double u = image.x / W, v = image.y / H;
    // u and v are fractions along the photo's top and left edges, so three corners fix the point;
    // the quad is taken to be a parallelogram.
    const double x = p0.x + u * (p1.x - p0.x) + v * (p3.x - p0.x);
    const double y = p0.y + u * (p1.y - p0.y) + v * (p3.y - p0.y);
    const double px = (x - crop.x) * scale, py = (y - crop.y) * scale;
    switch (normalTurn(turn)) {
    // At 90 the crop's top-left corner (px = 0, py = 0) lands at (boxW, 0), the box's top right.
    case 90: return {boxW - py, px};
    case 180: return {boxW - px, boxH - py};
    case 270: return {py, boxH - px};
    default: return {px, py};
    }
}

NavigatorGeometry::Point NavigatorGeometry::toImage(QPointF box) const {
    // A drag may leave the widget; clamping makes it ask for the nearest point on the box's edge.
    const double qx = std::clamp(box.x(), 0.0, boxW);
    const double qy = std::clamp(box.y(), 0.0, boxH);
    const double s = scale;
    double x, y;
    // These cases undo the switch in toBox() one for one, so a change to either needs the same
    // change in the other.
    switch (normalTurn(turn)) {
    case 270: x = (boxH - qy) / s + crop.x, y = qx / s + crop.y; break;
    case 180: x = (boxW - qx) / s + crop.x, y = (boxH - qy) / s + crop.y; break;
    case 90: x = qy / s + crop.x, y = (boxW - qx) / s + crop.y; break;
    default: x = qx / s + crop.x, y = qy / s + crop.y; break;
    }
    const Point e1{quad[1].x - quad[0].x, quad[1].y - quad[0].y};
    const Point e3{quad[3].x - quad[0].x, quad[3].y - quad[0].y};
    const Point d{x - quad[0].x, y - quad[0].y};
    const double det = e1.x * e3.y - e1.y * e3.x;
    Point p{x, y};
    // A quad folded flat cannot be undone: the canvas point stands.
    if (std::abs(det) > 1e-9) {
        // Solves d = u * e1 + v * e3 by Cramer's rule, the inverse of the edge fractions used in
        // toBox().
        const double u = (d.x * e3.y - d.y * e3.x) / det;
        const double v = (e1.x * d.y - d.x * e1.y) / det;
        p = {u * W, v * H};
    }
    // A straightened canvas has corners outside the photo; a point there is pulled to the photo's
    // edge.
    return {std::clamp(p.x, 0.0, W), std::clamp(p.y, 0.0, H)};
}

QPointF NavigatorGeometry::outlineCentre(const gfx::Rect& viewport) const {
    return toBox({viewport.x + viewport.width / 2, viewport.y + viewport.height / 2});
}

QPointF NavigatorGeometry::grabExtent(const std::vector<Point>& q) const {
    constexpr double slack = 3;
    if (q.size() != 4) return {slack, slack};
    // Half of each edge in box points, plus slack so a tiny outline can still be grabbed: 800
    // image pixels at scale 0.025 give 10 + 3 = 13.
    return {scale * std::hypot(q[1].x - q[0].x, q[1].y - q[0].y) / 2 + slack,
            scale * std::hypot(q[3].x - q[0].x, q[3].y - q[0].y) / 2 + slack};
}

// ---------------------------------------------------------------- view

NavigatorView::NavigatorView(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setCursor(Qt::OpenHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    tip(this, "Where you are in the image. Click or drag to move the view. Image ▸ Show Navigator hides it.");
    // The QPointer turns null when the widget dies, so a late notification does nothing.
    QPointer<NavigatorView> self(this);
    stateWatch_ = std::make_unique<Subscription>(state_->observe([self] {
        if (self) self->refresh();
    }));
    refresh();
}

NavigatorView::~NavigatorView() = default;

QSize NavigatorView::sizeHint() const {
    return {static_cast<int>(std::lround(geometry_.boxW)), static_cast<int>(std::lround(geometry_.boxH))};
}

void NavigatorView::watchDoc() {
    docWatch_.reset();
    if (!doc_) return;
    QPointer<NavigatorView> self(this);
    docWatch_ = std::make_unique<Subscription>(doc_->observe([self] {
        if (self) self->refresh();
    }));
}

void NavigatorView::refresh() {
    DocRef doc = state_->current();
    if (doc != doc_) {
        doc_ = doc;
        watchDoc();
    }
    geometry_ = doc_ ? NavigatorGeometry::of(doc_->width, doc_->height, doc_->straighten.get(), doc_->cropRect.get(),
                                             doc_->displayRotation())
                     : NavigatorGeometry{};
    // The picture: the navigator's own rendering, else the thumbnail, else
    // the decoded scan.
    gfx::ImageRef ref = state_->navigatorImage.get();
    if (!ref && doc_) ref = doc_->thumbnail.get();
    if (!ref && doc_ && doc_->scan) ref = doc_->scan->cgImage;
    // Reducing and converting happen only for a different picture; other refreshes reuse picture_.
    if (ref != pictureRef_) {
        pictureRef_ = ref;
        // Drawn at most 200 × 150 points: a full-size scan is reduced first.
        gfx::ImageRef small = ref && std::max(ref->width(), ref->height()) > 640 ? ViewFacet::downscale(ref, 640) : ref;
        picture_ = small ? canvas::ScanCanvas::toQImage(small, false) : QImage();
    }
    const QSize want = sizeHint();
    // With no image the hint is 0 wide, and the widget keeps its last size.
    if (want != size() && want.width() > 0) {
        setFixedSize(want);
        updateGeometry();
    }
    update();
}

void NavigatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const NavigatorGeometry& g = geometry_;
    const QRectF box(0, 0, g.boxW, g.boxH);
    QPainterPath rounded;
    rounded.addRoundedRect(box, 4, 4);
    p.setClipPath(rounded);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(0.55 * 255)));
    if (g.valid()) {
        const double s = g.scale;
        // Each transform acts inside the ones before it, so a drawn point passes through them from
        // last to first: straightened, shifted by the crop, then turned. The restore below lets
        // the frame be drawn in plain box coordinates.
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
        // The crop frame turned about its centre in the box, ...
        p.translate(g.boxW / 2, g.boxH / 2);
        p.rotate(g.turn);
        p.translate(-g.crop.width * s / 2, -g.crop.height * s / 2);
        p.setClipRect(QRectF(0, 0, g.crop.width * s, g.crop.height * s), Qt::IntersectClip);
        // ... the straightened canvas placed so the crop's corner is at its origin, ...
        p.translate(-s * g.crop.x, -s * g.crop.y);
        // ... and the picture turned by the straighten angle on that canvas.
        p.translate(g.Ws * s / 2, g.Hs * s / 2);
        p.rotate(g.photoAngle());
        p.translate(-g.W * s / 2, -g.H * s / 2);
        if (!picture_.isNull()) p.drawImage(QRectF(0, 0, g.W * s, g.H * s), picture_);
        const auto& q = state_->canvasViewportQuad.get();
        if (q.size() == 4) {
            QPolygonF outline;
            // The outline is in image pixels, so the picture's transform carries it too. Scaling
            // the coordinates instead of the painter keeps the pen widths in points.
            for (const auto& pt : q) outline << QPointF(pt.x * s, pt.y * s);
            QPainterPath path;
            path.addPolygon(outline);
            path.closeSubpath();
            // The dark 3-point stroke leaves a 1-point rim on each side of the white one, which
            // shows the outline on light and dark scans alike.
            QPen under(QColor(0, 0, 0, qRound(0.6 * 255)), 3);
            under.setJoinStyle(Qt::MiterJoin);
            under.setMiterLimit(10);
            p.strokePath(path, under);
            QPen over(Qt::white, 1);
            over.setJoinStyle(Qt::MiterJoin);
            over.setMiterLimit(10);
            p.strokePath(path, over);
        }
        p.restore();
    }
    p.setPen(QPen(QColor(255, 255, 255, qRound(0.25 * 255)), 1));
    p.setBrush(Qt::NoBrush);
    // The half-point inset keeps the 1-point pen wholly inside the box.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

// Each event of a drag, the press included, asks the canvas for one new
// centre; a press on the outline keeps its offset from the outline's centre.
void NavigatorView::dragTo(QPointF location, std::optional<QPointF> start) {
    const NavigatorGeometry& g = geometry_;
    if (!g.valid()) return;
    if (start && !grabOffset_) {
        const QPointF centre = g.outlineCentre(state_->canvasViewport.get());
        const QPointF extent = g.grabExtent(state_->canvasViewportQuad.get());
        const QPointF d = *start - centre;
        // With the centre at (100, 75) and an extent of 13, a press at (104, 75) stores (4, 0), so
        // the target is still (100, 75) and the view does not jump. A press farther out stores
        // zero and centres the view on itself.
        grabOffset_ = std::abs(d.x()) <= extent.x() && std::abs(d.y()) <= extent.y() ? d : QPointF(0, 0);
    }
    const auto target = g.toImage(location - grabOffset_.value_or(QPointF(0, 0)));
    // The target is set before the count, so whoever reacts to the count reads the new point; the
    // count also rises when the target repeats.
    state_->centerTarget = target;
    state_->centerRequest = state_->centerRequest.get() + 1;
}

void NavigatorView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    grabOffset_.reset();
    dragTo(event->position(), event->position());
    event->accept();
}

void NavigatorView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    dragTo(event->position(), std::nullopt);
    event->accept();
}

void NavigatorView::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    grabOffset_.reset();
    event->accept();
}

}  // namespace derodedo::ui
