/*
 * Builds the strip from a filter bar above a stack of two pages, the cell list and a "no match"
 * note, and keeps both in step with the application state. A change notice runs refresh, which
 * updates the rows, then the cell sizes, then the page shown, and ends in geometry and any
 * scrolling that is due. The list also calls geometry itself; there the strip size, scroll offset,
 * open cell and visible rows are compared with the last known ones, and differences go to the
 * reveal, logging and thumbnail steps. Scrolls back to the open cell are posted to the main loop,
 * and they hold the view weakly because it may be gone by then.
 */
#include "ui/window/FilmstripView.h"

#include "app/state/AppState.h"
#include "document/ImageDoc.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "ui/kit/Display.h"
#include "ui/kit/Translate.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/FilmstripModel.h"
#include "ui/window/FilterBar.h"
#include "ui/window/FrameContextMenu.h"
#include "ui/window/StripList.h"
#include "ui/window/StripRules.h"
#include "ui/window/ThumbnailCell.h"

#include <QEasingCurve>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QImage>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace derodedo::ui {

namespace {

// Numbers in the log are whole, cut toward zero.
std::string num(double v) {
    // Converting NaN or an infinity to an integer is undefined, so both are written as "nan".
    // Otherwise -3.7 becomes -3.
    if (!std::isfinite(v)) return "nan";
    return std::to_string(static_cast<long long>(std::trunc(v)));
}

const char* yes(bool b) { return b ? "true" : "false"; }

// The content's leading padding, where the offset probe rests.
constexpr double leadingPadding = 8;

}  // namespace

FilmstripView::FilmstripView(std::shared_ptr<AppState> state, bool horizontal, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), horizontal_(horizontal) {
    setObjectName("FilmstripView");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    bar_ = new FilterBar(state_, horizontal_, this);
    col->addWidget(bar_);

    content_ = new QStackedWidget(this);
    col->addWidget(content_, 1);

    model_ = FilmstripModel::over(state_, this);

    list_ = new StripList(content_);
    list_->setObjectName("filmstripList");
    list_->setFlow(horizontal_ ? QListView::LeftToRight : QListView::TopToBottom);
    list_->setWrapping(false);
    list_->setSpacing(static_cast<int>(strip::cellSpacing));
    list_->setHorizontalScrollBarPolicy(horizontal_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(horizontal_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    cell_ = new ThumbnailCell(state_, model_, list_);
    list_->setItemDelegate(cell_);
    list_->setModel(model_);
    list_->viewport()->setAutoFillBackground(false);
    updateGround();
    content_->addWidget(list_);

    noMatch_ = new QWidget(content_);
    noMatch_->setObjectName("filmstripNoMatch");
    {
        auto* v = new QVBoxLayout(noMatch_);
        v->setSpacing(4);
        v->addStretch(1);
        noMatchText_ = new QLabel(noMatch_);
        noMatchText_->setAlignment(Qt::AlignCenter);
        noMatchText_->setWordWrap(true);
        setTextStyle(noMatchText_, TextStyle::caption, TextTone::dim);
        v->addWidget(noMatchText_);
        auto* clear = new QPushButton(fixedText("Clear filter"), noMatch_);
        clear->setObjectName("clearFilterLink");
        clear->setFlat(true);
        clear->setCursor(Qt::PointingHandCursor);
        clear->setFont(textFont(TextStyle::caption));
        clear->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; }")
                                 .arg(paletteOf(this).accent.name()));
        // The click writes just the state; the page is switched back by refresh.
        connect(clear, &QPushButton::clicked, this, [this] { state_->filmstripFilter = std::string(); });
        v->addWidget(clear, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    content_->addWidget(noMatch_);

    // The document is looked up at the moment of the click, and a row that no longer exists is
    // ignored.
    list_->onClick = [this](int row, const KeyModifiers& m) {
        if (auto d = model_->doc(row)) state_->click(d->id, m);
    };
    list_->onContextMenu = [this](int row, const QPoint& at) {
        if (auto d = model_->doc(row)) FrameContextMenu::popup(state_, d, at, this);
    };
    list_->onGeometry = [this] { geometry(); };
    // A page of cells coming on screen at once has its pictures made side
    // by side instead of one after the other while painting.
    list_->beforePaint = [this](int first, int last) {
        cell_->prepare(first, last, list_->viewport()->devicePixelRatioF());
    };

    // Both counters are taken over before the first refresh. With a reveal tick already at 3, a
    // start from 0 would look like a fresh request and schedule the after-reset checks at once.
    seenRevealTick_ = state_->filmstripRevealTick.get();
    seenAspectTick_ = state_->filmstripAspectTick.get();
    stateSub_ = state_->observe([this] { refresh(); });
    // The widget is not visible yet, so geometry returns early in this run; measuring and
    // reporting cells waits for showEvent.
    refresh();
}

namespace {

// The plain colour that shows through behind `w`: that of the nearest
// ancestor filling its background with one opaque colour, provided nothing
// between them is drawn by a style sheet. None when it is not a plain colour.
std::optional<QColor> plainBackdrop(const QWidget* w) {
    // A window ends the walk whether or not it fills its background, and a translucent one gives
    // no colour because what lies behind it is unknown.
    for (; w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_StyledBackground)) return std::nullopt;
        if (w->isWindow() && (w->testAttribute(Qt::WA_TranslucentBackground) ||
                              w->testAttribute(Qt::WA_NoSystemBackground)))
            return std::nullopt;
        if (w->autoFillBackground() || w->isWindow()) {
            // A gradient, a texture or a see-through colour cannot be blended in advance, so those
            // count as no plain colour.
            const QBrush b = w->palette().brush(w->backgroundRole());
            if (b.style() != Qt::SolidPattern || !b.isOpaque()) return std::nullopt;
            return b.color();
        }
    }
    return std::nullopt;
}

// `top` laid over `under` as the raster engine blends a fill, to the bit.
QColor blended(const QColor& top, const QColor& under) {
    QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
    one.fill(under);
    {
        // The painter must have ended before the pixel is read back, hence the inner block.
        QPainter p(&one);
        p.fillRect(QRect(0, 0, 1, 1), top);
    }
    return one.pixelColor(0, 0);
}

}  // namespace

