/*
 * Measures and paints one filmstrip row from its document. The document's state and the current
 * look are gathered into plain inputs, from which the strip rules give the lane and the picture's
 * rectangle. The size hint, the advance making of pictures and the painting share that path, so
 * they agree on geometry. The view can have a run of rows prepared first; painting then asks the
 * same picture store for each one and falls back to a placeholder when no image comes back.
 */
#include "ui/window/ThumbnailCell.h"

#include "app/state/AppState.h"
#include "document/ImageDoc.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/CellPaint.h"
#include "ui/window/FilmstripModel.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace derodedo::ui {

ThumbnailCell::ThumbnailCell(std::shared_ptr<AppState> state, const FilmstripModel* model, QObject* parent)
    : QStyledItemDelegate(parent), state_(std::move(state)), model_(model) {}

strip::CellInputs ThumbnailCell::inputs(const ImageDoc& doc, double laneAspect) {
    strip::CellInputs in;
    in.headerAspect = doc.headerAspect.get();
    in.laneAspect = laneAspect;
    // Crop and thumbnail size stay unset, not zero, when the document has none, so the rules can
    // tell "no crop" from an empty one.
    if (const auto& c = doc.cropRect.get()) in.crop = strip::UnitRect{c->x, c->y, c->width, c->height};
    in.straighten = doc.straighten.get();
    in.displayRotation = doc.displayRotation();
    if (const auto& t = doc.thumbnail.get())
        in.thumbPixels = strip::SizeF{static_cast<double>(t->width()), static_cast<double>(t->height())};
    return in;
}

strip::SizeF ThumbnailCell::laneOf(const ImageDoc& doc) const {
    return strip::lane(inputs(doc, look_.laneAspect), look_.side, look_.horizontal);
}

// Centres the fitted picture in the lane, relative to the cell's own corner; paint() moves it to
// the item. A square picture in a 90 × 60 lane is drawn 60 × 60 at x = 15, y = 0.
QRectF ThumbnailCell::pictureRect(const ImageDoc& doc) const {
    const auto in = inputs(doc, look_.laneAspect);
    const auto lane = strip::lane(in, look_.side, look_.horizontal);
    const auto drawn = strip::drawnSize(strip::drawnAspect(in), lane);
    return QRectF((lane.width - drawn.width) / 2, (lane.height - drawn.height) / 2, drawn.width, drawn.height);
}

QSize ThumbnailCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto d = model_->doc(index.row());
    // A row without a document gets an invalid size, not a zero one.
    if (!d) return {};
    const auto lane = laneOf(*d);
    const double h = lane.height + strip::captionGap + cellpaint::captionHeight();
    // Rounded up so that a fractional lane is not cut: a width of 73.4 reserves 74.
    return QSize(static_cast<int>(std::ceil(lane.width)), static_cast<int>(std::ceil(h)));
}

namespace {

QSize devicePixels(const QRectF& picture, qreal dpr) {
    // Rounds to the nearest device pixel but never below 1, so a very thin picture still asks for
    // a real image. 68.4 points at a ratio of 1.5 give 102.6, so 103 pixels.
    return QSize(std::max(1, static_cast<int>(std::lround(picture.width() * dpr))),
                 std::max(1, static_cast<int>(std::lround(picture.height() * dpr))));
}

}  // namespace

void ThumbnailCell::prepare(int first, int last, qreal dpr) const {
    std::vector<CellPictures::Ask> asks;
    std::vector<DocPtr> held;
    // Both ends are included. A negative first row ends the loop at once, and rows without a
    // document or thumbnail are passed over.
    for (int r = first; r >= 0 && r <= last; ++r) {
        const auto d = model_->doc(r);
        if (!d || !d->thumbnail.get()) continue;
        // Kind, pixel size and corner radius must be worked out as in paint(); otherwise the
        // pictures made here are not the ones it asks for.
        asks.push_back({d.get(), CellPictures::Kind::strip, devicePixels(pictureRect(*d), dpr),
                        cellpaint::cornerRadius * dpr});
        // The requests carry bare pointers, so the documents are held here until makeTogether()
        // has returned.
        held.push_back(d);
    }
    pictures_.makeTogether(asks);
}

void ThumbnailCell::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto d = model_->doc(index.row());
    if (!d) return;
    const ImageDoc& doc = *d;
    const Palette pal = paletteOf(option.widget);
    const bool active = state_->currentID.get() && *state_->currentID.get() == doc.id;
    const bool selected = state_->selectedIDs->contains(doc.id);
    const bool inCorpus = state_->devMode() && state_->isInCorpus(*d);

    const auto lane = laneOf(doc);
    // The lane sits at the top of the item, centred across it.
    const QPointF origin(option.rect.x() + (option.rect.width() - lane.width) / 2, option.rect.y());
    // Only the position changes here; width and height stay those prepare() used, so the pixel
    // size comes out the same.
    const QRectF pic = pictureRect(doc).translated(origin);

    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal dpr = p->device()->devicePixelRatioF();
    const QSize px = devicePixels(pic, dpr);
    // A file found unreadable shows so even where a thumbnail was made of it
    // before (or of the strips a cut-short file still has).
    const bool failed = doc.loadFailed.get();
    const QImage img = doc.thumbnail.get() && !failed
                           ? pictures_.picture(doc, CellPictures::Kind::strip, px, cellpaint::cornerRadius * dpr)
                           : QImage();
    if (!img.isNull()) {
        cellpaint::drawPicture(*p, pic, img);
    } else {
        cellpaint::drawPlaceholder(*p, pic, failed, pal.text, pal.secondary, cellTroubleWord(doc));
    }

    std::vector<cellpaint::Badge> badges;
    if (failed) badges.push_back(cellpaint::unreadableBadge());
    if (doc.hasDetection.get()) badges.push_back({"magnifyingglass", cellpaint::blue()});
    if (doc.hasEdits) badges.push_back({"paintbrush.pointed.fill", cellpaint::orange()});
    // The warning needs a missing repair and the check mark below needs a present one, so a cell
    // never shows both. An unreadable file shows only its own badge in place of this warning.
    if (!failed && !doc.hasRepair.get() && doc.repairLostReason)
        badges.push_back({"exclamationmark.triangle.fill", cellpaint::red()});
    // A repair that no longer covers every mark is not called done.
    if (doc.hasRepair.get())
        badges.push_back({"checkmark", doc.repairIsStale() ? cellpaint::yellow() : cellpaint::green()});
    if (!doc.unsaved->empty()) badges.push_back({"square.and.arrow.down", cellpaint::red()});
    if (doc.returnedToHost.get()) badges.push_back({"arrowshape.turn.up.left.fill", cellpaint::teal()});
    if (inCorpus)
        badges.push_back({"tray.full.fill", doc.editsCommitted ? cellpaint::purple() : cellpaint::orange()});
    cellpaint::drawBadges(*p, pic, badges, 8, 3, 3);
    cellpaint::drawRing(*p, pic, active, selected, pal.accent);

    // Uses the same gap and caption height that sizeHint() reserved below the lane.
    const QRectF caption(origin.x(), origin.y() + lane.height + strip::captionGap, lane.width,
                         cellpaint::captionHeight());
    cellpaint::drawCaption(*p, caption, doc.name(),
                           active || selected ? pal.text : pal.secondary);
    p->restore();
}

}  // namespace derodedo::ui
