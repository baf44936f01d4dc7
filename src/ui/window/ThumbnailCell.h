#pragma once
// One frame of the filmstrip, painted by the strip's list view: the picture
// as it will be exported inside the cell's lane, the ring of the current and
// selected images, the state badges and the file name.

#include "ui/window/CellPictures.h"
#include "ui/window/StripRules.h"

#include <QStyledItemDelegate>

#include <functional>
#include <memory>

namespace derodedo {
class AppState;
class ImageDoc;
}  // namespace derodedo

namespace derodedo::ui {

class FilmstripModel;

class ThumbnailCell final : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Look {
        bool horizontal = false;
        double side = 68;
        double laneAspect = 1.5;
    };

    ThumbnailCell(std::shared_ptr<AppState> state, const FilmstripModel* model, QObject* parent = nullptr);

    void setLook(const Look& look) { look_ = look; }
    const Look& look() const { return look_; }
    CellPictures& pictures() { return pictures_; }

    // What the cell knows of its document.
    static strip::CellInputs inputs(const ImageDoc& doc, double laneAspect);
    // The cell's lane and the picture's rectangle in a cell whose top-left
    // corner is at the origin.
    strip::SizeF laneOf(const ImageDoc& doc) const;
    QRectF pictureRect(const ImageDoc& doc) const;

    // Has the pictures of rows first to last made together, for a paint at
    // `dpr` that is about to draw them.
    void prepare(int first, int last, qreal dpr) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::shared_ptr<AppState> state_;
    const FilmstripModel* model_;
    Look look_;
    mutable CellPictures pictures_;
};

}  // namespace derodedo::ui
