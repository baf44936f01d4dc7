/*
 * Lays out one row of widgets once, in the constructor, and from then on rewrites, shows and hides
 * them to match the shared application state. Control runs in a loop: the buttons and the slider
 * wired here change the state or call it, an observer on the state calls refresh(), and refresh()
 * reads the values afresh and pushes them into the widgets. A second subscription follows the
 * current document, since the masked share depends on its own fields. refresh() ends in
 * fitHints(), which measures the texts just set and decides whether the key hints still fit; a
 * resize asks the same question again.
 */
#include "ui/window/StatusBar.h"

#include "app/state/AppState.h"
#include "ui/inspector/InspectorWidgets.h"
#include "ui/inspector/ProgressViews.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/BarParts.h"
#include "ui/window/BarTexts.h"
#include "ui/window/StatusPillButton.h"
#include "ui/window/WatchingChip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace derodedo::ui {

namespace {

// The constructor fixes the bar at 22 + 6 = 28, and its row takes 3 above and 3 below, which
// leaves exactly this height for the widgets.
constexpr int kRowHeight = 22;

QLabel* dimLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    setTextStyle(l, TextStyle::caption, TextTone::dim);
    return l;
}

// The button shows just a symbol, so the translated accessible name is its one text. The caller
// connects the click.
BarButton* closeButton(const char* accessible, QWidget* parent) {
    auto* b = new BarButton(parent);
    b->setSymbol("xmark.circle.fill", 12);
    b->setFace(QSize(16, 16));
    b->setAccessibleName(localized(accessible));
    return b;
}

// A symbol drawn in the dim text colour.
class SymbolMark final : public QWidget {
public:
    SymbolMark(const QString& name, QWidget* parent) : QWidget(parent), name_(name) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Colour and pixel ratio are looked up at each paint, so a new theme or a move to a denser
        // screen needs no stored pixmap thrown away.
        const QPixmap px = symbolPixmap(name_, QSizeF(12, 12), dimText(this), devicePixelRatioF());
        if (!px.isNull()) p.drawPixmap(0, 0, px);
    }

private:
    QString name_;
};

// Passing the capsule to the layout's constructor installs the layout on it, so widgets added to
// the returned row become the capsule's children.
QHBoxLayout* capsuleRow(Capsule* c, int spacing) {
    auto* l = new QHBoxLayout(c);
    l->setContentsMargins(8, 2, 8, 2);
    l->setSpacing(spacing);
    return l;
}

}  // namespace

// Returns a reference to one function shared by the whole process, so the shell assigns through
// it. The constructor reads it a single time: it must be set before a bar is built, and a bar
// built while it is empty has no such button.
std::function<QWidget*(QWidget*)>& StatusBar::fullScreenExitButton() {
    static std::function<QWidget*(QWidget*)> f;
    return f;
}

