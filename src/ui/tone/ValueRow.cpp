// Value rows and their readouts.

#include "ui/tone/ValueRow.h"

#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/TextStyles.h"
#include "ui/tone/ValueFieldRing.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace derodedo::ui {

// The open readout's text field. Tab and Shift-Tab are caught before the
// widget tree takes them for focus changes, on press and on repeat.
class ReadoutField final : public QLineEdit {
public:
    explicit ReadoutField(ValueReadout* owner) : QLineEdit(owner), owner_(owner) {
        setFrame(false);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setFont(textFont(TextStyle::caption2));
        setStyleSheet("QLineEdit { background: transparent; padding: 0; margin: 0; }");
        setTextMargins(0, 0, 0, 0);
        // setText() raises textChanged again, so this handler re-enters itself and comes to rest
        // only when filtered() returns its input unchanged.
        QObject::connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
            const std::string kept = tonemath::filtered(t.toStdString());
            if (kept != t.toStdString()) setText(QString::fromStdString(kept));
        });
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
                // Shift-Tab can arrive either as Key_Backtab or as Key_Tab with the Shift
                // modifier, so both count as a walk backwards.
                const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
                ValueReadout* owner = owner_;
                const auto key = owner->key();
                // Closing comes before moving: finish() commits the text and clears the ring's
                // active key if it is still this one, while move() posts the next key to a later
                // turn, where that clearing cannot wipe it out. Owner and key are held in locals
                // because finish() detaches this field and schedules its deletion.
                owner->finish(true);
                ValueFieldRing::shared().move(key, back);
                return true;
            }
        }
        return QLineEdit::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        const bool shift = e->modifiers() & Qt::ShiftModifier;
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: owner_->finish(true); return;
        case Qt::Key_Escape: owner_->finish(false); return;
        case Qt::Key_Up: owner_->nudge(shift ? 10 : 1); return;
        case Qt::Key_Down: owner_->nudge(shift ? -10 : -1); return;
        default: QLineEdit::keyPressEvent(e);
        }
    }
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        owner_->focusChanged(true);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        // Hiding a focused field raises this event too. finish() has already emptied field_ by
        // then, so the test fails and the same field is not closed twice.
        if (owner_->field_ == this) owner_->focusChanged(false);
    }

private:
    ValueReadout* owner_;
};

ValueReadout::ValueReadout(tonemath::ValueRange range, float neutral, int decimals, Actions actions, QWidget* parent)
    : QWidget(parent),
      range_(range),
      neutral_(neutral),
      decimals_(decimals),
      actions_(std::move(actions)),
      key_(ValueFieldRing::shared().newKey()) {
    setFixedWidth(fieldWidth);
    setFont(textFont(TextStyle::caption2));
    tip(this, "Drag to scrub, click to type a value, double-click to reset");
    clickTimer_.setSingleShot(true);
    // Opening before publishing the key matters: when the sink below receives the key, editing()
    // is already true and it returns early. A click therefore does not run the scroll into view
    // that is meant for Tab.
    QObject::connect(&clickTimer_, &QTimer::timeout, this, [this] {
        open();
        ValueFieldRing::shared().active = key_;
    });
    auto& ring = ValueFieldRing::shared();
    QPointer<ValueReadout> self(this);
    // A hidden readout reports an empty rectangle rather than no value, so that move() overwrites
    // the place it stored earlier. The QPointer turns null when the widget is destroyed, which
    // makes the callback harmless to call late.
    ring.locate(key_, [self]() -> std::optional<tonemath::FieldRect> {
        if (!self || !self->isVisible()) return tonemath::FieldRect{};
        const QPoint at = self->mapTo(self->window(), QPoint(0, 0));
        return tonemath::FieldRect{double(at.x()), double(at.y()), double(self->width()), double(self->height())};
    });
    ringSub_ = std::make_unique<Subscription>(ring.active.sink([self](const std::optional<std::uint64_t>& a) {
        // An empty optional compares unequal to a key, so clearing the active field ends here as
        // well.
        if (!self || a != self->key_ || self->editing()) return;
        dlog("valuefield: opened by tab");
        self->open();
        // The opened field comes into view in a scrolled inspector.
        for (QWidget* w = self->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(self);
                break;
            }
    }));
}

