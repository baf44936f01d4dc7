/*
 * Shows the open images as a wrapping grid under a bar with the filter, the turn buttons and the
 * size slider. The controls write to the shared state, and its observer brings each change back
 * through one refresh, which updates the model, the column layout, the bar's texts and the page on
 * show. Scrolling, resizing and refreshing all end in a pass that compares the rows now visible
 * with those seen before, tells the state which images came and went, and has nearby pictures made
 * ahead. That pass needs the columns laid out first and does nothing while the view is hidden or
 * the empty page is up.
 */
#include "ui/window/GridView.h"

#include "app/state/AppState.h"
#include "document/ImageDoc.h"
#include "platform/MainLoop.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/CanvasShade.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/FilmstripModel.h"
#include "ui/window/FilterBar.h"
#include "ui/window/FrameContextMenu.h"
#include "ui/window/GridCell.h"
#include "ui/window/StripList.h"
#include "ui/window/StripRules.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace derodedo::ui {

namespace {

// The bar's look: one row on the deep panel colour.
class GridBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const Palette pal = paletteOf(this);
        p.fillRect(rect(), pal.panelDeep);
        // The hairline lies inside the bar, on its last row of pixels, which is why the layout's
        // bottom margin is one larger than the top one.
        p.fillRect(QRect(0, height() - 1, width(), 1), pal.hairline);
    }
};

// The keys hint gives up whole phrases from its end as the bar narrows, so
// it never shows half a word.
class PhraseHint final : public QLabel {
public:
    // The full list of phrases is kept apart from the label's text, which may have been cut short,
    // so a bar that widens again can bring them back.
    PhraseHint(const QString& text, QWidget* parent) : QLabel(parent), phrases_(text.split(QStringLiteral(" \u00b7 "))) {
        setMinimumWidth(0);
        // With the width ignored, the layout may make the label narrower than its text; otherwise
        // the hint would hold the bar open and no phrase would ever be dropped.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    // Adds phrases while the whole line still fits. If one, two and three phrases take 40, 90 and
    // 140, a width of 100 shows two. The first that does not fit ends the line, even if a shorter
    // one follows, and a width below 40 shows nothing.
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        const QFontMetrics fm(font());
        QString shown;
        for (const QString& phrase : phrases_) {
            const QString next = shown.isEmpty() ? phrase : shown + QStringLiteral(" \u00b7 ") + phrase;
            if (fm.horizontalAdvance(next) > width()) break;
            shown = next;
        }
        if (shown != text()) setText(shown);
    }

private:
    QStringList phrases_;
};

QPushButton* barButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // A click on the bar leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    setButtonVoice(b, ButtonVoice::standard);
    b->setFont(textFont(TextStyle::caption));
    return b;
}

// Fills the placeholders from left to right, so 12 and 40 turn "%lld of %lld images" into "12 of
// 40 images". The localized text must hold a placeholder for each number passed and keep them in
// this order.
QString counted(const char* key, std::size_t a, std::optional<std::size_t> b = {}) {
    QString t = localized(key);
    t.replace(t.indexOf("%lld"), 4, QString::number(static_cast<qulonglong>(a)));
    if (b) t.replace(t.indexOf("%lld"), 4, QString::number(static_cast<qulonglong>(*b)));
    return t;
}

}  // namespace