// `state` must not be null, as it is dereferenced here and in each refresh. The order of the
// addWidget calls is the order on screen from the leading end.
StatusBar::StatusBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("statusBar");
    setTextStyle(this, TextStyle::caption, TextTone::dim);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(kRowHeight + 6);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 3, 12, 3);
    row->setSpacing(12);

    watching = new WatchingChip(state_->hotFolder, this);
    row->addWidget(watching);
    secondLook = new SecondLookChip(state_->busy, this);
    row->addWidget(secondLook);

    status = new ElidedLabel(Qt::ElideMiddle, this);
    status->tipWhenShortened();
    setTextStyle(status, TextStyle::caption, TextTone::dim);
    // The first to give way when the bar is crowded.
    status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(status);

    auto* spotsCapsule = new Capsule(this);
    spots = spotsCapsule;
    {
        auto* l = capsuleRow(spotsCapsule, 8);
        auto* title = new QLabel(localized("Visualize Spots"), spots);
        setTextStyle(title, TextStyle::caption, TextTone::dim);
        title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        l->addWidget(title);
        spotsSlider = new AccentSlider(SliderRange{spotsLo, spotsHi}, std::nullopt, std::nullopt, spots);
        spotsSlider->setFixedWidth(110);
        // The slider reads and writes the threshold in the state itself, so the bar holds no
        // second value that could drift from it. That is why refresh() merely repaints the slider.
        spotsSlider->bind([this] { return state_->spotsThreshold.get(); },
                          [this](double v) { state_->spotsThreshold = v; });
        tip(spotsSlider, "How far above the grain a spot must stand to show. Lower shows more grain; higher shows "
                         "only what is clearly not film.");
        l->addWidget(spotsSlider);
        markSpots = new QPushButton(localized("Mark Spots"), spots);
        setTextStyle(markSpots, TextStyle::caption);
        markSpots->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        markSpots->setFixedHeight(18);  // the bar is one 22-point row
        tip(markSpots, "Turn every spot shown at this threshold into a mark: small, compact, neutral spots only "
                       "(2\u201320 px); the border band and colored image detail are skipped. Undo takes it back "
                       "like a brush stroke.");
        QObject::connect(markSpots, &QPushButton::clicked, this, [this] { state_->markSpotsShown(); });
        l->addWidget(markSpots);
        spotsClose = closeButton("Turn off Visualize Spots", spots);
        // The handler just clears the flag; the capsule disappears when the state's observer runs
        // refresh().
        QObject::connect(spotsClose, &QAbstractButton::clicked, this, [this] { state_->visualizeSpots = false; });
        l->addWidget(spotsClose);
    }
    row->addWidget(spots);

    auto* resultCapsule = new Capsule(this);
    rotateResult = resultCapsule;
    {
        auto* l = capsuleRow(resultCapsule, 6);
        l->addWidget(new SymbolMark("rotate.right", rotateResult));
        rotateSummary = new ElidedLabel(Qt::ElideMiddle, rotateResult);
        setTextStyle(rotateSummary, TextStyle::caption, TextTone::dim);
        rotateSummary->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        l->addWidget(rotateSummary);
        rotateDismiss = closeButton("Dismiss the Auto-Rotate result", rotateResult);
        QObject::connect(rotateDismiss, &QAbstractButton::clicked, this,
                         [this] { state_->autoRotateSummary = std::nullopt; });
        l->addWidget(rotateDismiss);
    }
    row->addWidget(rotateResult);

    // The bar, the count and the stop button sit directly in the row with no capsule around them,
    // so refresh() has to switch the three together.
    rotateBar = new SweepBar(steadyClock(), this);
    rotateBar->setFixedWidth(90);
    row->addWidget(rotateBar);
    rotateCount = dimLabel(this);
    row->addWidget(rotateCount);
    rotateStop = closeButton("Stop Auto-Rotate", this);
    tip(rotateStop, "Stop after the current image");
    QObject::connect(rotateStop, &QAbstractButton::clicked, this, [this] { state_->cancelBatch(); });
    row->addWidget(rotateStop);

    // The stretch takes up the spare width and so pushes everything added after it to the far end.
    row->addStretch(1);

    selected = dimLabel(this);
    row->addWidget(selected);
    masked = dimLabel(this);
    row->addWidget(masked);
    zoom = dimLabel(this);
    row->addWidget(zoom);
    actualSize = new StatusPillButton("1:1", [this] { state_->actualSize(); }, this);
    actualSize->setAccessibleName(localized("Actual size, Command 1"));
    tip(actualSize, "Actual Size (\u23181)");
    row->addWidget(actualSize);
    hints = dimLabel(this);
    hints->setText(fixedText("Z zoom \u00b7 space pan \u00b7 P/\\ preview \u00b7 O overlay \u00b7 B/E/H tools \u00b7 "
                             "\u2190\u2192\u2191\u2193 images \u00b7 \u2325\u2190\u2192 selected"));
    row->addWidget(hints);
    // The factory may return null, in which case nothing is added to the row.
    if (auto& exit = fullScreenExitButton())
        if (QWidget* b = exit(this)) row->addWidget(b);

    // Must follow the last addWidget. findChildren also returns widgets nested inside the
    // capsules; setAlignment finds none of those in this row and leaves them alone.
    for (QWidget* w : findChildren<QWidget*>()) row->setAlignment(w, Qt::AlignVCenter);
    stateSub_ = state_->observe([this] { refresh(); });
    // The background colour is read while painting, so a repaint is enough to pick up a new
    // palette.
    QObject::connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { update(); });
    refresh();
}