// The shared ring outlives the readout, so its entries have to be withdrawn by hand: first the
// subscription, then the rectangle and the locator. Left in place, the key would still be handed
// to ringStep() as a stop.
ValueReadout::~ValueReadout() {
    ringSub_.reset();
    ValueFieldRing::shared().remove(key_);
}

void ValueReadout::setValue(float value) {
    if (value_ == value) return;
    value_ = value;
    update();
}

void ValueReadout::setNeutral(float neutral) {
    if (neutral_ == neutral) return;
    neutral_ = neutral;
    update();
}

QString ValueReadout::shownText() const { return QString::fromStdString(tonemath::formatted(value_, decimals_)); }

QLineEdit* ValueReadout::field() const { return field_; }

QSize ValueReadout::sizeHint() const { return {fieldWidth, QFontMetrics(font()).height() + 2}; }

void ValueReadout::paintEvent(QPaintEvent*) {
    // The open field covers the whole readout with a transparent background, so a number painted
    // here would show through the text being typed.
    if (field_) return;
    QPainter p(this);
    p.setFont(font());
    // Only an exact match with the neutral is drawn dim. ValueRow sets a hue row's neutral to its
    // value at every refresh, so such a readout stays dim.
    p.setPen(value_ != neutral_ ? bodyText(this) : dimText(this));
    p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, shownText());
}

void ValueReadout::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    pressed_ = true;
    scrubbing_ = false;
    pressAt_ = e->position();
}

// Turns a press into a scrub once the pointer has travelled 2 units: an offset of (1, 1) is about
// 1.4 long and still counts as a click, (2, 0) starts a scrub. After that the threshold no longer
// applies, so the pointer may come back to its start. Movement during the second press of a
// double-click is ignored, or it would scrub away the value just reset.
void ValueReadout::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_ || afterDouble_) return;
    const QPointF d = e->position() - pressAt_;
    if (!scrubbing_ && std::hypot(d.x(), d.y()) < 2) return;
    if (!scrubbing_) {
        scrubbing_ = true;
        // An earlier click may still be waiting to open the field, which must not happen in the
        // middle of a scrub.
        clickTimer_.stop();
        if (actions_.scrubBegan) actions_.scrubBegan();
    }
    // The distance is the total since the press, not since the last move: pressing at x 10 and
    // reaching 25 passes 15.
    if (actions_.scrubbed) actions_.scrubbed(d.x());
}

void ValueReadout::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    // The flags are copied and cleared before any callback runs, so scrubEnded already finds the
    // readout idle.
    const bool wasScrub = scrubbing_, wasDouble = afterDouble_;
    pressed_ = scrubbing_ = afterDouble_ = false;
    if (wasScrub) {
        if (actions_.scrubEnded) actions_.scrubEnded();
        return;
    }
    // A single click opens the field once it is clear no second click follows.
    if (!wasDouble) clickTimer_.start(QApplication::doubleClickInterval());
}

// Qt sends press, release, double-click, release. The first release started the click timer, which
// is stopped here, and afterDouble_ keeps the last release from starting it again. Without both, a
// reset would also open the field.
void ValueReadout::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    clickTimer_.stop();
    afterDouble_ = true;
    pressed_ = true;
    pressAt_ = e->position();
    if (actions_.commit) actions_.commit(neutral_);
}

void ValueReadout::open() {
    if (field_) return;
    field_ = new ReadoutField(this);
    field_->setGeometry(rect());
    field_->setText(shownText());
    field_->show();
    update();
    QPointer<QLineEdit> f(field_);
    // Focus is requested on a later turn of the event loop, after the event that led here has been
    // handled. The field is the timer's context object, so the request lapses if the field is
    // destroyed first.
    QTimer::singleShot(0, field_, [f] {
        if (!f) return;
        f->setFocus(Qt::OtherFocusReason);
        dlog("valuefield: open, focus asked");
    });
}