GridView::GridView(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("GridView");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    bar_ = new GridBar(this);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(12, 6, 12, 7);
    row->setSpacing(10);
    count_ = new QLabel(bar_);
    count_->setObjectName("gridCount");
    selection_ = new QLabel(bar_);
    selection_->setObjectName("gridSelection");
    // The interface font's digits are of one width already.
    for (QLabel* l : {count_, selection_}) setTextStyle(l, TextStyle::caption);
    field_ = new FilterField(bar_);
    field_->setObjectName("gridFilter");
    field_->setFrame(true);
    field_->setStyleSheet(QString());
    field_->setFixedWidth(160);
    rotateLeft_ = barButton(QString(), bar_);
    rotateLeft_->setIcon(symbolIcon("rotate.left"));
    tip(rotateLeft_, "Rotate Left\u2014the selection, or the image (\u2318[)");
    rotateRight_ = barButton(QString(), bar_);
    rotateRight_->setIcon(symbolIcon("rotate.right"));
    tip(rotateRight_, "Rotate Right\u2014the selection, or the image (\u2318])");
    autoRotate_ = barButton(QString(), bar_);
    autoRotate_->setObjectName("gridAutoRotate");
    tip(autoRotate_, "Turns images upright from the faces in them; \u2325\u2190 \u2325\u2192 then steps through just the "
                     "ones it turned");
    auto* hint = new PhraseHint(displayed(localized("Esc closes \u00b7 Return opens an image \u00b7 \u2191\u2193\u2190\u2192 "
                                                    "move \u00b7 \u2318[ \u2318] turn")),
                                bar_);
    hint->setObjectName("gridKeysHint");
    setTextStyle(hint, TextStyle::caption, TextTone::dim);
    auto* sizeIcon = new QLabel(bar_);
    sizeIcon->setPixmap(symbolPixmap("square.grid.3x3", QSizeF(12, 12), dimText(this), devicePixelRatioF()));
    slider_ = new AccentSlider(SliderRange{LayoutFacet::gridCellMin, LayoutFacet::gridCellMax}, {}, {}, bar_);
    slider_->setObjectName("gridSizeSlider");
    slider_->setFixedWidth(120);
    // The slider keeps no size of its own here: it reads and writes the state's value through weak
    // pointers, with 200 standing in once the state is gone.
    slider_->bind([w = std::weak_ptr<AppState>(state_)] { auto s = w.lock(); return s ? s->gridCellSize.get() : 200.0; },
                  [w = std::weak_ptr<AppState>(state_)](double v) {
                      if (auto s = w.lock()) s->gridCellSize = v;
                  });
    tip(slider_, "Thumbnail size");
    close_ = barButton(fixedText("Close Grid"), bar_);
    close_->setObjectName("closeGrid");
    tip(close_, "Back to the canvas (Esc or G)");

    row->addWidget(count_);
    row->addWidget(selection_);
    row->addWidget(field_);
    row->addStretch(1);
    row->addWidget(rotateLeft_);
    row->addWidget(rotateRight_);
    row->addWidget(autoRotate_);
    row->addStretch(1);
    row->addWidget(hint, 1);
    row->addWidget(sizeIcon);
    row->addWidget(slider_);
    row->addWidget(close_);
    col->addWidget(bar_);

    content_ = new QStackedWidget(this);
    col->addWidget(content_, 1);

    model_ = FilmstripModel::over(state_, this);
    list_ = new StripList(content_);
    list_->setObjectName("gridList");
    list_->setViewMode(QListView::IconMode);
    list_->setFlow(QListView::LeftToRight);
    list_->setWrapping(true);
    list_->setMovement(QListView::Static);
    list_->setResizeMode(QListView::Adjust);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet("QListView { background: transparent; }");
    // The list paints no background through its style sheet or palette; its ground comes from
    // setGround below.
    list_->viewport()->setAutoFillBackground(false);
    list_->setGround(canvasShadedColor(state_));
    cell_ = new GridCell(state_, model_, list_);
    cell_->setGround(canvasShadedColor(state_));
    // The area the list may leave unpainted, as the cells in these rows fill it themselves. It is
    // asked of the delegate for each row, because it depends on the image's shape and on whether
    // its thumbnail is there.
    list_->ownGround = [this](int first, int last) {
        QRegion own;
        for (int r = first; r <= last; ++r)
            if (const auto d = model_->doc(r)) own += cell_->ownGround(*d, list_->visualRect(model_->index(r)));
        return own;
    };
    cell_->pictures().makeInBackground([this](const std::string& id) { pictureLanded(id); });
    list_->setItemDelegate(cell_);
    list_->setModel(model_);
    content_->addWidget(list_);

    empty_ = new QWidget(content_);
    {
        auto* v = new QVBoxLayout(empty_);
        v->setSpacing(6);
        v->addStretch(1);
        emptyText_ = new QLabel(empty_);
        emptyText_->setObjectName("gridEmptyText");
        emptyText_->setAlignment(Qt::AlignCenter);
        setTextStyle(emptyText_, TextStyle::body, TextTone::dim);
        v->addWidget(emptyText_);
        clearFilter_ = new QPushButton(fixedText("Clear filter"), empty_);
        clearFilter_->setObjectName("clearFilterLink");
        clearFilter_->setFlat(true);
        clearFilter_->setCursor(Qt::PointingHandCursor);
        clearFilter_->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; }")
                                        .arg(paletteOf(this).accent.name()));
        v->addWidget(clearFilter_, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    content_->addWidget(empty_);

    // textEdited reports only what the user types, not setText, so refresh() can write the field
    // without sending the text back to the state.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) { state_->filmstripFilter = t.toStdString(); });
    connect(field_, &FilterField::escaped, this, [this] { state_->filmstripFilter = std::string(); });
    connect(clearFilter_, &QPushButton::clicked, this, [this] { state_->filmstripFilter = std::string(); });
    connect(rotateLeft_, &QPushButton::clicked, this, [this] { state_->rotateLeft(); });
    connect(rotateRight_, &QPushButton::clicked, this, [this] { state_->rotateRight(); });
    connect(autoRotate_, &QPushButton::clicked, this, [this] { state_->autoRotate(); });
    connect(close_, &QPushButton::clicked, this, [this] { state_->gridMode = false; });
    connect(slider_, &AccentSlider::valueWritten, this, [this] { refresh(); });

    // The list reports rows, and each handler looks up the image at that moment. A row that no
    // longer has one is ignored.
    list_->onClick = [this](int r, const KeyModifiers& m) {
        if (auto d = model_->doc(r)) state_->click(d->id, m);
    };
    list_->onDoubleClick = [this](int r) {
        if (auto d = model_->doc(r)) state_->openFromGrid(d->id);
    };
    list_->onContextMenu = [this](int r, const QPoint& at) {
        if (auto d = model_->doc(r)) FrameContextMenu::popup(state_, d, at, this);
    };
    // Takes the press only on a turn button of the hovered row, the one row that shows them. Any
    // other press returns false and is left to the list.
    list_->onPressInside = [this](int r, const QPoint& at) {
        if (cell_->hoverRow() != r) return false;
        const auto [left, right] = cell_->turnButtons(list_->visualRect(model_->index(r)));
        // Quarter turns in degrees, left negative; 0 means that neither button was hit.
        const int by = left.contains(at) ? -90 : right.contains(at) ? 90 : 0;
        if (by == 0) return false;
        if (auto d = model_->doc(r)) state_->rotateDoc(d, by);
        return true;
    };
    list_->onHover = [this](const QPoint& at) {
        const QModelIndex i = list_->indexAt(at);
        int row = -1;
        // Only the picture's square counts as hovering; over the caption or the gaps between cells
        // the buttons go away.
        if (i.isValid() && cell_->pictureSquare(list_->visualRect(i)).contains(at)) row = i.row();
        if (row != cell_->hoverRow()) {
            cell_->setHoverRow(row);
            // Both the row left and the row entered change, so the whole viewport is repainted.
            list_->viewport()->update();
        }
    };
    list_->onLeave = [this] {
        if (cell_->hoverRow() >= 0) {
            cell_->setHoverRow(-1);
            list_->viewport()->update();
        }
    };
    list_->onGeometry = [this] {
        // The columns come first, since they decide which rows are visible.
        layoutColumns();
        geometry();
    };

    stateSub_ = state_->observe([this] { refresh(); });
    // The view is not shown yet, so this fills in the model and the texts but reports no image as
    // on screen.
    refresh();
}

