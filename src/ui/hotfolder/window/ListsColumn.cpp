/*
 * Shows one tab of Hot Folder rows at a time and turns clicks, keys and menu choices into calls on
 * the engine and the app state. refresh derives the column from the engine, the current tab, the
 * selected ids and the note, so handlers change that state first and then refresh. The selection
 * is held as row ids in selection_, and the list view's own selection is kept in step with it in
 * both directions. Previews and canvas centring finish later, so each request carries a generation
 * number and a result or retry with an outdated number is dropped.
 */
#include "ui/hotfolder/window/ListsColumn.h"

#include "imaging/PictureGeometry.h"
#include "ui/hotfolder/window/RowThumbs.h"
#include "ui/hotfolder/window/WindowParts.h"
#include "ui/hotfolder/window/WindowTexts.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/kit/Reveal.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "app/workflows/export/ExportSheetModel.h"
#include "platform/Dispatch.h"
#include "ui/canvas/ScanCanvas.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace derodedo::ui {

using namespace hotwindow;

namespace {

// The return after the switch is reached only by a value outside the enum, which the cast from
// model data in the delegate could give; it yields an invalid colour.
QColor tintColour(Tint t) {
    switch (t) {
        case Tint::green: return QColor(52, 199, 89);
        case Tint::orange: return QColor(255, 149, 0);
        case Tint::red: return QColor(255, 59, 48);
        case Tint::yellow: return QColor(255, 204, 0);
        case Tint::grey: return QColor(142, 142, 147);
    }
    return {};
}

std::string standardized(const std::filesystem::path& p) { return p.lexically_normal().string(); }

// A tab: its title on a rounded fill while chosen, a hairline around.
class TabButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Set by ListsColumn::refresh, which then calls update, since assigning the field repaints
    // nothing by itself.
    bool chosen = false;
    // Depends on the text, so refresh calls updateGeometry when a title changes; otherwise the
    // layout would keep the old width.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 16, fm.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(this);
        QPainterPath path;
        // The half-pixel inset centres the 1-pixel pen on whole pixels, so the hairline stays
        // sharp and inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        if (chosen) p.fillPath(path, pal.buttonFill);
        p.setPen(QPen(pal.hairline, 1));
        p.drawPath(path);
        p.setPen(chosen ? pal.text : pal.secondary);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// One row: a dot, the thumbnail (44 × 32), the name over the note.
class RowDelegate final : public QStyledItemDelegate {
public:
    // The view is passed as parent because setItemDelegate takes no ownership; the delegate is
    // thus deleted with its view.
    explicit RowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}
    // The same size for every index, as the list is set to uniform item sizes and measures just
    // one row. The height leaves 4 pixels beyond the 32-pixel thumbnail.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {ListsColumn::width, 36}; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(view_);
        const QRect r = option.rect;
        if (option.state & QStyle::State_Selected) {
            QColor sel = pal.accent;
            sel.setAlphaF(0.35);
            p->fillRect(r, sel);
        }
        // x moves through the row from left to right: measured from the row's left edge, the dot
        // starts at 8, the thumbnail at 8 + 15 = 23 and the text at 23 + 52 = 75.
        int x = r.left() + 8;
        const int cy = r.center().y();
        p->setPen(Qt::NoPen);
        p->setBrush(tintColour(static_cast<Tint>(index.data(RowModel::TintRole).toInt())));
        p->drawEllipse(QRectF(x, cy - 3.5, 7, 7));
        x += 7 + 8;
        const QRectF thumb(x, cy - 16, 44, 32);
        QPainterPath clip;
        clip.addRoundedRect(thumb, 3, 3);
        QColor placeholder = pal.text;
        placeholder.setAlphaF(0.08);
        p->fillPath(clip, placeholder);
        const QString file = index.data(RowModel::FileRole).toString();
        if (!file.isEmpty()) {
            const std::filesystem::path path(file.toStdString());
            // A file that gives no picture is cached as such (a null image):
            // asking again would repaint the row without end.
            if (auto img = RowThumbs::cached(path)) {
                if (!img->isNull()) {
                    // The picture is fitted whole into the box and centred there: 3000 × 2000
                    // becomes about 44 × 29.3, with the placeholder showing above and below.
                    QSizeF s = img->size();
                    s.scale(thumb.size(), Qt::KeepAspectRatio);
                    QRectF at(QPointF(0, 0), s);
                    at.moveCenter(thumb.center());
                    p->setClipPath(clip);
                    p->drawImage(at, *img);
                    p->setClipping(false);
                }
            } else {
                // Not in the cache yet: the placeholder stays for now, and the finished load
                // repaints the viewport, which brings paint back to find the picture.
                request(path);
            }
        }
        x += 44 + 8;
        const QRect text(x, r.top() + 2, r.right() - x - 8, r.height() - 4);
        const QFont mono = monoCallout();
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString note = index.data(RowModel::NoteRole).toString();
        p->setFont(mono);
        p->setPen(pal.text);
        const QFontMetrics fm(mono);
        const int nameH = fm.height();
        QFont cap = textFont(TextStyle::caption);
        const QFontMetrics cm(cap);
        // Name and note are centred as one block. With heights of 15 and 13 the block is 15 + 1 +
        // 13 = 29, so in the 32-pixel text area it starts 1 pixel down. An empty note takes no
        // space, and the name is centred alone.
        const int total = nameH + (note.isEmpty() ? 0 : 1 + cm.height());
        int y = text.top() + (text.height() - total) / 2;
        // The name is shortened in the middle, so that the start and the extension of a long file
        // name both stay readable.
        p->drawText(QRect(text.left(), y, text.width(), nameH), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(name, Qt::ElideMiddle, text.width()));
        if (!note.isEmpty()) {
            y += nameH + 1;
            p->setFont(cap);
            p->setPen(pal.secondary);
            p->drawText(QRect(text.left(), y, text.width(), cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        cm.elidedText(note, Qt::ElideRight, text.width()));
        }
        p->restore();
    }

private:
    // asked_ holds the paths whose load is under way, so the many paints that can happen meanwhile
    // start one load per path. The callback takes the path out again, which lets a later paint ask
    // anew if the cache has lost the picture.
    void request(const std::filesystem::path& path) const {
        const std::string k = path.string();
        if (!asked_.insert(k).second) return;
        QPointer<QListView> view(view_);
        RowThumbs::load(path, [view, k, this](const QImage&) {
            // The delegate goes away with its view, so this test has to come before asked_ is
            // touched.
            if (!view) return;
            asked_.erase(k);
            view->viewport()->update();
        });
    }
    QListView* view_;
    // Mutable because paint is const, yet it is what starts the loads.
    mutable std::set<std::string> asked_;
};

}  // namespace

