/*
 * Edits the shared ToneLayout through a list of rows, with two Hot Folder settings below it. A row
 * stands for a position in the order, not for a fixed section: clicks look up the section now at
 * that position, and refresh() gives the rows their new names and states. Arrows go through move()
 * to movedBy(), drops from SectionList through drop() to movedTo(), and both end in an assignment
 * to the layout's order. State, layout and key changes lead to refresh(), a palette change to
 * drawSymbols() alone.
 */
#include "settings/PanelsPane.h"

#include "app/state/AppState.h"
#include "platform/UserDefaults.h"
#include "settings/Panes.h"
#include "settings/KeyWatch.h"
#include "settings/SettingsKit.h"
#include "ui/kit/Symbols.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QDataStream>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace derodedo::settings {

// Both offsets are checked before anything is copied. With five sections, moving offset 4 by +1
// gives 5, which is outside, so the result is empty and the caller leaves the layout alone.
std::optional<std::vector<ToneSection>> movedBy(const std::vector<ToneSection>& order, int i, int delta) {
    const int n = static_cast<int>(order.size()), j = i + delta;
    if (i < 0 || i >= n || j < 0 || j >= n) return std::nullopt;
    std::vector<ToneSection> out = order;
    std::swap(out[i], out[j]);
    return out;
}

// Splits the order into moving and staying sections, then inserts the first group into the second.
// Each section keeps its order within its group.
std::vector<ToneSection> movedTo(const std::vector<ToneSection>& order, const std::set<int>& offsets,
                                 int destination) {
    const int n = static_cast<int>(order.size());
    destination = std::clamp(destination, 0, n);
    std::vector<ToneSection> moving, staying;
    int aboveDestination = 0;
    for (int i = 0; i < n; ++i) {
        if (offsets.count(i)) {
            moving.push_back(order[i]);
            // `destination` counts positions in the old order, but the insertion happens in the
            // list without the moved sections, so those taken from above it must be subtracted.
            // Moving offset 0 of A B C D to 3 leaves B C D, inserts at 3 - 1 = 2 and gives B C A
            // D.
            if (i < destination) ++aboveDestination;
        } else {
            staying.push_back(order[i]);
        }
    }
    staying.insert(staying.begin() + (destination - aboveDestination), moving.begin(), moving.end());
    return staying;
}

// Both parts must match exactly: showing the scope or hiding one more section already counts as a
// change. refresh() uses this to enable the reset button.
bool isDefaultLayout(const ToneLayout& layout) {
    return layout.order.get() == toneSection::allCases() &&
           layout.hidden.get() == std::set<ToneSection>{ToneSection::scope};
}

