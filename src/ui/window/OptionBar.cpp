/*
 * Keeps three tool bars in one row and shows the one that fits the current tool. Changes in the
 * state and in the current document both lead to refresh(), which picks the bar, updates it,
 * switches visibility and then settles the height of the band. With no bar to show, the band hides
 * at height 0.
 */
#include "ui/window/OptionBar.h"

#include "app/state/AppState.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/CropBar.h"
#include "ui/window/ToolOptionBars.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>

#include <algorithm>

namespace derodedo::ui {

OptionBar::OptionBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("optionBar");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(0);
    crop_ = new CropBar(state_, this);
    lint_ = new LintBar(state_, this);
    clone_ = new CloneBar(state_, this);
    for (QWidget* bar : {static_cast<QWidget*>(crop_), static_cast<QWidget*>(lint_), static_cast<QWidget*>(clone_)}) {
        bar->hide();
        row->addWidget(bar, 1);
    }
    stateSub_ = state_->observe([this] { refresh(); });
    QObject::connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { update(); });
    refresh();
}

OptionBar::~OptionBar() = default;

QWidget* OptionBar::activeBar() const {
    for (QWidget* bar : {static_cast<QWidget*>(crop_), static_cast<QWidget*>(lint_), static_cast<QWidget*>(clone_)})
        if (!bar->isHidden()) return bar;
    return nullptr;
}

int OptionBar::bandHeight() const {
    int tallest = 0;
    for (QWidget* bar : {static_cast<QWidget*>(crop_), static_cast<QWidget*>(lint_), static_cast<QWidget*>(clone_)}) {
        // Polishing applies style and font first, as a bar not yet shown could otherwise give a
        // wrong hint. Hints of 28, 32 and 30 give 32 + 4 + 4 = 40.
        bar->ensurePolished();
        tallest = std::max(tallest, bar->sizeHint().height());
    }
    const QMargins m = layout()->contentsMargins();
    return tallest + m.top() + m.bottom();
}

void OptionBar::refresh() {
    const auto doc = state_->current();
    // The crop bar reads the current image's crop and angle.
    const std::optional<std::string> id = doc ? std::optional(doc->id) : std::nullopt;
    // The subscription changes only with the document's id, so a notice from the same document
    // leaves it in place; no document leaves an empty one.
    if (id != observedDoc_) {
        observedDoc_ = id;
        docSub_ = doc ? doc->observe([this] { refresh(); }) : Subscription();
    }
    const Tool tool = state_->tool.get();
    QWidget* want = tool == Tool::crop ? static_cast<QWidget*>(crop_)
                    : tool == Tool::lint ? static_cast<QWidget*>(lint_)
                    : tool == Tool::clone ? static_cast<QWidget*>(clone_)
                                          : nullptr;
    // The shown bar is refreshed before it appears, so it never shows a
    // stale value for a frame.
    if (want == crop_) crop_->refresh();
    if (want == lint_) lint_->refresh();
    if (want == clone_) clone_->refresh();
    for (QWidget* bar : {static_cast<QWidget*>(crop_), static_cast<QWidget*>(lint_), static_cast<QWidget*>(clone_)})
        if ((bar == want) == bar->isHidden()) bar->setVisible(bar == want);
    // Raised over the canvas it is no layout's item: it sizes itself, and
    // whoever measures it reads its height.
    const bool laidOut = parentWidget() && parentWidget()->layout() &&
                         parentWidget()->layout()->indexOf(this) >= 0;
    if (want) {
        // Lifts the limit of 0 that an earlier pass without a bar has set.
        setMaximumHeight(QWIDGETSIZE_MAX);
        if (isHidden()) show();
        if (!laidOut) {
            // The switch of bars has made the layout stale; activating it brings it up to date
            // before the resize.
            if (QLayout* l = layout()) l->activate();
            resize(width(), bandHeight());
        }
    } else {
        // No bar: no room and nothing painted, whoever lays it out.
        setMaximumHeight(0);
        if (!isHidden()) hide();
        resize(width(), 0);
    }
    updateGeometry();
}

void OptionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Palette pal = paletteOf(this);
    p.fillRect(rect(), pal.panelDeep);
    p.fillRect(QRect(0, height() - 1, width(), 1), pal.hairline);
}

}  // namespace derodedo::ui
