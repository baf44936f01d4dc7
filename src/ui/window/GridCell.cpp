/*
 * Lays out and paints one image of the grid. The geometry is worked out in one chain, from the
 * cell to the picture's square to the fitted picture and the turn buttons, and the painting, the
 * preparing ahead and the list's hit tests all go through it, so what is drawn and what is clicked
 * agree. Painting takes the best picture at hand, from the finished one down to a placeholder, and
 * then lays the badges, the ring, the hover buttons and the caption over it. The ground behind the
 * picture is shared with the list, so both sides must agree on which area the cell fills itself.
 */
#include "ui/window/GridCell.h"

#include "app/state/AppState.h"
#include "document/ImageDoc.h"
#include "ui/kit/Symbols.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/CellPaint.h"
#include "ui/window/FilmstripModel.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace derodedo::ui {

// The model is kept as a plain pointer and read at each paint, so it must outlive the delegate.
GridCell::GridCell(std::shared_ptr<AppState> state, const FilmstripModel* model, QObject* parent)
    : QStyledItemDelegate(parent), state_(std::move(state)), model_(model) {}

// Copies out just what the fitting rules need. Without a thumbnail or a crop the matching field
// keeps its default.
strip::GridInputs GridCell::inputs(const ImageDoc& doc) {
    strip::GridInputs in;
    if (const auto& t = doc.thumbnail.get())
        in.thumbPixels = strip::SizeF{static_cast<double>(t->width()), static_cast<double>(t->height())};
    if (const auto& c = doc.cropRect.get()) in.crop = strip::UnitRect{c->x, c->y, c->width, c->height};
    in.displayRotation = doc.displayRotation();
    return in;
}

// Picture square, gap and caption are centred as one column: if they add up to 180 in a cell 200
// high, the square starts 10 below the cell's top. A column taller than the cell starts at the top
// instead of above it. While the column fits, a larger rectangle centred on the cell gives the
// same square.
QRectF GridCell::pictureSquare(const QRectF& cell) const {
    const double b = strip::gridPictureSide(side_);
    const double column = b + strip::captionGap + cellpaint::captionHeight();
    const double top = cell.y() + std::max(0.0, (cell.height() - column) / 2);
    return QRectF(cell.x() + (cell.width() - b) / 2, top, b, b);
}

// The crop and the rotation set the aspect, the square's side limits the size, and the result is
// centred in the square. The size depends only on the cell's size, not on its place.
QRectF GridCell::pictureRect(const ImageDoc& doc, const QRectF& cell) const {
    const QRectF sq = pictureSquare(cell);
    const auto drawn = strip::gridDrawnSize(strip::gridDrawnAspect(inputs(doc)), sq.width());
    return QRectF(sq.center().x() - drawn.width / 2, sq.center().y() - drawn.height / 2, drawn.width, drawn.height);
}

std::pair<QRectF, QRectF> GridCell::turnButtons(const QRectF& cell) const {
    const QRectF sq = pictureSquare(cell);
    // Two 22 × 20 buttons 6 apart on a capsule inset 4, 4 below the top.
    const double w = 4 + 22 + 6 + 22 + 4;
    // The capsule is 58 wide. Around a centre at 100 it starts at 71, which puts the left button
    // at 75 to 97 and the right one at 103 to 125.
    const double x = sq.center().x() - w / 2, y = sq.y() + 4 + 4;
    return {QRectF(x + 4, y, 22, 20), QRectF(x + 4 + 22 + 6, y, 22, 20)};
}

// Rounds to the nearest pixel, so 100.4 points at a ratio of 1.5 give 151. A sliver of a picture
// still gets one pixel each way.
QSize GridCell::devicePixels(const QRectF& picture, qreal dpr) {
    return QSize(std::max(1, static_cast<int>(std::lround(picture.width() * dpr))),
                 std::max(1, static_cast<int>(std::lround(picture.height() * dpr))));
}

void GridCell::prepare(const ImageDoc& doc, qreal dpr) const {
    if (!doc.thumbnail.get()) return;
    const QRectF pic = pictureRect(doc, QRectF(0, 0, side_, side_));
    // Called for its effect on the cache alone. Size and corner must be worked out just as in
    // paint(), or the picture made here would not be the one asked for there.
    pictures_.picture(doc, CellPictures::Kind::grid, devicePixels(pic, dpr), cellpaint::cornerRadius * dpr);
}

QRect GridCell::ownGround(const ImageDoc& doc, const QRect& slot) const {
    if (!ground_.isValid() || ground_.alpha() != 255 || !doc.thumbnail.get()) return {};
    // The same centring as in paint(); if the two drifted apart, the list would leave out ground
    // that the cell does not fill.
    const QRectF cell(slot.x() + (slot.width() - side_) / 2, slot.y() + (slot.height() - side_) / 2, side_, side_);
    const QRectF pic = pictureRect(doc, cell);
    // A whole point inside the picture's bounds: whichever way the picture
    // lands on the device pixels, it covers this.
    const int left = static_cast<int>(std::ceil(pic.left())) + 1, top = static_cast<int>(std::ceil(pic.top())) + 1;
    // Rounded inward like the left and top edges: a picture from 10.3 to 110.7 gives 12 to 109. A
    // picture too small for that gives an empty area, and the list paints all of the ground.
    const int right = static_cast<int>(std::floor(pic.right())) - 1;
    const int bottom = static_cast<int>(std::floor(pic.bottom())) - 1;
    if (right <= left || bottom <= top) return {};
    return QRect(left, top, right - left, bottom - top);
}