namespace {

// The format in which Qt's item models describe dragged items: row, column and a map of roles for
// each item.
constexpr const char* rowsFormat = "application/x-qabstractitemmodeldatalist";

// The rows are their widgets; the list itself paints no row ground, no
// selection and no hover.
class BareRows final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

// A symbol in the text colour, faint while disabled, sharp at 1x and 2x.
QIcon arrowIcon(const char* symbol, QColor colour) {
    QIcon icon;
    QColor faint = colour;
    // Adding a Disabled pixmap keeps QIcon from generating its own greyed version.
    faint.setAlphaF(0.3);
    for (qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(ui::symbolPixmap(symbol, {12, 12}, colour, dpr), QIcon::Normal);
        icon.addPixmap(ui::symbolPixmap(symbol, {12, 12}, faint, dpr), QIcon::Disabled);
    }
    return icon;
}

QToolButton* arrowButton(QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIconSize({12, 12});
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

}  // namespace

// ---- The list

SectionList::SectionList(PanelsPane& pane, QWidget* parent) : QListWidget(parent), pane_(pane) {
    setObjectName("sectionList");
    // A view does not take ownership of its delegate, so the list is made its parent.
    setItemDelegate(new BareRows(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    // InternalMove turns away drags that began in another widget. The row numbers in a drop have a
    // meaning only for this list.
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

// The upper half of a row means before it, the lower half after it. In a row spanning y 56 to 83
// at offset 2, y 60 gives 2 and y 75 gives 3. Off the rows, a point above the top gives 0 and any
// other gives the count, the end of the list.
int SectionList::destinationAt(const QPoint& pos) const {
    const QModelIndex at = indexAt(pos);
    if (!at.isValid()) return pos.y() < 0 ? 0 : count();
    return pos.y() < visualRect(at).center().y() ? at.row() : at.row() + 1;
}

void SectionList::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(rowsFormat)) {
        event->ignore();
        return;
    }
    std::set<int> rows;
    QByteArray bytes = event->mimeData()->data(rowsFormat);
    QDataStream in(&bytes, QIODevice::ReadOnly);
    // Each record must be read whole, roles included, to reach the next one, though only the row
    // is used. The set merges repeated rows. A damaged record ends the loop and the rows read
    // before it still count; with none, movedTo() returns the order unchanged.
    while (!in.atEnd()) {
        int row = 0, column = 0;
        QMap<int, QVariant> roles;
        in >> row >> column >> roles;
        if (in.status() != QDataStream::Ok) break;
        rows.insert(row);
    }
    const int destination = destinationAt(event->position().toPoint());
    // The rows stay where they are; the layout moves, and they follow it.
    event->setDropAction(Qt::IgnoreAction);
    // Accepting with IgnoreAction ends the drag as handled. A reported MoveAction would make the
    // view remove the dragged items, and their row widgets with them.
    event->accept();
    pane_.drop(rows, destination);
}

// ---- The pane

PanelsPane::PanelsPane(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), s_(std::move(state)), layout_(ToneLayout::shared(s_->settings().store())) {
    setObjectName("PanelsPane");
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(10);

    body->addWidget(ui::styledText(shown("Tone panel"), TextStyle::headline, TextTone::body, this));
    body->addWidget(caption(shown("Drag to reorder. Unchecked sections are removed from the panel\u2014they are not "
                                  "switched off, and keep applying whatever they are set to, so a file exports the "
                                  "same either way."),
                            this));

    list_ = new SectionList(*this, this);
    const int n = static_cast<int>(toneSection::allCases().size());
    // Tall enough for every row, since the list's scroll bars are switched off.
    list_->setFixedHeight(rowHeight * n + 8);
    for (int i = 0; i < n; ++i) {
        auto* item = new QListWidgetItem(list_);
        item->setSizeHint({0, rowHeight});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        Row row;
        row.widget = new QWidget(list_);
        auto* line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 0, 4, 0);
        line->setSpacing(8);
        row.shown = new QCheckBox(row.widget);
        // The lambda keeps the offset and looks up the section at click time, because a reorder
        // changes which section row `i` shows. The size check covers an order shorter than the
        // list of rows.
        connect(row.shown, &QCheckBox::clicked, this, [this, i](bool on) {
            const auto& order = layout_.order.get();
            if (i < static_cast<int>(order.size())) layout_.setVisible(order[i], on);
        });
        line->addWidget(row.shown);
        line->addStretch(1);
        row.up = arrowButton(row.widget);
        row.down = arrowButton(row.widget);
        connect(row.up, &QToolButton::clicked, this, [this, i] { move(i, -1); });
        connect(row.down, &QToolButton::clicked, this, [this, i] { move(i, +1); });
        line->addWidget(row.up);
        line->addWidget(row.down);
        row.handle = new QLabel(row.widget);
        row.handle->setFixedSize(14, 14);
        line->addWidget(row.handle);
        // The list takes ownership of the row widget; Row only keeps plain pointers for refresh()
        // and drawSymbols().
        list_->setItemWidget(item, row.widget);
        rows_.push_back(row);
    }
    body->addWidget(list_);

    auto* resetRow = new QHBoxLayout;
    reset_ = new QPushButton(shown("Reset to Default"), this);
    reset_->setAutoDefault(false);
    connect(reset_, &QPushButton::clicked, this, [this] { layout_.resetLayout(); });
    resetRow->addWidget(reset_);
    resetRow->addStretch(1);
    body->addLayout(resetRow);
    body->addWidget(caption(shown("Also on the View menu, under Tone Panel, and by right-clicking any section header."),
                            this));

    addDivider(body, this, 4);

    body->addWidget(ui::styledText(shown("Hot Folder"), TextStyle::headline, TextTone::body, this));
    showHot_ = checkBox(shown("Show Hot Folder"), this);
    // The box says show, the setting says hide, so the value is inverted here and in refresh().
    connect(showHot_, &QCheckBox::clicked, this, [this](bool on) { s_->hideHotFolder = !on; });
    body->addWidget(showHot_);
    body->addWidget(caption(shown("The watched-folder panel, for repairing scans as they land without opening them. "
                                  "Hiding it changes nothing that is running\u2014a watch already started keeps "
                                  "going, and the View menu still reaches it."),
                            this));
    belowTone_ = checkBox(shown("Place Hot Folder below Tone"), this);
    connect(belowTone_, &QCheckBox::clicked, this,
            [this](bool on) { s_->settings().store().set(belowToneKey, on); });
    body->addWidget(belowTone_);
    body->addStretch(1);

    stateSub_ = s_->observe([this] { refresh(); });
    layoutSub_ = layout_.observe([this] { refresh(); });
    // The inspector's own header menu moves the section too.
    keys_ = std::make_unique<KeyWatch>(s_->settings().store(), std::vector<std::string>{belowToneKey}, this,
                                       [this] { refresh(); });
    connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { drawSymbols(); });
    drawSymbols();
    refresh();
}