StatusBar::~StatusBar() = default;

void StatusBar::refresh() {
    auto& s = *state_;
    const auto doc = s.current();
    const std::optional<std::string> id = doc ? std::optional(doc->id) : std::nullopt;
    // Subscribes again only when the id differs. This function runs on each change of state or
    // document, and without the test it would renew the subscription every time. With no document
    // the id is empty and so is the subscription.
    if (id != observedDoc_) {
        observedDoc_ = id;
        docSub_ = doc ? doc->observe([this] { refresh(); }) : Subscription();
    }

    status->setFullText(displayed(runtimeTranslated(s.statusMessage.get())));

    spots->setVisible(s.visualizeSpots.get());
    spotsSlider->update();

    const auto& summary = s.autoRotateSummary.get();
    // A running batch of any kind hides the last result, but the summary stays in the state and
    // shows again afterwards unless it was cleared or replaced.
    rotateResult->setVisible(summary.has_value() && !s.batchRunning.get());
    if (summary) rotateSummary->setFullText(QString::fromStdString(*summary));

    // Both flags are needed: a batch that is not a rotation shows neither this progress nor the
    // old result.
    const bool rotating = s.batchRunning.get() && s.batchIsRotate.get();
    for (QWidget* w : {static_cast<QWidget*>(rotateBar), static_cast<QWidget*>(rotateCount),
                       static_cast<QWidget*>(rotateStop)})
        w->setVisible(rotating);
    if (rotating) {
        rotateBar->setFill(double(s.batchDone.get()) / bars::progressTotal(s.batchTotal.get()));
        rotateCount->setText(QString::fromStdString(bars::counted("%lld of %lld", s.batchDone.get(), s.batchTotal.get())));
    }

    const auto inView = s.selectionInView().size();
    // A single selected image is not worth a count. Below two the label keeps its old text,
    // unseen.
    selected->setVisible(inView >= 2);
    if (inView >= 2) selected->setText(QString::fromStdString(bars::counted("%lld selected", std::int64_t(inView))));

    // `doc` is tested first because it may be null.
    const bool showMasked = doc && (doc->hasDetection.get() || doc->hasEdits);
    masked->setVisible(showMasked);
    if (showMasked) masked->setText(QString::fromStdString(bars::maskedText(s.maskedPercent.get())));

    zoom->setText(QString::fromStdString(bars::zoomText(s.zoomPercent.get())));
    // Comes last because it measures the texts and visibilities set above.
    fitHints();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHints();
}

// Adds up the width the row would need with the hints shown, whether or not they are showing now,
// so the answer does not depend on the last one and cannot flip back and forth. Say the status
// text is 300 wide, three other visible widgets total 150 and the hints take 400: 24 of margins +
// 150 + 300 + 400 + 4 gaps of 12 = 922, so the hints show from a width of 922 up.
void StatusBar::fitHints() {
    // In a window 1280 wide the hints took half the bar and left the status
    // line a few words ("SampleScan.jpg…, then Repair."): the words of the
    // moment come first, the hints, which Help also lists, second.
    QLayout* row = layout();
    if (!row) return;
    const QMargins margins = row->contentsMargins();
    int need = margins.left() + margins.right();
    int items = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        // The stretch has no widget and is skipped. The status line is left out because it can be
        // shortened; its full text is measured below instead. isVisibleTo() also answers properly
        // before the window is on screen, as during the constructor's first refresh.
        if (!w || w == hints || w == status || !w->isVisibleTo(this)) continue;
        need += w->sizeHint().width();
        ++items;
    }
    const int statusWidth = status->fontMetrics().horizontalAdvance(status->fullText());
    if (statusWidth > 0) {
        need += statusWidth;
        ++items;
    }
    need += hints->sizeHint().width() + row->spacing() * items;
    const bool room = need <= width();
    // Touches the label only when the answer changes, which spares the row a needless new layout.
    if (hints->isVisibleTo(this) != room) hints->setVisible(room);
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), paletteOf(this).panelDeep);
}

}  // namespace derodedo::ui
