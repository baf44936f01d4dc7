/*
 * Builds the window's widget tree once in the constructor, then keeps it in step with the
 * application state. An observer calls refresh(), which turns the grid, hidden-panels, tour and
 * filmstrip-edge values into a WindowLayout and passes it to relayout(). The filmstrip and its
 * divider are made in relayout(), because their orientation, axis and sign are constructor
 * arguments; the other regions stay the same widgets and are shown, hidden or re-ordered. layout_
 * holds the layout last applied, which the next one is compared with.
 */
#include "ui/window/ContentView.h"

#include "app/state/AppState.h"
#include "ui/inspector/InspectorView.h"
#include "ui/tone/AdjustPanel.h"
#include "ui/kit/TourAnchors.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/CanvasArea.h"
#include "ui/window/ExportBar.h"
#include "ui/window/FilmstripDivider.h"
#include "ui/window/FilmstripView.h"
#include "ui/window/GridView.h"
#include "ui/window/SheetPresenter.h"
#include "ui/window/StatusBar.h"
#include "ui/window/WindowParts.h"

#include <QBoxLayout>
#include <QPainter>
#include <QStackedLayout>

namespace derodedo::ui {

namespace {

// The export bar's row: the bar's contents on the deep panel colour.
class ExportRow final : public QWidget {
public:
    explicit ExportRow(QWidget* parent) : QWidget(parent) { setObjectName("ExportRow"); }

protected:
    // The colour is looked up at each paint instead of being stored, so a repaint is enough to
    // pick up another palette.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), paletteOf(this).panelDeep);
    }
};

}  // namespace

// The parameter `state` is empty once the initializer list has moved from it, so the body has to
// use state_. The raw widget pointers own nothing: each widget goes with its Qt parent.
ContentView::ContentView(std::shared_ptr<AppState> state, QWidget* parent, PeekHooks peek)
    : QWidget(parent), state_(std::move(state)) {
    setObjectName("ContentView");
    setMinimumSize(1100, 700);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    inner_ = new QWidget(this);
    inner_->setObjectName("InnerBody");
    innerStack_ = new QStackedLayout(inner_);
    innerStack_->setContentsMargins(0, 0, 0, 0);

    // Filmstrip mode: strip, divider and the viewer-and-inspector block in
    // a box whose direction puts them in place.
    work_ = new QWidget(inner_);
    work_->setObjectName("WorkArea");
    workBox_ = new QBoxLayout(QBoxLayout::LeftToRight, work_);
    workBox_->setContentsMargins(0, 0, 0, 0);
    workBox_->setSpacing(0);
    centre_ = new QWidget(work_);
    centre_->setObjectName("CenterAndInspector");
    auto* centreRow = new QHBoxLayout(centre_);
    centreRow->setContentsMargins(0, 0, 0, 0);
    centreRow->setSpacing(0);
    viewer_ = new ViewerColumn(state_, centre_);
    inspectorLine_ = new Hairline(Qt::Vertical, centre_);
    inspector_ = new InspectorView(state_, steadyClock(), centre_);
    inspector_->setObjectName("Inspector");
    neutralControlTint(inspector_);
    // The tone panel fills the inspector's tone place.
    QWidget* tonePlace = inspector_->tonePlace();
    // A minimum of 0 and Qt's "no limit" maximum lift any height limits the place had, so the
    // layouts alone decide how tall the tone panel gets.
    tonePlace->setMinimumHeight(0);
    tonePlace->setMaximumHeight(QWIDGETSIZE_MAX);
    auto* toneBox = new QVBoxLayout(tonePlace);
    toneBox->setContentsMargins(0, 0, 0, 0);
    adjust_ = new AdjustPanel(state_, tonePlace);
    toneBox->addWidget(adjust_);
    // Only the viewer has a stretch factor, so it takes the width that the line and the inspector
    // leave over.
    centreRow->addWidget(viewer_, 1);
    centreRow->addWidget(inspectorLine_);
    centreRow->addWidget(inspector_);
    // For now the only item in the box. relayout() later inserts the strip at index 0 and the
    // divider at index 1, which pushes this block to index 2.
    workBox_->addWidget(centre_, 1);

    // Grid mode: banner, status bar and grid, nothing else.
    gridColumn_ = new QWidget(inner_);
    gridColumn_->setObjectName("GridColumn");
    auto* gridCol = new QVBoxLayout(gridColumn_);
    gridCol->setContentsMargins(0, 0, 0, 0);
    gridCol->setSpacing(0);
    gridBanner_ = new OverwriteBanner(state_, gridColumn_);
    gridBannerLine_ = new Hairline(Qt::Horizontal, gridColumn_);
    grid_ = new GridView(state_, gridColumn_);
    grid_->setObjectName("Grid");
    gridCol->addWidget(gridBanner_);
    gridCol->addWidget(gridBannerLine_);
    gridCol->addWidget(new StatusBar(state_, gridColumn_));
    gridCol->addWidget(new Hairline(Qt::Horizontal, gridColumn_));
    gridCol->addWidget(grid_, 1);

    innerStack_->addWidget(work_);
    innerStack_->addWidget(gridColumn_);

    exportRow_ = new ExportRow(this);
    auto* exportLine = new QHBoxLayout(exportRow_);
    exportLine->setContentsMargins(12, 8, 12, 8);
    exportLine->setSpacing(10);
    exportBar_ = new ExportBar(state_, exportRow_);
    exportBar_->setObjectName("ExportBar");
    exportLine->addWidget(exportBar_, 1);
    optionalButtonVoice(exportRow_, true);

    root->addWidget(inner_, 1);
    root->addWidget(new Hairline(Qt::Horizontal, this));
    root->addWidget(exportRow_);

    derodedoChrome(this, false);

    // Sheets, the auto-clean overlay and the file drop hang on everything
    // above the export bar; so do the peek tabs and panels.
    sheets_ = new SheetPresenter(state_, inner_);
    peek_ = new HiddenPanels(state_, inner_, std::move(peek));

    // The direct call does the first layout without waiting for a state change. It also creates
    // strip_ and divider_, which are null up to here.
    watch_ = state_->observe([this] { refresh(); });
    refresh();
}

