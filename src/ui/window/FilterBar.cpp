/*
 * Shows the filter field, the match count, the grid button and a chip for images that need
 * repairing again, laid out for a strip that runs across or down. Typing and clicks write to the
 * shared state, and refresh reads the state back into the widgets, so a filter cleared elsewhere
 * shows up here too. The owner has to call refresh after a change, as the bar does not observe the
 * state itself. The field handles Tab, Return and Escape on its own so that each of them gives up
 * the keyboard focus.
 */
#include "ui/window/FilterBar.h"

#include "app/state/AppState.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/CellPaint.h"
#include "ui/window/StripRules.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

// Gives up the keyboard focus on the next turn of the event loop.
void releaseSoon(QWidget* w) {
    // Waiting a turn lets the key event finish first. The widget is also the timer's context, so
    // the call is dropped if it is deleted, and the focus is tested again because it may have
    // moved on.
    QTimer::singleShot(0, w, [w] {
        if (w->hasFocus()) w->clearFocus();
    });
}

QToolButton* symbolButton(const char* symbol, double size, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    // A click on the button leaves the focus where it was, for example in the filter field.
    b->setFocusPolicy(Qt::NoFocus);
    const QColor dim = dimText(parent);
    b->setIcon(QIcon(symbolPixmap(symbol, QSizeF(size, size), dim, parent->devicePixelRatioF())));
    b->setIconSize(QSize(static_cast<int>(size), static_cast<int>(size)));
    b->setStyleSheet("QToolButton { border: none; padding: 1px; background: transparent; }");
    return b;
}

}  // namespace

FilterField::FilterField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setPlaceholderText(fixedText("Filter"));
    // Clicks give the focus; opening the window does not.
    setFocusPolicy(Qt::ClickFocus);
    setFont(textFont(TextStyle::caption));
    setMinimumWidth(0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet("QLineEdit { background: transparent; border: none; }");
}

// Tab has to be caught here: QWidget's own event handling uses it to move the focus before
// keyPressEvent would see it. Returning true stops that, so the focus is given up and not passed
// to the next widget.
bool FilterField::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            releaseSoon(this);
            e->accept();
            return true;
        }
    }
    return QLineEdit::event(e);
}

// Return keeps the text and Escape asks for it to be emptied; both end the typing. Other keys go
// on to the line edit.
void FilterField::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Emitted by hand, because the base class, which would do it, is not called for this key.
        Q_EMIT returnPressed();
        releaseSoon(this);
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        Q_EMIT escaped();
        clearFocus();
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

FilterBar::FilterBar(std::shared_ptr<AppState> state, bool horizontal, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), horizontal_(horizontal) {
    setObjectName("FilterBar");
    // Promises Qt that each paint covers the whole widget, which paintEvent keeps by filling its
    // full rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Starting from the present count keeps an old request from pulling the focus into a newly
    // built bar.
    focusSeen_ = state_->filterFocusRequest.get();

    icon_ = new QLabel(this);
    icon_->setPixmap(symbolPixmap("line.3.horizontal.decrease", QSizeF(9, 9), dimText(this), devicePixelRatioF()));
    field_ = new FilterField(this);
    field_->setObjectName("filterField");
    count_ = new QLabel(this);
    count_->setObjectName("filterCount");
    setTextStyle(count_, TextStyle::caption2, TextTone::dim);
    clear_ = symbolButton("xmark.circle.fill", 10, this);
    clear_->setObjectName("filterClear");
    tip(clear_, "Clear the filter");
    grid_ = symbolButton("square.grid.3x3", 10, this);
    grid_->setObjectName("gridButton");
    tip(grid_, "Grid\u2014every image large, for checking a roll (G)");

    // The chip and its close button share a row widget, so one call hides both and the layout
    // closes the gap.
    chipRow_ = new QWidget(this);
    auto* chipLayout = new QHBoxLayout(chipRow_);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(3);
    chip_ = new QToolButton(chipRow_);
    chip_->setObjectName("reRepairChip");
    chip_->setFocusPolicy(Qt::NoFocus);
    chip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chipClose_ = symbolButton("xmark.circle.fill", 10, chipRow_);
    chipClose_->setObjectName("reRepairOff");
    tip(chipClose_, "Show every image");
    chipLayout->addWidget(chip_);
    chipLayout->addWidget(chipClose_);

    // Across, everything sits in one row and the stretch pushes the grid button to the far end.
    // Down, the field takes the spare width and the chip gets a line of its own.
    if (horizontal_) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(5);
        row->addWidget(icon_);
        row->addWidget(field_);
        row->addWidget(count_);
        row->addWidget(clear_);
        row->addWidget(chipRow_);
        row->addStretch(1);
        row->addWidget(grid_);
    } else {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(8, 4, 8, 4);
        col->setSpacing(4);
        auto* row = new QHBoxLayout;
        row->setSpacing(5);
        row->addWidget(icon_);
        row->addWidget(field_, 1);
        row->addWidget(count_);
        row->addWidget(clear_);
        row->addWidget(grid_);
        col->addLayout(row);
        col->addWidget(chipRow_, 0, Qt::AlignLeft);
    }

    // textEdited reports typing but not setText, so the text that refresh puts in does not come
    // back here as a new filter.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) {
        state_->filmstripFilter = t.toStdString();
        // The width follows the text at once, without waiting for the next refresh.
        if (horizontal_) field_->setFixedWidth(static_cast<int>(strip::filterFieldWidth(t.size())));
    });
    connect(field_, &FilterField::escaped, this, [this] { state_->filmstripFilter = std::string(); });
    connect(clear_, &QToolButton::clicked, this, [this] { state_->filmstripFilter = std::string(); });
    connect(grid_, &QToolButton::clicked, this, [this] { state_->toggleGrid(); });
    connect(chip_, &QToolButton::clicked, this, [this] {
        // With images left, a click turns the filter on or off. With none left and the filter on,
        // it dismisses the whole matter; with none left and the filter off, it still turns the
        // filter on first, so dismissing takes a second click.
        const bool done = state_->reRepairLeft() == 0;
        if (done && state_->reRepairFilterOn.get())
            state_->dismissReRepair();
        else
            state_->reRepairFilterOn = !state_->reRepairFilterOn.get();
    });
    connect(chipClose_, &QToolButton::clicked, this, [this] { state_->reRepairFilterOn = false; });
    refresh();
}