void ValueReadout::focusChanged(bool gained) {
    dlog(std::string("valuefield: focus ") + (gained ? "gained" : "lost") + (field_ ? "" : " (closed)"));
    if (!gained && field_) finish(true);
}

// Closes the field once, whichever of Return, Escape, Tab or loss of focus comes first; later
// calls find field_ null and return. The value is committed last, when the readout is already in
// its closed state.
void ValueReadout::finish(bool apply) {
    if (!field_) return;
    // field_ is emptied before hide(), because hiding can raise a focus-out that would otherwise
    // come back into finish(). Deletion is deferred since the call often comes from one of the
    // field's own event handlers, which must still be able to return.
    ReadoutField* f = std::exchange(field_, nullptr);
    const std::string text = f->text().toStdString();
    f->hide();
    f->deleteLater();
    update();
    dlog(std::string("valuefield: close (") + (apply ? "apply" : "cancel") + ")");
    auto& ring = ValueFieldRing::shared();
    // Cleared only while it still names this readout; if another one has become active in the
    // meantime, its key has to survive.
    if (ring.active.get() == key_) ring.active = std::nullopt;
    if (!apply) return;
    // closingValue() may yield nothing for the typed text, and then the old value stands without a
    // commit.
    if (auto v = tonemath::closingValue(text, value_, range_, decimals_); v && actions_.commit) actions_.commit(*v);
}

// Steps from the text in the field rather than from value_ alone, so a number typed but not yet
// committed is taken into account. Each step is a commit of its own and leaves the field open: Up
// passes 1, Shift-Down passes -10.
void ValueReadout::nudge(float steps) {
    if (!field_) return;
    const float v = tonemath::nudged(field_->text().toStdString(), value_, steps, range_, decimals_);
    if (actions_.commit) actions_.commit(v);
    // The commit runs the owner's code, which may have closed the field, so field_ is tested
    // again.
    if (field_) field_->setText(QString::fromStdString(tonemath::formatted(v, decimals_)));
}

namespace {

// The strip of the hue circle under a hue row.
class HueStrip final : public QWidget {
public:
    explicit HueStrip(QWidget* parent) : QWidget(parent) { setFixedHeight(3); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 40 on the right is the readout's width of 34 plus the row spacing of 6, so the strip
        // ends where the slider does. In a row 300 wide it runs from 60 to 260; at 100 or less
        // nothing is drawn.
        const QRectF r = QRectF(rect()).adjusted(60, 0, -40, 0);
        if (r.width() <= 0) return;
        QLinearGradient g(r.topLeft(), r.topRight());
        // Thirteen stops, 30 degrees of hue apart: stop 3 has hue 0.25. The last stop goes back to
        // hue 0, so the strip ends in the colour it starts with.
        for (int i = 0; i <= 12; ++i) g.setColorAt(i / 12.0, QColor::fromHsvF(i < 12 ? i / 12.0 : 0, 0.8, 0.9));
        QPainterPath path;
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(path, g);
    }
};

}  // namespace