ContentView::~ContentView() = default;

// Defined here because the header only forward-declares ViewerColumn, and calling its member needs
// the full type.
CanvasArea* ContentView::canvasArea() const { return viewer_->canvasArea(); }

QString ContentView::title() const {
    const std::string sub = state_->sessionSubtitle();
    return sub.empty() ? QStringLiteral("Derodedo") : QStringLiteral("Derodedo \u2014 ") + QString::fromStdString(sub);
}

void ContentView::refresh() {
    auto& s = *state_;
    const WindowLayout l =
        windowLayout(s.gridMode.get(), s.panelsHidden.get(), s.tourStep.get().has_value(), s.filmstripPosition.get());
    relayout(l);
    // Set in filmstrip mode too, so the banner is already right when the grid page comes to the
    // front.
    const bool on = s.overwriteMode.get();
    gridBanner_->setVisible(on);
    gridBannerLine_->setVisible(on);
    // Before this view is placed in its final window, window() is the topmost widget it has so
    // far, possibly the view itself. showEvent() therefore sets the title again.
    if (QWidget* w = window(); w && w->windowTitle() != title()) w->setWindowTitle(title());
}

namespace {

// This runs inside the state's change notification, which still holds the
// old widget's own callback for this round: delete it later, not now.
void retire(QWidget* old) {
    // Null on the first layout, when there is nothing to replace. Taking the parent away also
    // removes the widget from the parent's box layout, so the insert positions 0 and 1 in
    // relayout() stay right. Without a parent, deleteLater() is what frees it.
    if (!old) return;
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
}

}  // namespace

void ContentView::relayout(const WindowLayout& l) {
    // layout_ starts as a default value that could happen to equal `l`, so the first run must
    // build both widgets whatever the comparisons say.
    const bool first = !laidOut_;
    laidOut_ = true;
    // A new edge rebuilds the strip in its orientation and the divider
    // with its axis and sign.
    if (first || l.horizontalStrip != layout_.horizontalStrip) {
        retire(strip_);
        strip_ = new FilmstripView(state_, l.horizontalStrip, work_);
        strip_->setObjectName("Filmstrip");
        // Set again for each new strip, since the previous anchor was put on the widget just
        // retired.
        setTourAnchor("filmstrip", strip_);
        workBox_->insertWidget(0, strip_);
    }
    // Tested apart from the strip: when only the axis or sign differs, the strip widget survives
    // with whatever it holds, and the divider alone is swapped.
    if (first || l.dividerAxis != layout_.dividerAxis || l.dividerSign != layout_.dividerSign) {
        retire(divider_);
        divider_ = new FilmstripDivider(state_, l.dividerAxis, l.dividerSign, work_);
        divider_->setObjectName("FilmstripDivider");
        workBox_->insertWidget(1, divider_);
    }
    // The item order is fixed as strip, divider, centre; the direction alone picks the edge.
    // LeftToRight puts the strip on the left, RightToLeft on the right, and BottomToTop along the
    // bottom.
    workBox_->setDirection(l.direction);
    // Has to follow the rebuilds above: a new strip or divider knows nothing of the hidden-panels
    // mode and would otherwise appear while the panels are hidden.
    strip_->setVisible(l.panelsShown);
    divider_->setVisible(l.panelsShown);
    inspectorLine_->setVisible(l.panelsShown);
    inspector_->setVisible(l.panelsShown);
    innerStack_->setCurrentWidget(l.grid ? gridColumn_ : work_);
    // Stored last, because the comparisons above need the previous layout.
    layout_ = l;
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWidget* w = window(); w && w->windowTitle() != title()) w->setWindowTitle(title());
}

}  // namespace derodedo::ui