void FilmstripView::updateGround() {
    // The list pointer starts as null, so a change event that arrives before the constructor has
    // made the list does nothing here.
    if (!list_) return;
    // The window's background, faded, behind the cells. Over a plain colour
    // the blend is painted already made and opaque, so that a scroll moves
    // what stays on screen instead of repainting the strip and what is
    // behind it.
    QColor faded = palette().color(QPalette::Window);
    // A white window colour over black comes out at about 153 per channel, 0.6 of 255.
    faded.setAlphaF(0.6);
    // The search starts at the list's parent, since the list's own ground is what is being worked
    // out. Without a plain colour the faded one is passed on still translucent.
    const std::optional<QColor> under = plainBackdrop(list_->parentWidget());
    list_->setGround(under ? blended(faded, *under) : faded);
}

// A new palette changes the colour laid on top, and a new parent may change what lies beneath, so
// either calls for a new blend.
void FilmstripView::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) updateGround();
}

void FilmstripView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Worked out again on showing, because an ancestor that moved to another parent sends this
    // widget no ParentChange.
    updateGround();
    // On screen now; measured by the geometry that follows.
    revealCurrent("appear");
    geometry();
}

void FilmstripView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Off screen, every cell has gone out of view.
    for (const auto& d : state_->docs.get())
        if (onScreen_.contains(d->id)) state_->thumbDisappeared(d);
    // With the set empty, the geometry run after the next showing takes each visible cell as new,
    // reports it and subscribes to it again.
    onScreen_.clear();
    docSubs_.clear();
}

