#pragma once
// The list view under the filmstrip and the grid: it paints cells through
// its delegate and hands clicks, double clicks, secondary clicks, pointer
// moves and every change of what is on screen to its owner. It keeps no
// selection or current item of its own (the state holds those) and takes no
// keys: the application's key handler and the window's shortcuts have them.

#include "app/state/KeyEvent.h"

#include <QColor>
#include <QListView>
#include <QRegion>

class QPropertyAnimation;
class QScrollBar;

#include <functional>
#include <utility>

namespace derodedo::ui {

class StripList final : public QListView {
    Q_OBJECT
public:
    // Brings `row` into view along `bar`; when animated, glides there over a
    // quarter second from where it was.
    void scrollToRow(int row, QScrollBar* bar, bool animated);

    explicit StripList(QWidget* parent = nullptr);

    std::function<void(int row, const KeyModifiers&)> onClick;
    std::function<void(int row)> onDoubleClick;
    std::function<void(int row, const QPoint& global)> onContextMenu;
    // Pointer moves over the cells (the point in viewport coordinates), and
    // the pointer leaving them.
    std::function<void(const QPoint&)> onHover;
    std::function<void()> onLeave;
    // A press the owner takes before the click (e.g. a cell's own button).
    std::function<bool(int row, const QPoint&)> onPressInside;
    // After every scroll, resize and layout.
    std::function<void()> onGeometry;

    // The rows whose cells intersect the visible area, first and last (-1, -1
    // when none); rows are laid out in order along the flow.
    std::pair<int, int> visibleRows() const;
    // The same for the rows whose cells intersect `area` (viewport
    // coordinates).
    std::pair<int, int> rowsIn(const QRect& area) const;

    // Before the cells of rows first to last are painted.
    std::function<void(int first, int last)> beforePaint;
    // The area (viewport coordinates) that the cells of rows first to last
    // paint wholly, their own ground included: the list fills its ground
    // only around it.
    std::function<QRegion(int first, int last)> ownGround;

    static KeyModifiers modifiers(Qt::KeyboardModifiers m);

    // Paints the cells' ground itself in `color`, its viewport opaque: a
    // scroll then moves what stays on screen and paints only the band it
    // uncovers, where a see-through viewport repaints whole.
    void setGround(const QColor& color);

    // Room kept around the cells (the grid's margins).
    void setMargins(const QMargins& m) {
        if (viewportMargins() != m) setViewportMargins(m);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* e) override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* e) override;

private:
    QColor ground_;
    QPropertyAnimation* scrollAnimation_ = nullptr;
    void geometryChanged();
    bool inGeometry_ = false;
};

}  // namespace derodedo::ui