namespace hotwindow {

// The model is a flat list, so a valid parent, meaning one of the rows, has no children.
int RowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant RowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(r.name);
        case NoteRole: return QString::fromStdString(r.note);
        case TintRole: return static_cast<int>(r.tint);
        // A row with neither a repaired file nor a scan gives an empty string, which the delegate
        // takes as no thumbnail to load.
        case FileRole: {
            auto f = r.fileToShow();
            return f ? QString::fromStdString(f->string()) : QString();
        }
        case IdRole: return QString::fromStdString(r.id);
        default: return {};
    }
}

// Returns whether the rows differed. A model reset clears the view's selection without a
// selectionChanged signal, so equal rows skip it, and refresh uses the result to know when the
// selection must be put back.
bool RowModel::setRows(std::vector<Row> rows) {
    if (rows == rows_) return false;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return true;
}

}  // namespace hotwindow

// One hook shared by all columns, returned by reference so that it can be assigned. While it is
// empty, bringEditorForward looks for the window itself.
std::function<void()>& ListsColumn::showEditor() {
    static std::function<void()> f;
    return f;
}

std::function<bool(const std::filesystem::path&)>& ListsColumn::exists() {
    static std::function<bool(const std::filesystem::path&)> f;
    return f;
}

// The shared hook wins when it is set. The default uses the error_code overload, so a path that
// cannot be queried counts as absent instead of throwing.
Exists ListsColumn::existsFn() const {
    if (exists()) return exists();
    return [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    };
}

namespace {

// Without a hook, the first top-level widget that matches by object name or by title is shown and
// activated. If none matches, nothing happens.
void bringEditorForward() {
    if (auto& hook = ListsColumn::showEditor()) {
        hook();
        return;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("MainWindow") || w->windowTitle() == QLatin1String("Derodedo")) {
            w->show();
            w->raise();
            w->activateWindow();
            return;
        }
    }
}

}  // namespace

