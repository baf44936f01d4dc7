/*
 * Shows the progress of long work by subscribing to a shared BusyProgress and redrawing from its
 * current values. Each view builds its child widgets, subscribes, then calls refresh() once for
 * the first state; later changes come through the same refresh(). SweepBar and ElapsedClock know
 * nothing of the model: they are driven by setters and by their own show and hide events, which
 * start and stop their timers. Time comes in through a MonotonicClock function, so one source can
 * serve a bar and its clock.
 */
#include "ui/inspector/ProgressViews.h"

#include "ui/inspector/CircularSpinner.h"
#include "ui/kit/Display.h"
#include "ui/kit/Tip.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <chrono>

namespace derodedo::ui {

// A steady clock doesn't follow changes to the system's time, so an elapsed count can't jump or
// run backwards.
MonotonicClock steadyClock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

namespace {

QPainterPath capsule(const QRectF& r) {
    QPainterPath path;
    // Half the height rounds the ends fully: the 5-high bar gets a radius of 2.5.
    const double radius = r.height() / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QLabel* captionLabel(TextStyle style, TextTone tone, QWidget* parent) {
    auto* l = new QLabel(parent);
    setTextStyle(l, style, tone);
    return l;
}

}  // namespace

// ---- SweepBar.

SweepBar::SweepBar(MonotonicClock clock, QWidget* parent) : QWidget(parent), clock_(std::move(clock)) {
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
}

// Sweeping is cleared before follow(), which reads it to decide that the timer must stop. The
// value is stored as given and goes through barFill() only when painted.
void SweepBar::setFill(double value) {
    sweeping_ = false;
    fill_ = value;
    follow();
    update();
}

// Callers may repeat the same value on every model change; the early return makes that free.
void SweepBar::setSweeping(bool sweeping) {
    if (sweeping == sweeping_) return;
    sweeping_ = sweeping;
    follow();
    update();
}

// The one place that starts or stops the timer, to be called after anything it depends on changes.
// A running timer is left alone, since starting it again would put off the next frame.
void SweepBar::follow() {
    const bool want = sweeping_ && isVisible();
    if (want && !timer_.isActive()) {
        const double hz = screen() ? screen()->refreshRate() : 60.0;
        // Milliseconds per frame, at least 8: 60 Hz gives 16, 120 Hz gives 8, and 240 Hz would
        // give 4 but is held at 8. A reported rate of 1 or less counts as 60.
        timer_.start(std::max(8, int(1000.0 / (hz > 1 ? hz : 60.0))));
    } else if (!want) {
        timer_.stop();
    }
}

// A bar told to sweep while hidden has no timer yet; it starts here.
void SweepBar::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    follow();
}

void SweepBar::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    follow();
}

void SweepBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette pal = paletteOf(this);
    const QRectF r(0, 0, width(), height());
    const QPainterPath track = capsule(r);
    p.fillPath(track, pal.hairline);
    if (sweeping_) {
        // Clipping to the track keeps any part of the segment past an end from being drawn over
        // the rounded corners. The position comes from the clock, not from a frame count, so a
        // late frame doesn't slow the sweep.
        p.setClipPath(track);
        const double w = sweepSegmentWidth(r.width());
        const double x = sweepSegmentX(r.width(), clock_());
        p.fillPath(capsule(QRectF(x, 0, w, r.height())), pal.accent);
    } else {
        const double w = r.width() * barFill(fill_);
        if (w > 0) p.fillPath(capsule(QRectF(0, 0, w, r.height())), pal.accent);
    }
}

// ---- ElapsedClock.

ElapsedClock::ElapsedClock(std::string prefix, MonotonicClock clock, QWidget* parent)
    : QLabel(parent), prefix_(std::move(prefix)), clock_(std::move(clock)) {
    setTextStyle(this, TextStyle::caption, TextTone::dim);
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    // The start must be set before tick(), which subtracts it; the label then has its text, and so
    // its size, before it is first shown.
    start_ = clock_();
    tick();
}

void ElapsedClock::tick() { setText(QString::fromStdString(clockText(prefix_, clock_() - start_))); }

void ElapsedClock::showEvent(QShowEvent* e) {
    QLabel::showEvent(e);
    // A stopped timer marks a clock that was off screen. If a show event comes while it still
    // runs, the count goes on instead of starting over.
    if (!timer_.isActive()) {
        // A clock that comes back on screen counts from the new moment.
        start_ = clock_();
        tick();
        timer_.start();
    }
}

void ElapsedClock::hideEvent(QHideEvent* e) {
    QLabel::hideEvent(e);
    timer_.stop();
}

// ---- BusyBar.

BusyBar::BusyBar(std::shared_ptr<BusyProgress> busy, BusyKind kind, QWidget* host, MonotonicClock clock)
    : QObject(host), busy_(std::move(busy)), kind_(kind) {
    // The bar and the readout belong to the host, as this object does, and aren't put in a layout
    // here. The percentage and the prep clock share the readout, and refresh() shows one of them
    // at a time.
    bar_ = new SweepBar(clock, host);
    readout_ = new QWidget(host);
    auto* lay = new QHBoxLayout(readout_);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    percent_ = captionLabel(TextStyle::caption, TextTone::body, readout_);
    prep_ = new ElapsedClock("prep\u2026 ", clock, readout_);
    lay->addWidget(percent_);
    lay->addWidget(prep_);
    sub_ = busy_->observe([this] { refresh(); });
    refresh();
}