// Balances the appearance notices still open when the strip goes away. The model is a child of
// this widget, and children are deleted after this body has run, so it can still be read. After a
// hide the set is already empty.
FilmstripView::~FilmstripView() {
    for (const auto& id : onScreen_)
        for (const auto& d : model_->docs())
            if (d->id == id) state_->thumbDisappeared(d);
}

QMenu* FilmstripView::lastMenu() const {
    const auto menus = findChildren<QMenu*>("FrameContextMenu", Qt::FindDirectChildrenOnly);
    return menus.isEmpty() ? nullptr : menus.back();
}

double FilmstripView::stripLength() const { return horizontal_ ? stripSize_.width() : stripSize_.height(); }

// Measures along the scrolling direction, with half a point of slack at the far end for rounding:
// in a strip of 600, a cell from 500 to 600.4 counts as shown and one ending at 601 does not. A
// length of 1 or less means the strip has no real size yet.
bool FilmstripView::whollyShown(const QRectF& r) const {
    const double L = stripLength();
    if (!(L > 1)) return false;
    return horizontal_ ? r.left() >= 0 && r.right() <= L + 0.5 : r.top() >= 0 && r.bottom() <= L + 0.5;
}

// Sets the strip's fixed size across the scrolling direction and the look of the cells, then asks
// for a new layout if the look or some cell's lane differs from last time. Lane sizes are
// remembered by row, for docChanged to compare with.
void FilmstripView::updateLook() {
    const double size = state_->filmstripSize.get();
    const double cross = strip::stripCrossSize(horizontal_, size);
    if (horizontal_) setFixedHeight(static_cast<int>(std::lround(cross)));
    else setFixedWidth(static_cast<int>(std::lround(cross)));
    ThumbnailCell::Look look{horizontal_, strip::cellSide(horizontal_, size), state_->filmstripAspect.get()};
    // Written as a negated comparison so that NaN is caught along with zero and negative values;
    // infinity needs the second test. 1.5 then stands in.
    if (!(look.laneAspect > 0) || !std::isfinite(look.laneAspect)) look.laneAspect = 1.5;
    const bool lookChanged = look.side != cell_->look().side || look.laneAspect != cell_->look().laneAspect;
    cell_->setLook(look);

    // Every lane, so that a cell whose lane changed out of sight is laid out
    // anew too.
    std::vector<std::pair<double, double>> lanes;
    lanes.reserve(model_->docs().size());
    for (const auto& d : model_->docs()) {
        const auto l = cell_->laneOf(*d);
        lanes.emplace_back(l.width, l.height);
    }
    // Vectors of different length are unequal too. As refresh empties lanes_ after a reset, a new
    // list that is not empty gets its layout here.
    if (lookChanged || lanes != lanes_) {
        lanes_ = std::move(lanes);
        model_->relayout();
    }
}