// The same for each row, whatever the image's shape.
QSize GridCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    const int s = static_cast<int>(std::lround(side_));
    return QSize(s, s);
}

void GridCell::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto d = model_->doc(index.row());
    if (!d) return;
    const ImageDoc& doc = *d;
    const Palette pal = paletteOf(option.widget);
    const bool active = state_->currentID.get() && *state_->currentID.get() == doc.id;
    const bool selected = state_->selectedIDs->contains(doc.id);
    // The cell is side × side, centred in the grid's slot.
    const QRectF cell(option.rect.x() + (option.rect.width() - side_) / 2,
                      option.rect.y() + (option.rect.height() - side_) / 2, side_, side_);
    const QRectF sq = pictureSquare(cell);
    const QRectF pic = pictureRect(doc, cell);

    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal dpr = p->device()->devicePixelRatioF();
    const QSize px = devicePixels(pic, dpr);
    const bool thumbed = doc.thumbnail.get() != nullptr;
    const double corner = cellpaint::cornerRadius * dpr;
    bool opaqueInside = false;
    // A null image means that the picture of this size is not ready yet, and the branches below
    // fall back in turn.
    const QImage img = thumbed ? pictures_.picture(doc, CellPictures::Kind::grid, px, corner, &opaqueInside) : QImage();
    // The list leaves the ground in `own` to this paint.
    const QRect own = ownGround(doc, option.rect);
    // Whichever branch runs has to cover `own`, by filling it first or by handing the ground
    // colour to the drawing call, since the list has left it out.
    const bool failed = doc.loadFailed.get();
    if (failed) {
        // Unreadable: said so even where a thumbnail was made of it before.
        if (!own.isEmpty()) p->fillRect(own, ground_);
        cellpaint::drawPlaceholder(*p, pic, true, pal.text, pal.secondary, cellTroubleWord(doc));
    } else if (!img.isNull()) {
        if (own.isEmpty()) cellpaint::drawPicture(*p, pic, img);
        else cellpaint::drawPictureOnGround(*p, pic, img, opaqueInside ? CellPictures::cornerSquare(corner) : -1, ground_);
    } else if (const QImage before = thumbed ? pictures_.earlier(doc, CellPictures::Kind::grid) : QImage();
               !before.isNull()) {
        // Until the picture of this size lands: the one of the size before.
        if (!own.isEmpty()) p->fillRect(own, ground_);
        p->drawImage(pic, before);
    } else if (!thumbed || !CellPictures::drawThumbnail(*p, pic, doc, own.isEmpty() ? QColor() : ground_)) {
        // `own` can hold an area here only when drawThumbnail returned false; without a thumbnail
        // ownGround gives an empty one.
        if (!own.isEmpty()) p->fillRect(own, ground_);
        cellpaint::drawPlaceholder(*p, pic, doc.loadFailed.get(), pal.text, pal.secondary);
    }
    std::vector<cellpaint::Badge> badges;
    if (failed) badges.push_back(cellpaint::unreadableBadge());
    if (doc.hasDetection.get()) badges.push_back({"magnifyingglass", cellpaint::blue()});
    if (doc.hasEdits) badges.push_back({"paintbrush.pointed.fill", cellpaint::orange()});
    // The lost repair is reported only while no new repair is there; an unreadable image carries
    // its own badge instead.
    if (!failed && !doc.hasRepair.get() && doc.repairLostReason)
        badges.push_back({"exclamationmark.triangle.fill", cellpaint::red()});
    // A repair that no longer covers every mark is not called done.
    if (doc.hasRepair.get())
        badges.push_back({"checkmark", doc.repairIsStale() ? cellpaint::yellow() : cellpaint::green()});
    if (!doc.unsaved->empty()) badges.push_back({"square.and.arrow.down", cellpaint::red()});
    cellpaint::drawBadges(*p, pic, badges, 9, 4, 3);
    cellpaint::drawRing(*p, pic, active, selected, pal.accent);

    if (hoverRow_ == index.row()) {
        const auto [left, right] = turnButtons(cell);
        // Growing the two buttons by 4 on each side gives back the capsule that turnButtons laid
        // them out on, 58 by 28.
        const QRectF capsule = left.united(right).adjusted(-4, -4, 4, 4);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0, 0, 0, 140));
        p->drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        for (const auto& [r, name] : {std::pair{left, "rotate.left"}, std::pair{right, "rotate.right"}}) {
            const QPixmap pm = symbolPixmap(name, QSizeF(12, 12), Qt::white, dpr);
            if (!pm.isNull()) p->drawPixmap(QRectF(r.center().x() - 6, r.center().y() - 6, 12, 12), pm, pm.rect());
        }
    }

    // Hung from the square and not from the picture, so the names along a row line up whether the
    // images are wide or tall.
    const QRectF caption(sq.x(), sq.bottom() + strip::captionGap, sq.width(), cellpaint::captionHeight());
    cellpaint::drawCaption(*p, caption, doc.name(),
                           active || selected ? pal.text : pal.secondary);
    p->restore();
}

}  // namespace derodedo::ui
