#pragma once
// One image of the grid, painted by the grid's list view: the picture cut to
// its crop and turned, fitted into a square, the ring, the state badges, the
// turn buttons while the pointer is over the picture, and the file name.

#include "ui/window/CellPictures.h"
#include "ui/window/StripRules.h"

#include <QColor>
#include <QStyledItemDelegate>

#include <memory>
#include <utility>

namespace derodedo {
class AppState;
class ImageDoc;
}  // namespace derodedo

namespace derodedo::ui {

class FilmstripModel;

class GridCell final : public QStyledItemDelegate {
    Q_OBJECT
public:
    GridCell(std::shared_ptr<AppState> state, const FilmstripModel* model, QObject* parent = nullptr);

    void setSide(double side) { side_ = side; }
    double side() const { return side_; }
    // The row whose picture the pointer is over (-1: none).
    void setHoverRow(int row) { hoverRow_ = row; }
    int hoverRow() const { return hoverRow_; }
    CellPictures& pictures() { return pictures_; }
    // The list's ground colour, when opaque: each cell then paints its own
    // ground under its picture, and `ownGround` tells the list where.
    void setGround(const QColor& color) { ground_ = color; }
    // The area of a cell in `slot` that its paint covers wholly (the ground
    // around the picture excepted): empty when it leaves it to the list.
    QRect ownGround(const ImageDoc& doc, const QRect& slot) const;

    static strip::GridInputs inputs(const ImageDoc& doc);
    // In a cell drawn in `cell`: the picture area's square, the picture, and
    // the left and right turn buttons.
    QRectF pictureSquare(const QRectF& cell) const;
    QRectF pictureRect(const ImageDoc& doc, const QRectF& cell) const;
    std::pair<QRectF, QRectF> turnButtons(const QRectF& cell) const;
    // The picture's size in device pixels.
    static QSize devicePixels(const QRectF& picture, qreal dpr);

    // Has the picture of `doc` made ahead, as a cell of this size would
    // draw it at `dpr`, when its thumbnail is there.
    void prepare(const ImageDoc& doc, qreal dpr) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::shared_ptr<AppState> state_;
    const FilmstripModel* model_;
    double side_ = 200;
    int hoverRow_ = -1;
    QColor ground_;
    mutable CellPictures pictures_;
};

}  // namespace derodedo::ui