// Pairs off the images still reported as on screen. After a hide the set is empty, so none is
// reported as gone twice.
GridView::~GridView() {
    for (const auto& d : model_->docs())
        if (onScreen_.contains(d->id)) state_->thumbDisappeared(d);
}

// Measured from the list itself and not from its viewport, whose width already depends on the
// margins that layoutColumns sets.
double GridView::sheetWidth() const {
    const QScrollBar* bar = list_->verticalScrollBar();
    return list_->width() - (bar->isVisible() ? bar->width() : 0);
}

void GridView::layoutColumns() {
    // Setting the grid size or the margins can bring the list's geometry callback back here; the
    // flag stops that loop.
    if (inLayout_) return;
    inLayout_ = true;
    const double s = cell_->side();
    const double w = sheetWidth();
    const int cols = strip::gridColumns(w, s);
    // Each column is the cell and one spacing (half on either side), the
    // whole grid centred; what is left over is the margin.
    const int slot = static_cast<int>(std::lround(s + spacing));
    const int used = cols * slot;
    // With 1000 of width and 4 columns of 210, 840 are used and 105 kept as slack, so the left
    // margin is 27 and the right one 28. That leaves the viewport 945, the columns and the slack.
    // When the space runs short the margins stop at 0.
    const int side = std::max(0, static_cast<int>(std::floor((w - used - slot / 2) / 2)));
    const int inset = static_cast<int>(margin - spacing / 2);
    // The list wraps a row somewhat before its viewport is full: half a
    // slot of slack keeps the last column on its row (a further column
    // would need a whole one).
    const int slack = slot / 2;
    const QMargins m(side, inset, std::max(0, static_cast<int>(w) - used - side - slack), inset);
    if (list_->gridSize() != QSize(slot, slot)) list_->setGridSize(QSize(slot, slot));
    list_->setMargins(m);
    // The state hears of the column count only when it changes. The member is set before the
    // state, so whatever that write sets off already sees the new count.
    if (cols != columns_) {
        columns_ = cols;
        state_->gridColumns = cols;
    }
    inLayout_ = false;
}