// Runs on each change notice, so the steps compare with what the last run saw. The order matters:
// rows before sizes, the page before geometry, and geometry before the reveals, which need the
// measured strip size.
void FilmstripView::refresh() {
    const auto docs = state_->visibleDocs();
    const bool reset = model_->setDocs(docs);
    if (reset) {
        lanes_.clear();
        // With no earlier position, geometry compares the open cell with itself, so a new list is
        // not taken for a layout that pushed the cell away.
        vade_.reset();
    }
    updateLook();

    // The cells are rebuilt when a new typical aspect was sampled.
    const std::int64_t aspectTick = state_->filmstripAspectTick.get();
    const bool aspectChanged = aspectTick != seenAspectTick_;
    seenAspectTick_ = aspectTick;
    if (aspectChanged) model_->relayout();

    bar_->refresh();
    // An empty list with no filter text stays on the list page; the note is for a filter that
    // hides everything.
    const bool noMatch = docs.empty() && !state_->filmstripFilter->empty();
    if (noMatch)
        noMatchText_->setText(localized("No images match \u201c") + QString::fromStdString(state_->filmstripFilter.get()) +
                              localized("\u201d"));
    // Has to come before geometry, which does nothing while the list is not the page shown.
    content_->setCurrentWidget(noMatch ? noMatch_ : static_cast<QWidget*>(list_));

    const auto current = state_->currentID.get();
    // The outer optional is empty until the first refresh, the inner one when no image is open.
    // Going from no image to the first one therefore counts as a change, while the very first look
    // does not.
    const bool firstLook = !seenCurrent_.has_value();
    const bool currentChanged = !firstLook && *seenCurrent_ != current;
    seenCurrent_ = current;
    if (currentChanged) {
        // The frame of the image that was open says nothing about the one
        // opening now: the after-reset checks must not judge it.
        activeCellFrame_ = QRectF();
        vade_.reset();
    }

    list_->viewport()->update();
    geometry();

    // A changed count gives the first scroll another chance, as the open image may have had no row
    // before. Once that scroll is done, revealCurrent just logs and returns.
    if (docs.size() != seenCount_) {
        seenCount_ = docs.size();
        if (!firstLook) revealCurrent("count");
    }
    if (currentChanged && current) {
        dlog("filmstrip: currentID changed, scrolling");
        scrollToID(*current, true);
    }
    const std::int64_t revealTick = state_->filmstripRevealTick.get();
    if (revealTick != seenRevealTick_) {
        seenRevealTick_ = revealTick;
        // The checks run 0.3 and 2 seconds later, when the view may have been destroyed; the
        // guarded pointer turns them into nothing then.
        QPointer<FilmstripView> self(this);
        mainloop::postAfter(0.3, [self] {
            if (self) self->afterReset(1);
        });
        mainloop::postAfter(2.0, [self] {
            if (self) self->afterReset(2);
        });
    }
    // The first new aspect resizes the cells and would leave the first scroll at an outdated
    // place, so that scroll is allowed once more. Later aspect changes get a new layout without
    // this.
    if (aspectChanged && !aspectRevealDone_) {
        aspectRevealDone_ = true;
        didInitialScroll_ = false;
        revealCurrent("aspect");
    }
}

// Compares what is on screen with the last run and passes on just the differences, so it can be
// called as often as the list likes. Nothing is measured while the strip is hidden or the note is
// showing.
void FilmstripView::geometry() {
    if (!isVisible() || content_->currentWidget() != list_) return;
    const QSizeF size = list_->viewport()->size();
    if (size != stripSize_) {
        // Stored before the reveal, which reads it to decide whether the strip is ready.
        stripSize_ = size;
        revealCurrent("size");
    }

    const QScrollBar* bar = horizontal_ ? list_->horizontalScrollBar() : list_->verticalScrollBar();
    const double scroll = bar->value();
    // The probe runs against the scroll bar: 8 at the start, -112 after scrolling by 120.
    const double probe = leadingPadding - scroll;
    if (!probe_ || *probe_ != probe) {
        const double old = probe_.value_or(probe);
        probe_ = probe;
        offsetMoved(old, probe);
    }

    if (const auto& cur = state_->currentID.get()) {
        const int row = model_->rowOf(*cur);
        if (row >= 0) {
            const QRectF view = list_->visualRect(model_->index(row));
            // Adding the scroll value back gives a place that plain scrolling leaves alone: top 40
            // at scroll 200 and top 30 at scroll 210 are both 240 in the content. A change here
            // therefore means the layout moved.
            const QRectF content = view.translated(horizontal_ ? scroll : 0, horizontal_ ? 0 : scroll);
            const CellVade now{view, content};
            if (!vade_ || *vade_ != now) {
                const CellVade old = vade_.value_or(now);
                vade_ = now;
                openCellMoved(old, now);
            }
        }
    }

    // Cells that came into view or left it.
    std::set<std::string> shown;
    std::vector<DocPtr> appeared;
    const auto [first, last] = list_->visibleRows();
    // A negative first row ends the loop at once, leaving the set empty.
    for (int r = first; r >= 0 && r <= last; ++r) {
        const auto d = model_->doc(r);
        shown.insert(d->id);
        if (!onScreen_.contains(d->id)) appeared.push_back(d);
    }
    for (const auto& id : onScreen_) {
        if (shown.contains(id)) continue;
        // Changes of a cell out of sight need no repaint; updateLook compares its lane on the next
        // refresh.
        docSubs_.erase(id);
        // A document hidden by a filter has no row any more but may still be open, so it is then
        // looked for among all documents of the state. One that is gone from both gets no notice.
        const int row = model_->rowOf(id);
        if (auto d = model_->doc(row)) state_->thumbDisappeared(d);
        else
            for (const auto& doc : state_->docs.get())
                if (doc->id == id) state_->thumbDisappeared(doc);
    }
    // Stored before the new cells are announced, so that a geometry run set off by an announcement
    // would not find them new a second time.
    onScreen_ = std::move(shown);
    for (const auto& d : appeared) {
        // The callback keeps the id and not the row, which may be another one by the time the
        // document changes.
        docSubs_[d->id] = d->observe([this, id = d->id] { docChanged(id); });
        state_->thumbAppeared(d, "FilmstripView.cpp", 1);
        // The placeholder asks for its picture when it shows.
        if (!d->thumbnail.get() && !d->loadFailed.get()) state_->thumbAppeared(d, "ThumbnailCell.cpp", 2);
    }
}