ListsColumn::ListsColumn(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), s_(std::move(state)), hot_(s_->hotFolder) {
    setFixedWidth(width);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* tabs = new QWidget(this);
    auto* th = new QHBoxLayout(tabs);
    th->setContentsMargins(10, 9, 10, 9);
    th->setSpacing(6);
    // The index is cast to ListTab here and in refresh, so the buttons follow the order of the
    // enum: 0 is recent, 1 review, 2 skipped and 3 failed. A new or moved enum value has to be
    // matched in both loops.
    for (int i = 0; i < 4; ++i) {
        auto* b = new TabButton(tabs);
        b->setFont(textFont(TextStyle::caption));
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        QObject::connect(b, &QPushButton::clicked, this, [this, i] { setTab(static_cast<ListTab>(i)); });
        tabButtons[i] = b;
        th->addWidget(b);
    }
    th->addStretch(1);
    col->addWidget(tabs);
    col->addWidget(divider(this));

    model_ = new RowModel;
    model_->setParent(this);
    list = new QListView(this);
    list->setModel(model_);
    list->setItemDelegate(new RowDelegate(list));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->viewport()->setAutoFillBackground(false);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see the Space key before the list view handles it.
    list->installEventFilter(this);
    // This has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would not reach it.
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { selectionFromView(); });
    QObject::connect(list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        // actedOn may return the whole selection; the first of those rows in list order is the one
        // opened.
        const auto acted = rowsFor(model_->rows(), actedOn(index));
        if (!acted.empty()) open(acted.front());
    });
    QObject::connect(list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // exec returns once the menu has closed. The menu is a child of the column, so without
        // deleteLater each one opened would stay in memory until the column is destroyed.
        QMenu* menu = menuFor(actedOn(list->indexAt(at)));
        menu->exec(list->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    col->addWidget(list, 1);
    emptyNote = new QLabel(this);
    emptyNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    emptyNote->setWordWrap(true);
    emptyNote->setMargin(12);
    setTextStyle(emptyNote, TextStyle::callout, TextTone::dim);
    col->addWidget(emptyNote, 1);

    skipStrip = new QWidget(this);
    {
        auto* v = new QVBoxLayout(skipStrip);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addWidget(divider(skipStrip));
        auto* h = new QHBoxLayout;
        h->setContentsMargins(12, 8, 12, 8);
        h->setSpacing(8);
        skipCount = new QLabel(skipStrip);
        setTextStyle(skipCount, TextStyle::callout);
        // The count is never cut; the space between gives way first.
        skipCount->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        h->addWidget(skipCount);
        h->addStretch(1);
        showInApp = new QPushButton(localized("Show in Derodedo"), skipStrip);
        tip(showInApp, "Opens the repaired file and centers the canvas on this skipped repair, so you can heal it if "
                       "it was dust");
        QObject::connect(showInApp, &QPushButton::clicked, this, [this] {
            if (auto row = selectedRow()) {
                // The boxes are looked up again at the click, as their number may have changed
                // since the strip was drawn. With index 4 remembered and 3 boxes left, min(4, 2)
                // shows the last one.
                const auto& boxes = hot_->skippedBoxes.get();
                auto it = row->output ? boxes.find(*row->output) : boxes.end();
                const int m = it == boxes.end() ? 0 : int(it->second.size());
                if (m > 0) showSkipped(*row, std::min(skipIndex_, m - 1));
            }
        });
        h->addWidget(showInApp);
        next = new QPushButton(localized("Next"), skipStrip);
        QObject::connect(next, &QPushButton::clicked, this, [this] { nextSkipped(); });
        // Narrow buttons, so the count fits the 350-point column.
        for (QPushButton* b : {showInApp, next}) b->setFixedWidth(b->fontMetrics().horizontalAdvance(b->text()) + 20);
        h->addWidget(next);
        v->addLayout(h);
    }
    col->addWidget(skipStrip);
    col->addWidget(divider(this));
    explanation = new QLabel(this);
    explanation->setWordWrap(true);
    explanation->setContentsMargins(12, 8, 12, 0);
    explanation->setFont(textFont(TextStyle::caption));
    col->addWidget(explanation);
    auto* bottom = new QWidget(this);
    {
        auto* h = new QHBoxLayout(bottom);
        h->setContentsMargins(12, 9, 12, 9);
        h->setSpacing(8);
        openAllButton = new QPushButton(localized("Open All"), bottom);
        QObject::connect(openAllButton, &QPushButton::clicked, this, [this] { openAll(); });
        reviewMarksButton = new QPushButton(localized("Review Marks"), bottom);
        tip(reviewMarksButton, "Opens the original scan with the marks the Hot Folder made, so you can check them "
                               "and repair by hand. Available when the original is still present. With several "
                               "selected, it opens them all.");
        QObject::connect(reviewMarksButton, &QPushButton::clicked, this, [this] { reviewMarksSelected(); });
        clearButton = new QPushButton(localized("Clear List"), bottom);
        QObject::connect(clearButton, &QPushButton::clicked, this, [this] { clearList(); });
        h->addWidget(openAllButton);
        h->addWidget(reviewMarksButton);
        h->addStretch(1);
        h->addWidget(clearButton);
    }
    col->addWidget(bottom);
    // Comes last, because refresh uses the tab buttons, list, labels, strip and bottom buttons
    // made above.
    refresh();
}

// Raising the generation outdates any centring attempt that is still waiting.
ListsColumn::~ListsColumn() { ++centreGeneration_; }

// Brings everything shown into line with the current state and may be called at any time on the
// main thread. It leaves selection_ alone and does not call selectionChanged, which itself calls
// refresh; the two would otherwise recurse.
void ListsColumn::refresh() {
    auto& hot = *hot_;
    for (int i = 0; i < 4; ++i) {
        auto* b = static_cast<TabButton*>(tabButtons[i]);
        const QString t = tabTitle(hot, static_cast<ListTab>(i));
        if (b->text() != t) {
            b->setText(t);
            b->updateGeometry();
        }
        b->chosen = static_cast<ListTab>(i) == tab_;
        b->update();
    }
    // New rows reset the model and with it the view's selection, so the selection is restored from
    // the ids. Unchanged rows keep both, and the scroll position, as they are.
    if (model_->setRows(hotwindow::rows(hot, tab_))) applySelectionToView();
    const bool any = !model_->rows().empty();
    list->setVisible(any);
    emptyNote->setVisible(!any);
    emptyNote->setText(hotwindow::emptyNote(tab_));

    const auto row = selectedRow();
    const auto& boxes = hot.skippedBoxes.get();
    auto it = row && row->output ? boxes.find(*row->output) : boxes.end();
    const int m = it == boxes.end() ? 0 : int(it->second.size());
    skipStrip->setVisible(m > 0);
    if (m > 0) {
        // The index can lie past the end when the boxes have become fewer, so it is limited for
        // display: index 4 with 3 boxes is shown as index 2. skipIndex_ itself is left as it is.
        skipCount->setText(skipCounter(std::min(skipIndex_, m - 1), m));
        next->setEnabled(m >= 2);
    }
    // The note of the last action stands in for the tab's explanation, in the stronger text
    // colour, until the tab or selection changes or the note is reset.
    explanation->setText(listNote_ ? *listNote_ : tabReason(hot, tab_));
    {
        QPalette p = explanation->palette();
        const Palette pal = paletteOf(this);
        p.setColor(QPalette::WindowText, listNote_ ? pal.text : pal.secondary);
        explanation->setPalette(p);
    }
    const auto ex = existsFn();
    openAllButton->setEnabled(!tabFiles(hot, tab_).empty());
    reviewMarksButton->setEnabled(!reviewable(model_->rows(), selection_, ex).empty());
    clearButton->setEnabled(canClear(hot, tab_));
}

void ListsColumn::setTab(ListTab tab) {
    if (tab == tab_) return;
    tab_ = tab;
    // Cleared before refresh, so the rows of the new tab are not matched against ids chosen in the
    // old one.
    selection_.clear();
    listNote_.reset();
    refresh();
    // refresh restores the view's selection only when the rows changed; between two tabs with
    // equal rows, such as two empty ones, it does not, hence the separate call.
    applySelectionToView();
    selectionChanged();
}

// The way to select from code. The view is updated with its feedback switched off, so
// selectionChanged is called here, and it runs even when the ids are the same as before.
void ListsColumn::setSelection(std::set<std::string> ids) {
    selection_ = std::move(ids);
    applySelectionToView();
    selectionChanged();
}

std::optional<Row> ListsColumn::selectedRow() const { return hotwindow::selectedRow(model_->rows(), selection_); }

void ListsColumn::applySelectionToView() {
    // While this is set, selectionFromView ignores the view's signal; otherwise this change would
    // come back as if the user had made it. Ids without a row in the list are passed over here but
    // remain in selection_.
    applying_ = true;
    QItemSelection sel;
    const auto& rows = model_->rows();
    for (int i = 0; i < int(rows.size()); ++i)
        if (selection_.count(rows[static_cast<std::size_t>(i)].id)) sel.select(model_->index(i), model_->index(i));
    list->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    applying_ = false;
}

void ListsColumn::selectionFromView() {
    if (applying_) return;
    // The view knows only the rows of this tab; ids of rows that left stay.
    std::set<std::string> ids;
    const auto& rows = model_->rows();
    std::set<std::string> shown;
    for (const auto& r : rows) shown.insert(r.id);
    // Ids with no row on show are carried over first, then the view's rows are added. With {a, x}
    // selected, rows a and b shown and the user choosing b, the result is {x, b}.
    for (const auto& id : selection_)
        if (!shown.count(id)) ids.insert(id);
    for (const QModelIndex& i : list->selectionModel()->selectedIndexes())
        ids.insert(rows[static_cast<std::size_t>(i.row())].id);
    // Equal ids mean no real change; going on would wipe the note and send the skip counter back
    // to the first box.
    if (ids == selection_) return;
    selection_ = std::move(ids);
    selectionChanged();
}

// The common end of selection changes. The note and the skip position belong to the old selection,
// so both are reset before refresh draws them. The callback comes last, when the column already
// shows the new state.
void ListsColumn::selectionChanged() {
    listNote_.reset();
    skipIndex_ = 0;
    refresh();
    if (onSelectionChanged) onSelectionChanged();
}

// A clicked row inside the selection stands for all of it, one outside stands for itself and
// leaves the selection alone. With {a, b} selected, clicking b gives {a, b} and clicking c gives
// {c}; empty space gives no ids.
std::set<std::string> ListsColumn::actedOn(const QModelIndex& clicked) const {
    if (!clicked.isValid()) return {};
    const std::string id = model_->rows()[static_cast<std::size_t>(clicked.row())].id;
    if (selection_.count(id)) return selection_;
    return {id};
}

void ListsColumn::note(std::optional<QString> text) {
    listNote_ = std::move(text);
    refresh();
}

// The note is replaced whether or not there is a file to open, but the editor comes forward only
// when there is one.
void ListsColumn::open(const Row& row) {
    const auto plan = openPlan(row, existsFn());
    if (plan.file) s_->openAndShow({*plan.file});
    note(plan.note);
    if (plan.file) bringEditorForward();
}

void ListsColumn::reviewMarks(const Row& row) {
    // The dereference of row.original below relies on this check.
    if (!canReviewMarks(row, existsFn())) return;
    s_->openAndShow({*row.original});
    note(reviewedNote(1));
    bringEditorForward();
}

void ListsColumn::reviewMarksSelected() {
    const auto files = reviewable(model_->rows(), selection_, existsFn());
    if (files.empty()) return;
    s_->openAndShow(files);
    note(reviewedNote(files.size()));
    bringEditorForward();
}

void ListsColumn::remove(const std::vector<Row>& rows) {
    if (rows.empty()) return;
    hotwindow::remove(*hot_, tab_, rows);
    // Emptying the selection also refreshes the column, which is what takes the removed rows out
    // of the view. Held rows that stayed in the list are deselected too.
    setSelection({});
}

void ListsColumn::removeSelected() { remove(rowsFor(model_->rows(), selection_)); }

void ListsColumn::openAll() {
    const auto files = tabFiles(*hot_, tab_);
    if (files.empty()) return;
    s_->openAndShow(files);
    bringEditorForward();
}

void ListsColumn::clearList() {
    hotwindow::clearList(*hot_, tab_);
    setSelection({});
}

QMenu* ListsColumn::menuFor(const std::set<std::string>& ids) {
    auto* menu = new QMenu(this);
    // Each action keeps its own copy of these rows, so the menu acts on what it was opened for
    // even if the engine's lists change while it is open.
    const auto acted = rowsFor(model_->rows(), ids);
    for (const auto& item : menuItems(acted, existsFn())) {
        if (item.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(item.title);
        a->setEnabled(item.enabled);
        QPointer<ListsColumn> self(this);
        QObject::connect(a, &QAction::triggered, this, [self, acted, action = item.action] {
            if (!self) return;
            // Actions for a single row use the first one in list order. The cases below
            // dereference its output, original or fileToShow directly, so menuItems must enable
            // them only for a row that has that file.
            const Row& r = acted.front();
            auto reveal = [](const std::filesystem::path& f) {
                if (auto& hook = HotFolderSection::reveal()) {
                    hook({f});
                    return;
                }
                revealInFileManager({f.string()});
            };
            switch (action) {
                case MenuAction::open: self->open(r); break;
                case MenuAction::reviewMarks: self->reviewMarks(r); break;
                case MenuAction::revealOutput: reveal(*r.output); break;
                case MenuAction::revealOriginal: reveal(*r.original); break;
                case MenuAction::quickLook: self->showQuickLook(*r.fileToShow()); break;
                case MenuAction::remove: self->remove({r}); break;
                // Rows with neither file are left out, and openAndShow is not called with an empty
                // list.
                case MenuAction::openAll: {
                    std::vector<std::filesystem::path> files;
                    for (const auto& row : acted)
                        if (auto f = row.fileToShow()) files.push_back(*f);
                    if (!files.empty()) self->s_->openAndShow(files);
                    bringEditorForward();
                    break;
                }
                case MenuAction::removeAll: self->remove(acted); break;
            }
        });
    }
    return menu;
}

void ListsColumn::showQuickLook(const std::filesystem::path& file) {
    // No system preview here: a small window of our own shows the picture,
    // read off the main thread; Space or Escape closes it.
    quickLook_ = file;
    // An open preview is reused for the next file; a new dialog is built only after the last one
    // was closed.
    if (!preview) {
        preview = new QDialog(window());
        preview->setWindowTitle(QString::fromStdString(file.filename().string()));
        preview->setMinimumSize(480, 360);
        auto* v = new QVBoxLayout(preview);
        auto* label = new QLabel(localized("Loading\u2026"), preview);
        label->setObjectName("previewPicture");
        label->setAlignment(Qt::AlignCenter);
        v->addWidget(label);
        preview->installEventFilter(this);
        // The pointer is cleared at once, while deleteLater removes the dialog on a later turn of
        // the loop. From here on the column treats the preview as closed, and the next request
        // builds a new one.
        QObject::connect(preview, &QDialog::finished, this, [this] {
            quickLook_.reset();
            preview->deleteLater();
            preview = nullptr;
        });
    }
    preview->setWindowTitle(QString::fromStdString(file.filename().string()));
    auto* label = preview->findChild<QLabel*>("previewPicture");
    // A reused window still holds the last picture, which must not pass for the new file while
    // that one loads.
    label->setPixmap({});
    label->setText(localized("Loading\u2026"));
    // Files may finish loading in another order than they were asked for. If A is request 1 and B
    // request 2, a late result for A finds the counter at 2 and is dropped, so the picture always
    // matches the title.
    const std::uint64_t gen = ++previewGeneration_;
    QPointer<ListsColumn> self(this);
    // The file is read and converted to a QImage on the worker. The column is touched only in the
    // posted part on the main thread, where the QPixmap is made as well, and only after checking
    // that column and preview still exist.
    dispatch::async(dispatch::Priority::userInitiated, [self, file, gen] {
        QImage image;
        if (gfx::ImageRef pic = ExportSheetModel::thumbnail(file, 1600))
            image = canvas::ScanCanvas::toQImage(pic, true);
        mainloop::post([self, image, gen] {
            if (!self || !self->preview || gen != self->previewGeneration_) return;
            auto* l = self->preview->findChild<QLabel*>("previewPicture");
            if (image.isNull()) {
                l->setText(localized("No preview of this file."));
                return;
            }
            // Fits the picture into 1000 × 760 with its proportions kept: 1600 × 1200 becomes 1000
            // × 750. A smaller picture is enlarged.
            l->setPixmap(QPixmap::fromImage(image.scaled(1000, 760, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        });
    });
    preview->show();
    preview->raise();
}

// done emits finished, whose handler clears preview. quickLook_ is reset here as well, which
// covers the case of no open window.
void ListsColumn::closeQuickLook() {
    if (preview) preview->done(0);
    quickLook_.reset();
}

bool ListsColumn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        // A held Space repeats: only its first press opens or closes.
        if ((watched == preview || watched == list) && k->key() == Qt::Key_Space && k->isAutoRepeat()) return true;
        if (watched == preview && (k->key() == Qt::Key_Space || k->key() == Qt::Key_Escape)) {
            closeQuickLook();
            return true;
        }
        if (watched == list && k->key() == Qt::Key_Space) {
            const auto row = selectedRow();
            const auto file = row ? row->fileToShow() : std::nullopt;
            // With no file to show, the key press is passed on to the list view.
            if (!file) return false;
            showQuickLook(*file);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ListsColumn::nextSkipped() {
    const auto row = selectedRow();
    if (!row || !row->output) return;
    const auto& boxes = hot_->skippedBoxes.get();
    auto it = boxes.find(*row->output);
    const int m = it == boxes.end() ? 0 : int(it->second.size());
    if (m == 0) return;
    // The index is limited first and then stepped around the end. With 3 boxes, index 2 leads to
    // (2 + 1) % 3 = 0, and an outdated index 5 counts as 2 and leads to 0 as well.
    skipIndex_ = (std::min(skipIndex_, m - 1) + 1) % m;
    refresh();
    if (onSkipChanged) onSkipChanged();
    showSkipped(*row, skipIndex_);
}

void ListsColumn::showSkipped(const Row& row, int index) {
    if (!row.output) return;
    const auto& all = hot_->skippedBoxes.get();
    auto it = all.find(*row.output);
    if (it == all.end() || index < 0 || index >= int(it->second.size())) return;
    // A copy, so the box stays valid if the callback or opening the file changes the engine's
    // boxes.
    const auto box = it->second[static_cast<std::size_t>(index)];
    if (box.size() != 4) return;
    if (!existsFn()(*row.output)) {
        note(localized("That file is no longer where the Hot Folder left it."));
        return;
    }
    // Called only after the file was found, so a missing file leaves just the note and does not
    // switch the view.
    if (onShowRepaired) onShowRepaired();
    const auto current = s_->current();
    // A file that is already the current document is not opened again; its canvas is only centred.
    if (!current || standardized(current->url) != standardized(*row.output)) s_->openAndShow({*row.output});
    bringEditorForward();
    // A newer request supersedes the older ones: after quick "Next" presses
    // only the last box is centred.
    centre(*row.output, box, ++centreGeneration_, centreTries);
}

// Waits for a freshly opened document by polling: each call looks once and, if the document is not
// current, has no width or has no scan yet, tries again after centreWaitMs. When the tries are
// used up it gives up without a note.
void ListsColumn::centre(std::filesystem::path output, std::vector<double> box, std::uint64_t generation,
                         int triesLeft) {
    if (generation != centreGeneration_ || triesLeft <= 0) return;
    const auto doc = s_->current();
    if (doc && standardized(doc->url) == standardized(output) && doc->width > 0 && doc->scan) {
        // Box values are fractions of the picture and become pixels here: x 0.2 and w 0.1 on a
        // width of 4000 give (0.2 + 0.05) × 4000 = 1000.
        s_->centerTarget = Point{(box[0] + box[2] * 0.5) * double(doc->width),
                                 (box[1] + box[3] * 0.5) * double(doc->height)};
        // The count changes even when the target is the same as before, so a repeated request can
        // be noticed. It goes up after the target is set, so a reader that reacts to it finds the
        // new point.
        s_->centerRequest = s_->centerRequest.get() + 1;
        return;
    }
    QPointer<ListsColumn> self(this);
    // The retry keeps the generation of its own request, so a newer request ends this chain at its
    // next turn.
    QTimer::singleShot(centreWaitMs, this, [self, output, box, generation, triesLeft] {
        if (self) self->centre(output, box, generation, triesLeft - 1);
    });
}

}  // namespace derodedo::ui