// Every kind other than repair reads the detect value.
double BusyBar::value() const { return kind_ == BusyKind::repair ? busy_->repair.get() : busy_->detect.get(); }

// Runs on every change of the model. Showing a clock that is already shown sends no new show
// event, so repeated calls during prep don't restart its count; leaving prep and coming back does.
void BusyBar::refresh() {
    const double v = value();
    const bool prep = showsPrepClock(kind_, v);
    if (prep) {
        bar_->setSweeping(true);
    } else {
        bar_->setFill(v);
        percent_->setText(QString::fromStdString(percentReadout(v)));
    }
    percent_->setVisible(!prep);
    prep_->setVisible(prep);
}

// ---- RepairStageLine.

RepairStageLine::RepairStageLine(std::shared_ptr<BusyProgress> busy, QWidget* parent)
    : ElidedLabel(Qt::ElideRight, parent), busy_(std::move(busy)) {
    setTextStyle(this, TextStyle::caption2, TextTone::dim);
    sub_ = busy_->observe([this] { refresh(); });
    refresh();
}

void RepairStageLine::refresh() {
    const auto& stage = busy_->repairStage.get();
    setFullText(QString::fromStdString(stage));
    // Empty, it takes no room.
    setVisible(!stage.empty());
}

// ---- HealingRow.

HealingRow::HealingRow(std::shared_ptr<BusyProgress> busy, std::function<void()> onCancel, MonotonicClock clock,
                       QWidget* parent)
    : QWidget(parent), busy_(std::move(busy)), onCancel_(std::move(onCancel)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    row_ = new QWidget(this);
    auto* lay = new QHBoxLayout(row_);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    bar_ = new SweepBar(clock, row_);
    // Set once and left on: refresh() hides the whole row when nothing heals, and hiding stops the
    // bar's timer.
    bar_->setSweeping(true);
    clock_ = new ElapsedClock("healing\u2026 ", clock, row_);
    waiting_ = captionLabel(TextStyle::caption, TextTone::dim, row_);
    cancel_ = new SymbolButton("xmark.circle.fill", SymbolButton::Tint::accent, 14, row_);
    tipVerbatim(cancel_,
        fixedText("Stop healing and remove the loops that haven't landed yet. Finished ones stay. Redo brings one back."));
    QObject::connect(cancel_, &QToolButton::clicked, this, [this] {
        // The callback may be empty, as it is by default; the button then does nothing.
        if (onCancel_) onCancel_();
    });
    lay->addWidget(bar_, 1, Qt::AlignVCenter);
    lay->addWidget(clock_);
    lay->addWidget(waiting_);
    lay->addWidget(cancel_);
    tipVerbatim(row_, fixedText("The last stroke or lasso is still being healed. The picture updates when it lands."));

    healed_ = captionLabel(TextStyle::caption, TextTone::dim, this);
    healed_->setText("healed");
    healed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    outer->addWidget(row_);
    outer->addWidget(healed_);

    sub_ = busy_->observe([this] { refresh(); });
    refresh();
}

HealRowLogic::State HealingRow::state() const { return logic_.state(busy_->healing.get()); }

void HealingRow::refresh() {
    const int healing = busy_->healing.get();
    // A true result means that a linger has to be timed. The timer reads the count again when it
    // fires, because healing may have started anew meanwhile, and with this row as its context it
    // is dropped if the row is destroyed first.
    if (logic_.observe(healing)) {
        // Checked against the model when it fires; each drop waits its own.
        QTimer::singleShot(int(healedLingerSeconds * 1000), this, [this] {
            logic_.lingerEnded(busy_->healing.get());
            refresh();
        });
    }
    const auto st = logic_.state(healing);
    const int waiting = busy_->healWaiting.get();
    waiting_->setText(QString::fromStdString("\u00b7 " + std::to_string(waiting) + " waiting"));
    // The text is written even for none waiting, but "0 waiting" is never shown.
    waiting_->setVisible(waiting >= 1);
    // The row and the word "healed" are never visible together, and in the empty state the whole
    // widget hides, so a layout gives it no room.
    row_->setVisible(st == HealRowLogic::State::healing);
    healed_->setVisible(st == HealRowLogic::State::lingering);
    setVisible(st != HealRowLogic::State::empty);
}

// ---- SecondLookChip.

SecondLookChip::SecondLookChip(std::shared_ptr<BusyProgress> busy, QWidget* parent)
    : QWidget(parent), busy_(std::move(busy)) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(7, 2, 7, 2);
    lay->setSpacing(5);
    spinner_ = new CircularSpinner(this, 10);
    auto* text = new ElidedLabel(Qt::ElideRight, this);
    setTextStyle(text, TextStyle::caption, TextTone::body);
    text->setFullText("Looking again for hidden dust\u2026");
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    lay->addWidget(spinner_, 0, Qt::AlignVCenter);
    lay->addWidget(text, 0, Qt::AlignVCenter);
    // Maximum lets the chip shrink below its natural width, where the label elides, but not
    // stretch beyond it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    sub_ = busy_->observe([this] { refresh(); });
    refresh();
}

void SecondLookChip::refresh() { setVisible(busy_->secondLook.get()); }

void SecondLookChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A faint wash of the text colour, so it stands out from the background in light and dark
    // palettes alike.
    QColor fill = paletteOf(this).text;
    fill.setAlphaF(0.08);
    p.fillPath(capsule(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)), fill);
}

}  // namespace derodedo::ui