void FilmstripView::docChanged(const std::string& id) {
    const int row = model_->rowOf(id);
    if (row < 0) return;
    const auto d = model_->doc(row);
    const auto l = cell_->laneOf(*d);
    // lanes_ may be shorter than the list, so the row is checked first. A new lane size needs a
    // layout of the whole strip, as the cells after it move; otherwise one repaint will do.
    if (static_cast<std::size_t>(row) < lanes_.size() &&
        lanes_[static_cast<std::size_t>(row)] != std::pair{l.width, l.height}) {
        lanes_[static_cast<std::size_t>(row)] = {l.width, l.height};
        model_->relayout();
    } else {
        model_->touch(row);
    }
}

// The offset is stored on each move, but the log gets at most one line per quarter second. With a
// line at 10.00, moves at 10.05 and 10.10 are counted, and the one at 10.30 is written with "(+2
// unlogged)".
void FilmstripView::offsetMoved(double old, double now) {
    stripOffset_ = now;
    const double t = mainloop::now();
    if (t - offsetLogAt_ < 0.25) {
        ++offsetLogSkipped_;
        return;
    }
    std::string line = "filmstrip: offset " + num(old) + " -> " + num(now);
    if (offsetLogSkipped_ >= 1) line += " (+" + std::to_string(offsetLogSkipped_) + " unlogged)";
    line += " \u00b7 strip " + num(stripLength());
    dlog(line);
    offsetLogAt_ = t;
    offsetLogSkipped_ = 0;
}

void FilmstripView::openCellMoved(const CellVade& old, const CellVade& now) {
    followLayoutShift(old, now);
    // Kept up to date even when nothing is logged, since afterReset judges the cell by this frame.
    activeCellFrame_ = now.view;
    const double t = mainloop::now();
    if ((std::abs(now.view.top() - old.view.top()) > 40 || std::abs(now.view.height() - old.view.height()) > 1) &&
        t - activeLogAt_ > 0.25) {
        activeLogAt_ = t;
        dlog("filmstrip: open cell y " + num(old.view.top()) + ".." + num(old.view.bottom()) + " -> " +
             num(now.view.top()) + ".." + num(now.view.bottom()) + ", offset " + num(stripOffset_) + " \u00b7 strip " +
             num(stripSize_.height()));
    }
}

