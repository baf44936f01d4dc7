/*
 * Builds the bar's widgets once, for each situation it can be in, and afterwards shows, hides,
 * enables and relabels them. The constructor wires clicks to AppState calls and then subscribes to
 * the state; a click does not touch the widgets itself, the new look comes back through the
 * subscription into refresh(). There the state is read afresh and picks the progress group or
 * Sync, and one form of the main action. cutSummary fits the summary's text both for painting and
 * for deciding what its tip says.
 */
#include "ui/window/ExportBar.h"

#include "app/state/AppState.h"
#include "ui/inspector/InspectorWidgets.h"
#include "ui/inspector/ProgressViews.h"
#include "ui/kit/Display.h"
#include "ui/kit/Tip.h"
#include "ui/kit/TourAnchors.h"
#include "ui/kit/Translate.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/BarParts.h"
#include "ui/window/BarTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace derodedo::ui {

// Tries three forms from best to worst and returns the first that fits. "A · B · C · D" too wide
// becomes "A · … · D"; if that is too wide as well, the full text is elided in the middle.
QString cutSummary(const QString& summary, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(summary) <= width) return summary;
    // A cut inside a word ("S…as original") reads as neither part: the parts
    // between the destination and the name give way whole first.
    const QString dot = QStringLiteral(" \u00B7 ");
    const QStringList parts = summary.split(dot);
    // With one or two parts there is nothing between the ends to drop, so such a summary goes
    // straight to the plain middle cut.
    if (parts.size() > 2) {
        const QString ends = parts.first() + dot + QStringLiteral("\u2026") + dot + parts.last();
        if (metrics.horizontalAdvance(ends) <= width) return ends;
    }
    return metrics.elidedText(summary, Qt::ElideMiddle, width);
}

namespace {

// The summary: one dim line, cut in the middle, at most 360 wide, at the
// leading edge; a plain button with no chrome.
class SummaryButton final : public QAbstractButton {
public:
    explicit SummaryButton(QWidget* parent) : QAbstractButton(parent) {
        setTextStyle(this, TextStyle::caption, TextTone::dim);
        setFocusPolicy(Qt::TabFocus);
        setMaximumWidth(360);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // Asks for the room of the whole text, not of the cut one, so the button grows back once
        // the row has space. The 360 matches the maximum width set above.
        return {std::min(360, fm.horizontalAdvance(text()) + 2), fm.height() + 4};
    }
    // A small minimum lets the layout squeeze the summary before the action buttons; the painting
    // then cuts the text to what is left.
    QSize minimumSizeHint() const override { return {40, QFontMetrics(font()).height() + 4}; }

    // The tip says what the summary is for; cut to its width, the summary
    // itself follows there whole, so a long name can still be read.
    void setTip(const QString& tip) {
        tip_ = tip;
        refreshTip();
    }
    void setSummary(const QString& summary) {
        // refresh() calls this on each state change, mostly with the same text, which needs no new
        // layout or tip.
        if (summary == text()) return;
        setText(summary);
        updateGeometry();
        // The new text may fit or not at an unchanged width, and then no resize event would come
        // to update the tip.
        refreshTip();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QAbstractButton::resizeEvent(event);
        refreshTip();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = dimText(this);
        if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.4f);
        else if (isDown()) c = c.lighter(140);
        p.setPen(c);
        p.setFont(font());
        // The cut is made while painting, for the current width; text() keeps the whole summary,
        // which the tip and sizeHint need.
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   cutSummary(text(), fontMetrics(), width()));
        if (hasFocus()) drawFocusRing(p, QRectF(rect()).adjusted(2, 2, -2, -2), paletteOf(this));
    }

private:
    void refreshTip() {
        // Same function, metrics and width as in paintEvent, so the tip carries the full summary
        // exactly when the drawn one is shortened.
        const bool cut = cutSummary(text(), fontMetrics(), width()) != text();
        tipVerbatim(this, cut ? tip_ + QStringLiteral("\n\n") + text() : tip_);
    }

    // The explanation alone, without the summary, so that refreshTip() can rebuild the tip from it
    // time after time.
    QString tip_;
};

