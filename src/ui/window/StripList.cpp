#include "ui/window/StripList.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <QContextMenuEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace derodedo::ui {

namespace {

// A scroll over a long roll moves the handle less than a pixel a frame: the
// bar is repainted only when its handle lands elsewhere (the style draws the
// rest of it the same at any value, but at either end, where the arrow
// there may change), and then only where the handle was and is. A whole bar
// at a dense screen's ratio is a gradient fill of more rows than the raster
// engine fills on the painting thread: it hands them to Qt's thread pool in
// parts and waits for each, dozens of times a frame, behind whatever else
// keeps the processors busy.
class StripScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override {
        if (change == SliderValueChange && !atEnd() && !painted_.isNull()) {
            const QRect now = handle();
            // A pixel around each: the handle's outline is antialiased.
            if (now != painted_) update(QRegion(painted_.adjusted(-1, -1, 1, 1)) + now.adjusted(-1, -1, 1, 1));
            return;
        }
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* e) override {
        QScrollBar::paintEvent(e);
        painted_ = atEnd() ? QRect() : handle();
    }

private:
    bool atEnd() const { return value() == minimum() || value() == maximum(); }
    QRect handle() const {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
    }
    // The handle as last painted; null after a paint at either end.
    QRect painted_;
};

}  // namespace

StripList::StripList(QWidget* parent) : QListView(parent) {
    setVerticalScrollBar(new StripScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new StripScrollBar(Qt::Horizontal, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::SinglePass);
}

KeyModifiers StripList::modifiers(Qt::KeyboardModifiers m) {
    // Ctrl stands for the command key, Alt for option, Meta for control.
    KeyModifiers k;
    k.shift = m.testFlag(Qt::ShiftModifier);
    k.command = m.testFlag(Qt::ControlModifier);
    k.option = m.testFlag(Qt::AltModifier);
    k.control = m.testFlag(Qt::MetaModifier);
    return k;
}

std::pair<int, int> StripList::visibleRows() const { return rowsIn(viewport()->rect()); }

std::pair<int, int> StripList::rowsIn(const QRect& area) const {
    const int n = model() ? model()->rowCount() : 0;
    if (n == 0 || area.isEmpty()) return {-1, -1};
    const bool across = flow() == QListView::LeftToRight && !isWrapping();
    auto rect = [&](int r) { return visualRect(model()->index(r, 0)); };
    // The first row whose far edge reaches into the area: far edges grow
    // with the row along the flow.
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const QRect r = rect(mid);
        const bool reached = across ? r.right() >= area.left() : r.bottom() >= area.top();
        if (reached) hi = mid;
        else lo = mid + 1;
    }
    int first = -1, last = -1;
    for (int r = lo; r < n; ++r) {
        const QRect c = rect(r);
        if (across ? c.left() > area.right() : c.top() > area.bottom()) break;
        if (c.intersects(area)) {
            if (first < 0) first = r;
            last = r;
        }
    }
    return {first, last};
}

void StripList::mousePressEvent(QMouseEvent* e) {
    const QModelIndex i = indexAt(e->position().toPoint());
    if (e->button() != Qt::LeftButton || !i.isValid()) {
        e->accept();
        return;
    }
    if (onPressInside && onPressInside(i.row(), e->position().toPoint())) {
        e->accept();
        return;
    }
    if (onClick) onClick(i.row(), modifiers(e->modifiers()));
    e->accept();
}

void StripList::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

void StripList::mouseDoubleClickEvent(QMouseEvent* e) {
    const QModelIndex i = indexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && i.isValid()) {
        if (onPressInside && onPressInside(i.row(), e->position().toPoint())) {
            e->accept();
            return;
        }
        if (onDoubleClick) onDoubleClick(i.row());
        else if (onClick) onClick(i.row(), modifiers(e->modifiers()));
    }
    e->accept();
}

void StripList::mouseMoveEvent(QMouseEvent* e) {
    if (onHover) onHover(e->position().toPoint());
    e->accept();
}

void StripList::leaveEvent(QEvent* e) {
    if (onLeave) onLeave();
    QListView::leaveEvent(e);
}

void StripList::contextMenuEvent(QContextMenuEvent* e) {
    const QModelIndex i = indexAt(e->pos());
    if (i.isValid() && onContextMenu) onContextMenu(i.row(), e->globalPos());
    e->accept();
}

void StripList::keyPressEvent(QKeyEvent* e) { e->ignore(); }

void StripList::setGround(const QColor& color) {
    if (color == ground_) return;
    ground_ = color;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, color.isValid() && color.alpha() == 255);
    viewport()->update();
}

void StripList::paintEvent(QPaintEvent* e) {
    const auto [first, last] = beforePaint || ownGround ? rowsIn(e->rect()) : std::pair{-1, -1};
    if (ground_.isValid()) {
        QRegion fill = e->region();
        if (ownGround && first >= 0) fill -= ownGround(first, last);
        QPainter p(viewport());
        for (const QRect& r : fill) p.fillRect(r, ground_);
    }
    if (beforePaint && first >= 0) beforePaint(first, last);
    QListView::paintEvent(e);
}

void StripList::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    geometryChanged();
}

void StripList::resizeEvent(QResizeEvent* e) {
    QListView::resizeEvent(e);
    geometryChanged();
}

void StripList::updateGeometries() {
    QListView::updateGeometries();
    geometryChanged();
}

void StripList::geometryChanged() {
    if (inGeometry_ || !onGeometry) return;
    inGeometry_ = true;
    onGeometry();
    inGeometry_ = false;
}

void StripList::scrollToRow(int row, QScrollBar* bar, bool animated) {
    if (scrollAnimation_) scrollAnimation_->stop();
    const int from = bar->value();
    scrollTo(model()->index(row, 0), QAbstractItemView::EnsureVisible);
    const int to = bar->value();
    if (!animated || to == from) return;
    // Back where it was, then glide there.
    bar->setValue(from);
    if (!scrollAnimation_ || scrollAnimation_->targetObject() != bar) {
        delete scrollAnimation_;
        scrollAnimation_ = new QPropertyAnimation(bar, "value", this);
        scrollAnimation_->setDuration(250);
        scrollAnimation_->setEasingCurve(QEasingCurve::InOutCubic);
    }
    scrollAnimation_->setStartValue(from);
    scrollAnimation_->setEndValue(to);
    scrollAnimation_->start();
}

}  // namespace derodedo::ui