// Tells scrolling from a layout change. If the cell kept its place in the content, within half a
// point, the strip was scrolled, and whether the cell is still wholly in view is noted. If the
// content moved, the cell is brought back just when that note says it was in view, so a user who
// scrolled away from it is left alone.
void FilmstripView::followLayoutShift(const CellVade& old, const CellVade& now) {
    const auto near = [](double a, double b) { return std::abs(a - b) <= 0.5; };
    if (near(now.content.left(), old.content.left()) && near(now.content.top(), old.content.top()) &&
        near(now.content.width(), old.content.width()) && near(now.content.height(), old.content.height())) {
        openCellPinned_ = whollyShown(now.view);
        return;
    }
    const auto& cur = state_->currentID.get();
    if (!openCellPinned_ || !(stripLength() > 1) || whollyShown(now.view) || !cur) return;
    dlog("filmstrip: layout moved the open frame out of view (content y " + num(old.content.top()) + ".." +
         num(old.content.bottom()) + " -> " + num(now.content.top()) + ".." + num(now.content.bottom()) + ", view " +
         num(now.view.top()) + ".." + num(now.view.bottom()) + " of " + num(stripLength()) + "), scrolling back");
    QPointer<FilmstripView> self(this);
    // The scroll is posted because this runs inside a geometry pass. The id is copied, as `cur`
    // refers into the state and may have changed by then.
    mainloop::post([self, id = *cur] {
        if (self) self->scrollToID(id, false);
    });
}

void FilmstripView::afterReset(int pass) {
    const double L = stripLength();
    const double lo = horizontal_ ? activeCellFrame_.left() : activeCellFrame_.top();
    const double hi = horizontal_ ? activeCellFrame_.right() : activeCellFrame_.bottom();
    // A frame emptied by refresh reads as 0 to 0 and counts as shown, so an image whose cell has
    // not been measured yet causes no scroll.
    const bool shown = lo >= 0 && hi <= L;
    std::string line = "filmstrip: after reset (" + std::to_string(pass) + "), open cell " + num(lo) + ".." + num(hi) +
                       " of " + num(L) + ", offset " + num(stripOffset_);
    if (!shown) line += " -- off screen, scrolling back";
    dlog(line);
    if (!shown && state_->currentID.get()) scrollToID(*state_->currentID.get(), true);
}

// Makes the first scroll to the open image, and is called again from several places until the
// strip has a size and the image has a row. The log line comes before these tests, so attempts
// that come too early can be seen as well.
void FilmstripView::revealCurrent(const char* reason) {
    const auto& cur = state_->currentID.get();
    const auto& docs = model_->docs();
    const int index = cur ? model_->rowOf(*cur) : -1;
    const bool present = index >= 0;
    dlog(std::string("filmstrip: reveal(") + reason + ") horizontal=" + yes(horizontal_) +
         " done=" + yes(didInitialScroll_) + " size=" + num(stripSize_.width()) + "x" + num(stripSize_.height()) +
         " current=" + (cur ? "set" : "nil") + " present=" + yes(present) + " of " + std::to_string(docs.size()));
    if (didInitialScroll_ || stripSize_.width() <= 1 || stripSize_.height() <= 1 || !cur) return;
    if (!present) return;
    // Set before anything is posted, so that a second call in the meantime does not queue the
    // scrolls again.
    didInitialScroll_ = true;
    dlog("filmstrip: scrolling to the open frame, index " + std::to_string(index) + " of " +
         std::to_string(docs.size()));
    QPointer<FilmstripView> self(this);
    const std::string id = *cur;
    mainloop::post([self, id] {
        if (self) self->scrollToID(id, false);
    });
    // The same scroll once more, for a layout that still shifts just after the first. The row is
    // looked up anew from the id each time.
    mainloop::postAfter(0.12, [self, id] {
        if (self) self->scrollToID(id, false);
    });
}

void FilmstripView::scrollToID(const std::string& id, bool animated) {
    const int row = model_->rowOf(id);
    // An image hidden by the filter has no row, and the strip stays where it is.
    if (row < 0) return;
    list_->scrollToRow(row, horizontal_ ? list_->horizontalScrollBar() : list_->verticalScrollBar(), animated);
}

}  // namespace derodedo::ui