void GridView::refresh() {
    const auto docs = state_->visibleDocs();
    model_->setDocs(docs);
    // The stored size may lie outside the slider's range, so it is brought into it before use.
    const double s = std::clamp(state_->gridCellSize.get(), LayoutFacet::gridCellMin, LayoutFacet::gridCellMax);
    if (s != cell_->side()) {
        cell_->setSide(s);
        // A new side changes each cell's size hint, so the rows have to be laid out anew, and that
        // before the columns are counted.
        model_->relayout();
    }
    layoutColumns();

    const std::size_t open = state_->docs->size();
    const bool filtering = state_->isFiltering();
    count_->setText(filtering ? counted("%lld of %lld images", docs.size(), open) : counted("%lld images", open));
    const std::size_t picked = state_->selectionInView().size();
    selection_->setVisible(picked >= 2);
    // Counts only selected images that the filter lets through, and shows from two up, as a single
    // one needs no count.
    if (picked >= 2) selection_->setText(counted("\u00b7 %lld selected", picked));
    const QString text = QString::fromStdString(state_->filmstripFilter.get());
    // setText moves the cursor to the end, so writing an unchanged text would make the cursor jump
    // while the user types in the middle of a word.
    if (field_->text() != text) field_->setText(text);
    rotateLeft_->setEnabled(state_->canRotate());
    rotateRight_->setEnabled(state_->canRotate());
    autoRotate_->setVisible(state_->autoRotateOffered());
    autoRotate_->setEnabled(state_->current() != nullptr && !state_->batchRunning.get());
    // From two picked images up the button names their number; with one or none it speaks of all.
    autoRotate_->setText(picked < 2 ? fixedText("Auto-Rotate All") : counted("Auto-Rotate %lld", picked));
    slider_->update();

    if (docs.empty()) {
        // An empty grid with images open means that none passed the filter, so the text quotes it;
        // the link to clear it shows only if there is filter text.
        emptyText_->setText(open > 0 ? localized("No images match \u201c") + text + localized("\u201d")
                                     : localized("No images open."));
        clearFilter_->setVisible(!text.isEmpty());
        content_->setCurrentWidget(empty_);
    } else {
        content_->setCurrentWidget(list_);
    }

    const auto current = state_->currentID.get();
    // The outer optional tells "not looked yet" from "no current image", so the first refresh only
    // notes the image and does not scroll to it.
    const bool changed = seenCurrent_.has_value() && *seenCurrent_ != current;
    seenCurrent_ = current;
    // List and cells must get the same colour, or the ground under the pictures would stand out
    // from the ground around them.
    list_->setGround(canvasShadedColor(state_));
    cell_->setGround(canvasShadedColor(state_));
    list_->viewport()->update();
    // Runs after the page is chosen, as it returns at once when the list is not the one on show.
    geometry();
    // Only a change of image scrolls; a refresh for any other reason leaves the user's place in
    // the grid alone.
    if (changed && current) scrollToID(*current, true);
    update();
}

// Reports the images on screen as gone and stops observing them. With the set emptied, the next
// showing counts each visible image as newly appeared.
void GridView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    for (const auto& d : state_->docs.get())
        if (onScreen_.contains(d->id)) state_->thumbDisappeared(d);
    onScreen_.clear();
    docSubs_.clear();
}

void GridView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    layoutColumns();
    geometry();
    // Written even when the count is the same, as layoutColumns passes on only changes. Before any
    // layout has counted columns it says 1.
    state_->gridColumns = columns_ > 0 ? columns_ : 1;
    // The view opens on the current image, without animation. The call is posted, so the view may
    // be gone by then, which the guarded pointer catches; the id is copied for the same reason.
    if (const auto& cur = state_->currentID.get()) {
        // After the first layout pass.
        QPointer<GridView> self(this);
        mainloop::post([self, id = *cur] {
            if (self) self->scrollToID(id, false);
        });
    }
}