void PanelsPane::drawSymbols() {
    // In the palette's colours; drawn again only when the palette changes,
    // not at every change of the state.
    const QPixmap handle = ui::symbolPixmap("line.3.horizontal", {12, 12}, dimText(this), 2.0);
    const QIcon up = arrowIcon("chevron.up", bodyText(this));
    const QIcon down = arrowIcon("chevron.down", bodyText(this));
    for (const Row& row : rows_) {
        row.handle->setPixmap(handle);
        row.up->setIcon(up);
        row.down->setIcon(down);
    }
}

// Defined where KeyWatch is complete, as its unique_ptr requires.
PanelsPane::~PanelsPane() = default;

// A move past either end yields no order, so nothing is assigned and no change is announced.
void PanelsPane::move(int i, int delta) {
    if (auto order = movedBy(layout_.order.get(), i, delta)) layout_.order = std::move(*order);
}

// Takes offsets as they were before the drop. The selection is cleared because it belongs to a
// position, which may now show another section.
void PanelsPane::drop(const std::set<int>& offsets, int destination) {
    layout_.order = movedTo(layout_.order.get(), offsets, destination);
    list_->clearSelection();
}

void PanelsPane::refresh() {
    const auto& order = layout_.order.get();
    const int n = static_cast<int>(order.size());
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        const Row& row = rows_[i];
        row.widget->setVisible(i < n);
        // Rows beyond the order are hidden and skipped, since order[i] would read past its end.
        if (i >= n) continue;
        row.shown->setText(shown(toneSection::label(order[i])));
        row.shown->setChecked(layout_.isVisible(order[i]));
        // The first row cannot go up nor the last go down, matching the limits in movedBy().
        row.up->setEnabled(i > 0);
        row.down->setEnabled(i + 1 < n);
    }
    reset_->setEnabled(!isDefaultLayout(layout_));
    const bool hidden = s_->hideHotFolder.get();
    showHot_->setChecked(!hidden);
    // A key never written counts as false, so the box starts unchecked. While the Hot Folder is
    // hidden the box is disabled but still shows its stored value.
    belowTone_->setChecked(s_->settings().store().storedBool(belowToneKey).value_or(false));
    belowTone_->setEnabled(!hidden);
}

QWidget* makePanelsPane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new PanelsPane(state, parent);
}

}  // namespace derodedo::settings