// The key is looked up as written and only the result gets its "&" doubled: "Save & Return" is
// passed on as "Save && Return", which Qt draws with a single "&".
QPushButton* button(const char* key, ButtonVoice voice, QWidget* parent) {
    // A title's "&" is a character here, not a mnemonic ("Save & Return").
    auto* b = new QPushButton(localized(key).replace('&', "&&"), parent);
    setButtonVoice(b, voice);
    return b;
}

}  // namespace

ExportBar::ExportBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("exportBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* summaryButton = new SummaryButton(this);
    summaryButton->setTip(displayed(localized("Where the next export goes and what it is called. Click to change it.")));
    summary = summaryButton;
    // The same call as the Export button's, but with true as its argument.
    QObject::connect(summary, &QAbstractButton::clicked, this, [this] { state_->exportSelection(true); });
    row->addWidget(summary);
    row->addStretch(1);

    // One container for bar, count, text and stop button, so a single setVisible() switches the
    // whole group.
    progress = new QWidget(this);
    {
        auto* l = new QHBoxLayout(progress);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        progressBar = new SweepBar(steadyClock(), progress);
        progressBar->setFixedWidth(120);
        l->addWidget(progressBar, 0, Qt::AlignVCenter);
        progressCount = new QLabel(progress);
        setTextStyle(progressCount, TextStyle::caption);
        l->addWidget(progressCount);
        progressText = new ElidedLabel(Qt::ElideMiddle, progress);
        setTextStyle(progressText, TextStyle::caption, TextTone::dim);
        progressText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        progressText->setMaximumWidth(180);
        l->addWidget(progressText);
        stop = new BarButton(progress);
        stop->setSymbol("xmark.circle.fill", 12);
        stop->setFace(QSize(16, 16));
        stop->setAccessibleName(localized("Stop after the current image"));
        tip(stop, "Stop after the current image");
        QObject::connect(stop, &QAbstractButton::clicked, this, [this] { state_->cancelBatch(); });
        l->addWidget(stop);
    }
    row->addWidget(progress);

    sync = button("Sync", ButtonVoice::standard, this);
    // Only sets a flag in the state; the bar opens nothing itself.
    QObject::connect(sync, &QPushButton::clicked, this, [this] { state_->showSyncSheet = true; });
    row->addWidget(sync);

    cancelRoundTrip = button("Cancel Round Trip", ButtonVoice::standard, this);
    tip(cancelRoundTrip, "Close the images handed over without sending anything back, and bring your session back");
    QObject::connect(cancelRoundTrip, &QPushButton::clicked, this, [this] { state_->cancelRoundTrip(); });
    row->addWidget(cancelRoundTrip);
    exportCopy = button("Export a Separate Copy\u2026", ButtonVoice::standard, this);
    QObject::connect(exportCopy, &QPushButton::clicked, this, [this] { state_->exportPanel(); });
    row->addWidget(exportCopy);
    saveReturn = button("Save & Return", ButtonVoice::primary, this);
    tip(saveReturn, "Send the repaired image back to the app that opened it (Lightroom, Photoshop, Capture One\u2026)");
    QObject::connect(saveReturn, &QPushButton::clicked, this, [this] { state_->saveBackToOriginal(); });
    row->addWidget(saveReturn);

    overwrite = button("Save (Overwrite)\u2026", ButtonVoice::primary, this);
    tip(overwrite, "Replace the original files of the selected images with their repaired results\u2014Overwrite Mode "
                   "is on. Images without a repair are left alone.");
    QObject::connect(overwrite, &QPushButton::clicked, this, [this] {
        // Reads the member at the time of the click, not a value captured here. A count of 0 or 1
        // overwrites the current image, 2 or more goes through the selection's export.
        if (overwriteCount_ < 2) state_->overwriteCurrent();
        else state_->exportSelection(false);
    });
    row->addWidget(overwrite);

    exportButton = button("Export\u2026", ButtonVoice::primary, this);
    exportButton->setObjectName("export");
    setTourAnchor("export", exportButton);
    tip(exportButton, "Save this image as a new file, with whatever repairs and tone it currently has\u2014the original "
                      "is never touched");
    QObject::connect(exportButton, &QPushButton::clicked, this, [this] { state_->exportSelection(false); });
    row->addWidget(exportButton);

    // Comes after the last widget is made, because refresh() uses them without null checks. The
    // direct call draws the first state without waiting for a change. As a member declared after
    // state_, the subscription is destroyed before the bar lets go of the state.
    stateSub_ = state_->observe([this] { refresh(); });
    refresh();
}