// With a, b and c on screen before and b, c and d now, a is reported as gone and d as appeared,
// while b and c keep their subscriptions. Repeated calls over the same rows report nothing.
void GridView::geometry() {
    if (!isVisible() || content_->currentWidget() != list_) return;
    std::set<std::string> shown;
    std::vector<DocPtr> appeared;
    const auto [first, last] = list_->visibleRows();
    // An empty range starts below 0 and ends the loop at once.
    for (int r = first; r >= 0 && r <= last; ++r) {
        const auto d = model_->doc(r);
        shown.insert(d->id);
        if (!onScreen_.contains(d->id)) appeared.push_back(d);
    }
    // The images that left are found by their rows; those no longer shown
    // at all are looked up in one pass over the open ones.
    std::set<std::string> gone;
    for (const auto& id : onScreen_) {
        if (shown.contains(id)) continue;
        docSubs_.erase(id);
        if (const auto d = model_->doc(model_->rowOf(id))) state_->thumbDisappeared(d);
        else gone.insert(id);
    }
    if (!gone.empty())
        for (const auto& doc : state_->docs.get())
            if (gone.contains(doc->id)) state_->thumbDisappeared(doc);
    // The screens above and below have their pictures made ahead (those
    // whose thumbnails are at hand), so that a scroll or a page jump finds
    // them ready; pictures asked for further away are dropped.
    std::set<std::string> wanted = shown;
    if (first >= 0) {
        // One screenful in rows of the model: with 20 to 39 visible it is 20, so 40 to 59 are
        // prepared below and 0 to 19 above, cut off at the ends of the list.
        const int ahead = last - first + 1;
        // The kept pictures are those of the screens made ahead and one
        // more screen either side, for a step back. Each new picture beyond
        // what the cache held before lands in fresh memory, and the first
        // touch of fresh pages stalls every thread of the process at once:
        // a cache sized for the filmstrip's hundreds of small cells would
        // keep growing, page after page, for fifteen grid pages.
        const int slot = std::max(1, list_->gridSize().height());
        // A viewport 800 high with slots of 210 gives 3 + 2 = 5 rows; with 4 columns the cache
        // then holds 5 × 4 × 5 = 100 pictures.
        const int screenRows = list_->viewport()->height() / slot + 2;  // part rows at both ends
        cell_->pictures().setCapacity(static_cast<std::size_t>(5 * std::max(1, columns_) * screenRows));
        const qreal dpr = list_->viewport()->devicePixelRatioF();
        const int rows = model_->rowCount();
        for (int r = first; r <= last; ++r) cell_->prepare(*model_->doc(r), dpr);  // first in the queue
        for (int r = last + 1; r < std::min(rows, last + 1 + ahead); ++r) {
            const auto d = model_->doc(r);
            cell_->prepare(*d, dpr);
            wanted.insert(d->id);
        }
        for (int r = std::max(0, first - ahead); r < first; ++r) {
            const auto d = model_->doc(r);
            cell_->prepare(*d, dpr);
            wanted.insert(d->id);
        }
    }
    // With no visible row the wanted set is empty, so all pending pictures are dropped.
    cell_->pictures().dropPendingExcept(wanted);
    // Set before the new images are announced, so a pass set off by those calls finds them already
    // on screen and does not announce them again.
    onScreen_ = std::move(shown);
    for (const auto& d : appeared) {
        // The row is looked up when the image changes, not now, since filtering or removing images
        // shifts the rows.
        docSubs_[d->id] = d->observe([this, id = d->id] { model_->touch(model_->rowOf(id)); });
        state_->thumbAppeared(d, "GridView.cpp", 1);
        if (!d->thumbnail.get() && !d->loadFailed.get()) state_->thumbAppeared(d, "GridCell.cpp", 2);
    }
}

// A picture made ahead needs no repaint, as its row will be painted when it scrolls in. For one on
// screen just its own row is touched, not the whole grid.
void GridView::pictureLanded(const std::string& id) {
    if (!onScreen_.contains(id)) return;
    const auto [first, last] = list_->visibleRows();
    for (int r = first; r >= 0 && r <= last; ++r)
        if (model_->doc(r)->id == id) {
            model_->touch(r);
            return;
        }
}

void GridView::scrollToID(const std::string& id, bool animated) {
    const int row = model_->rowOf(id);
    // An image that the filter hides has no row, and the grid then stays where it is.
    if (row < 0) return;
    list_->scrollToRow(row, list_->verticalScrollBar(), animated);
}

// The ground behind the list's margins and behind the empty page, in the same colour that the list
// and the cells use.
void GridView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), canvasShadedColor(state_));
}

}  // namespace derodedo::ui