ValueRow::ValueRow(std::shared_ptr<AppState> state, RowSpec spec, QWidget* parent)
    : QWidget(parent), s_(std::move(state)), spec_(std::move(spec)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    label_ = new QLabel(localized(spec_.label), line);
    setTextStyle(label_, TextStyle::caption2, TextTone::body);
    label_->setFixedWidth(66);
    label_->setIndent(6);
    row->addWidget(label_);

    const tonemath::ValueRange track = tonemath::trackRange(spec_.range, spec_.log);
    slider_ = new AccentSlider({track.lo, track.hi}, tonemath::sliderPosition(spec_.neutral, spec_.range, spec_.log),
                               std::nullopt, line);
    // The slider works in track positions and the row in real values. The getter and the setter
    // convert with the same range and log flag; if these differed, the knob would jump away from
    // the position just set.
    slider_->bind([this] { return tonemath::sliderPosition(value_, spec_.range, spec_.log); },
                  [this](double pos) { liveWrite(tonemath::valueAt(pos, spec_.range, spec_.log)); });
    slider_->setOnEditing([this](bool on) { dragging(on); });
    slider_->installEventFilter(this);
    // The track is short in a narrow panel: Shift gives the fine pace.
    tip(slider_, "Drag to set, hold Shift for fine steps, double-click to reset");
    row->addWidget(slider_, 1);

    ValueReadout::Actions actions;
    actions.scrubBegan = [this] {
        // scrubbed() always gets the distance from the press, so each move is worked out from this
        // fixed start. With a start of 20 and moves of 5 and then 8, the second result comes from
        // 20 and 8, and rounding errors do not add up.
        scrubStart_ = value_;
        // A scrub is a live gesture like a drag: one undo step, and the
        // grey-scan question waits for its end.
        s_->beginAdjust();
        s_->toneDragging = true;
    };
    actions.scrubbed = [this](double dx) {
        liveWrite(tonemath::scrubbed(scrubStart_, dx, spec_.range, spec_.log, spec_.decimals));
    };
    actions.scrubEnded = [this] {
        s_->endAdjust();
        s_->toneDragging = false;
        s_->scheduleSessionSave();
    };
    actions.commit = [this](float v) { commit(v); };
    readout_ = new ValueReadout(spec_.range, spec_.neutral, spec_.decimals, std::move(actions), line);
    row->addWidget(readout_);
    outer->addWidget(line);
    if (spec_.hue) outer->addWidget(new HueStrip(this));
    label_->installEventFilter(this);
}

ValueRow::~ValueRow() = default;

// Reads the setting back from the state and hands it to the readout. The slider needs only a
// repaint because its bound getter reads value_.
void ValueRow::refresh(const AdjustmentState& state) {
    value_ = spec_.read(state);
    if (spec_.hue) readout_->setNeutral(value_);
    readout_->setValue(value_);
    slider_->update();
}

// Writes straight into the current document without opening an undo step itself; the beginAdjust()
// and endAdjust() calls of the drag or scrub bracket these writes. Without a document it does
// nothing.
void ValueRow::liveWrite(float value) {
    auto doc = s_->current();
    if (!doc) return;
    // Has to be read before apply() changes the adjustments, as noteGrayColor() is given the
    // earlier state.
    const bool was = doc->adjust.addsColor();
    spec_.apply(doc->adjust, tonemath::rounded(value, spec_.decimals));
    s_->noteGrayColor(doc, was);
    s_->scheduleAdjustedRefresh("ValueRow", __LINE__);
    s_->objectWillChange();
    refresh(doc->adjust);
}

void ValueRow::commit(float value) {
    if (!s_->current()) return;
    // The edit captures a copy of the function and the value, not the row, so it does not depend
    // on the row's lifetime.
    auto apply = spec_.apply;
    s_->commitAdjust([apply, value](AdjustmentState& a) { apply(a, value); });
    if (auto doc = s_->current()) refresh(doc->adjust);
}

// The two calls must come in pairs: the flags raised at the start stay up until the matching end,
// and only rows that arm clipping touch levelsDragging.
void ValueRow::dragging(bool on) {
    if (on) {
        s_->beginAdjust();
        s_->toneDragging = true;
        if (spec_.armsClipping) s_->levelsDragging = true;
        return;
    }
    s_->endAdjust();
    s_->toneDragging = false;
    if (spec_.armsClipping) s_->levelsDragging = false;
    // A crash after a drag keeps it.
    s_->scheduleSessionSave();
}

bool ValueRow::eventFilter(QObject* watched, QEvent* event) {
    // The slider keeps the first click of a double-click as a short drag;
    // the second resets the row instead of starting another.
    if (event->type() == QEvent::MouseButtonDblClick && (watched == slider_ || watched == label_)) {
        commit(neutral());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Takes double-clicks that no child has consumed, such as those on the hue strip or in the gaps
// between the controls.
void ValueRow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) commit(neutral());
}

}  // namespace derodedo::ui