ExportBar::~ExportBar() = default;

void ExportBar::refresh() {
    auto& s = *state_;
    const auto doc = s.current();

    // The constructor puts a SummaryButton here; the header can name only its base, since the
    // class is local to this source.
    static_cast<SummaryButton*>(summary)->setSummary(QString::fromStdString(bars::exportSummary(s)));
    summary->setEnabled(s.canExport());

    // Rotate and repair batches do not show their progress here. A set returnBar shows the group
    // whatever the batch flags say.
    const bool showProgress = (s.batchRunning.get() && !s.batchIsRotate.get() && !s.batchIsRepair.get()) ||
                              s.returnBar.get();
    progress->setVisible(showProgress);
    if (showProgress) {
        // The cast makes this a floating-point division, so a batch part way through gives a
        // fraction of the bar.
        progressBar->setFill(double(s.batchDone.get()) / bars::progressTotal(s.batchTotal.get()));
        progressCount->setText(
            QString::fromStdString(bars::counted("%lld of %lld", s.batchDone.get(), s.batchTotal.get())));
        progressText->setFullText(QString::fromStdString(s.batchProgress.get()));
        // A pixel over the measured width, so a text that fits is not cut.
        progressText->setMinimumWidth(std::min(180, progressText->sizeHint().width() + 2));
    }

    // Empty when there is no bulk scope; then Sync is hidden and its text left as it was. Running
    // progress also hides it, as the two share the place.
    const auto scope = s.bulkScopeCount();
    sync->setVisible(!showProgress && scope.has_value());
    if (scope) {
        sync->setText(QString::fromStdString(bars::counted("Sync %lld\u2026", *scope)));
        // The scope counts the current image too: for 5, the button reads "Sync 5…" and the tip
        // speaks of the other 4.
        tipVerbatim(sync, displayed("Push this image's settings onto the other " + std::to_string(*scope - 1) +
                                    " selected\u2014you pick which. \u2325S"));
    }
    sync->setEnabled(doc != nullptr);

    const std::int64_t m = std::int64_t(s.selectionInView().size());
    const std::int64_t d = std::int64_t(s.docs->size());
    // With no current document there is no hand-over to answer, so only the overwrite setting
    // decides the form.
    const auto form = doc ? bars::exportForm(doc->viaOpenEvent, s.overwriteMode.get())
                          : bars::exportForm(false, s.overwriteMode.get());
    // The form has a single value, so the round-trip buttons, Overwrite and Export exclude each
    // other. Whether a shown button is enabled is asked separately for each.
    const bool roundTrip = form == bars::ExportForm::roundTrip;
    cancelRoundTrip->setVisible(roundTrip);
    exportCopy->setVisible(roundTrip);
    saveReturn->setVisible(roundTrip);
    cancelRoundTrip->setEnabled(s.canCancelRoundTrip());
    exportCopy->setEnabled(s.canExport());
    saveReturn->setEnabled(s.canSaveBack());

    overwrite->setVisible(form == bars::ExportForm::overwrite);
    overwrite->setText(QString::fromStdString(bars::exportTitle(true, m, d)));
    overwrite->setEnabled(s.canExport());
    // Stored together with the title drawn from it, so a click acts on the count the button was
    // showing.
    overwriteCount_ = m;

    exportButton->setVisible(form == bars::ExportForm::export_);
    exportButton->setText(QString::fromStdString(bars::exportTitle(false, m, d)));
    exportButton->setEnabled(s.canExport());
}

}  // namespace derodedo::ui