// May be run at any time and as often as needed: the widgets are set from the state, and the focus
// request is the one thing compared with an earlier run.
void FilterBar::refresh() {
    const QString text = QString::fromStdString(state_->filmstripFilter.get());
    // Setting an equal text would still move the cursor to the end and drop the undo history while
    // the user is typing in the middle.
    if (field_->text() != text) field_->setText(text);
    if (horizontal_) field_->setFixedWidth(static_cast<int>(strip::filterFieldWidth(text.size())));

    const bool filtering = state_->isFiltering();
    count_->setVisible(filtering);
    // With 12 of 40 images passing, the label reads "12/40".
    if (filtering)
        count_->setText(QString::number(state_->visibleDocs().size()) + "/" + QString::number(state_->docs->size()));
    clear_->setVisible(!text.isEmpty());

    const bool chipShown = !state_->reRepairIDs->empty();
    chipRow_->setVisible(chipShown);
    if (chipShown) {
        const auto total = static_cast<std::int64_t>(state_->reRepairDocs().size());
        const std::int64_t left = state_->reRepairLeft();
        // Nothing left to repair turns the chip green with a check mark; until then it is orange
        // with a warning sign.
        const bool done = left == 0;
        const bool on = state_->reRepairFilterOn.get();
        const QColor c = done ? cellpaint::green() : cellpaint::orange();
        chip_->setText(QString::fromStdString(strip::reRepairTitle(total, left, on)));
        chip_->setIcon(QIcon(symbolPixmap(done ? "checkmark.circle.fill" : "exclamationmark.triangle.fill",
                                          QSizeF(10, 10), c, devicePixelRatioF())));
        chip_->setIconSize(QSize(10, 10));
        QFont f = textFont(TextStyle::caption2);
        f.setWeight(QFont::DemiBold);
        chip_->setFont(f);
        // The background is the text colour at low opacity, 0.28 while the filter is on and 0.1
        // while it is off, so the chip shows its state without a second colour.
        chip_->setStyleSheet(QString("QToolButton { color: %1; background: rgba(%2,%3,%4,%5); border: none;"
                                     " border-radius: 8px; padding: 2px 6px; }")
                                 .arg(c.name())
                                 .arg(c.red())
                                 .arg(c.green())
                                 .arg(c.blue())
                                 .arg(on ? 0.28 : 0.1));
        tipVerbatim(chip_, on ? "Show every image" : "Show only the images that need repairing again");
        // The close button turns the filter off, so it has no use while the filter is off already.
        chipClose_->setVisible(on);
    }

    const std::int64_t ask = state_->filterFocusRequest.get();
    // The request is a counter and not a flag: each new value moves the focus once, later
    // refreshes with the same value leave it alone, and nothing has to be reset in the state.
    if (ask != focusSeen_) {
        focusSeen_ = ask;
        field_->setFocus(Qt::OtherFocusReason);
    }
}

void FilterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), paletteOf(this).panelDeep);
}

}  // namespace derodedo::ui
