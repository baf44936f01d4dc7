/*
 * Draws the guided tour and keeps it in step with the application state and the window. The card's
 * buttons only tell the state to skip, go back or advance; the change returns through the
 * overlay's observer, which queues one refresh. Window events caught by the application-wide
 * filter queue the same refresh. A refresh finds the step's control, fills the card, places it
 * beside the control and repaints the dim layer if the target or step changed. The same filter
 * turns a plain Return into a click on the primary button.
 */
#include "onboarding/TourOverlay.h"

#include "app/state/AppState.h"
#include "onboarding/SheetText.h"
#include "onboarding/TourTexts.h"
#include "ui/kit/Display.h"
#include "ui/kit/TourAnchors.h"
#include "ui/kit/Translate.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/ContentView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace derodedo::onboarding {

using ui::localized;

namespace {

constexpr int kPadding = 18;
// The text column is the card less its padding on both sides: 380 - 2 * 18 = 344. Label heights
// are measured at this width, so it must agree with the layout's margins.
constexpr int kColumn = static_cast<int>(TourOverlay::cardWidth) - 2 * kPadding;

// Tells whether Return belongs to the focused widget rather than to the tour. Read-only text
// fields do not count, while a spin box counts whether or not it is read-only.
bool typesText(const QWidget* w) {
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
    return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// Walks up the parent chain starting with the object itself, so the root counts as inside itself.
// With a null root the answer is false.
bool inside(const QObject* o, const QWidget* root) {
    for (; o; o = o->parent())
        if (o == root) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- card

TourCard::TourCard(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("TourCard");
    setFixedWidth(static_cast<int>(TourOverlay::cardWidth));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, qRound(0.45 * 255)));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 8);
    setGraphicsEffect(shadow);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    counter_ = wrappedLabel({}, TextStyle::caption, TextTone::dim, this);
    // The counter shares its row with the skip button and stays on one line.
    counter_->setWordWrap(false);
    skip_ = new QPushButton(shown("Skip Tour"), this);
    skip_->setObjectName("skipTour");
    skip_->setFlat(true);
    setButtonVoice(skip_, ButtonVoice::own);
    skip_->setFont(textFont(TextStyle::caption));
    top->addWidget(counter_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    top->addWidget(skip_, 0, Qt::AlignVCenter);
    col->addLayout(top);

    title_ = wrappedLabel({}, TextStyle::title3, TextTone::body, this);
    QFont tf = title_->font();
    tf.setBold(true);
    title_->setFont(tf);
    col->addWidget(title_);

    body_ = wrappedLabel({}, TextStyle::callout, TextTone::body, this);
    col->addWidget(body_);

    // In the accent, not a text tone: the theme's refresh leaves it alone.
    prompt_ = new QLabel(this);
    prompt_->setWordWrap(true);
    prompt_->setTextInteractionFlags(Qt::NoTextInteraction);
    prompt_->setTextFormat(Qt::PlainText);
    QFont pf = textFont(TextStyle::callout);
    pf.setWeight(QFont::DemiBold);
    prompt_->setFont(pf);
    col->addWidget(prompt_);

    contribute_ = new QCheckBox(shown("Contribute corrections to improve the model"), this);
    contribute_->setObjectName("contributeCorrections");
    useRedozozeCheckbox(contribute_);
    setTextStyle(contribute_, TextStyle::callout, TextTone::body);
    auto* contributeRow = new QVBoxLayout;
    contributeRow->setContentsMargins(0, 4, 0, 0);
    contributeRow->addWidget(contribute_);
    col->addLayout(contributeRow);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    back_ = new QPushButton(shown("Back"), this);
    back_->setObjectName("tourBack");
    setButtonVoice(back_, ButtonVoice::standard);
    primary_ = new QPushButton(this);
    primary_->setObjectName("tourPrimary");
    setButtonVoice(primary_, ButtonVoice::primary);
    buttons->addWidget(back_);
    buttons->addStretch(1);
    buttons->addWidget(primary_);
    col->addLayout(buttons);

    // The keyboard stays where the user works: Return and the arrows drive
    // the card from anywhere in the window.
    for (QWidget* w : std::initializer_list<QWidget*>{skip_, back_, primary_, contribute_}) w->setFocusPolicy(Qt::NoFocus);
    for (QPushButton* b : {skip_, back_, primary_}) b->setAutoDefault(false);

    connect(skip_, &QPushButton::clicked, this, [this] { state_->skipTour(); });
    connect(back_, &QPushButton::clicked, this, [this] { state_->backTour(); });
    connect(primary_, &QPushButton::clicked, this, [this] { state_->advanceTour(); });
    // Writes only a real difference, so setting the box from the state's own value does not write
    // that value back.
    connect(contribute_, &QCheckBox::toggled, this, [this](bool on) {
        if (state_->contributeTrainingData.get() != on) state_->contributeTrainingData = on;
    });
    // However the setting changes while the checkbox is on show, the
    // one-time question counts as asked.
    contributeValue_ = state_->contributeTrainingData.get();
    // The last value is kept so that a delivery of the same value is not taken for a change. A
    // real change counts as an answer only while the card is visible on the contribute step;
    // elsewhere it just updates the kept value.
    contributeWatch_ = state_->contributeTrainingData.sink([this](const bool& on) {
        const bool changed = on != contributeValue_;
        contributeValue_ = on;
        if (!changed || !contributeSeen_ || !isVisible() || step_ != TourStep::contribute) return;
        if (on != contribute_->isChecked()) {
            // Without the blocker, setChecked would emit toggled and run the handler that writes
            // the setting.
            QSignalBlocker quiet(contribute_);
            contribute_->setChecked(on);
        }
        state_->settings().write("contributeAsked", true);
    });
    connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { recolour(); });
    recolour();
}

TourCard::~TourCard() = default;

// Sets the skip and prompt colours by hand from the current palette; the other texts have a tone
// to refresh. Runs at construction, on a theme change and when the card gets a new parent.
void TourCard::recolour() {
    const Palette pal = paletteOf(this);
    QPalette p = skip_->palette();
    p.setColor(QPalette::ButtonText, pal.secondary);
    skip_->setPalette(p);
    QPalette pp = prompt_->palette();
    pp.setColor(QPalette::WindowText, pal.accent);
    prompt_->setPalette(pp);
    for (QWidget* w : std::initializer_list<QWidget*>{counter_, title_, body_, contribute_}) refreshTextTone(w);
    update();
}

void TourCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) recolour();
}

// Works out all the texts first, compares them with what the labels hold, and touches the layout
// only on a difference. Anything new that can vary within a step must join that comparison, or it
// will not reach the screen.
void TourCard::showStep(TourStep step) {
    step_ = step;
    const int n = static_cast<int>(step) + 1;
    // The key has two placeholders: the step's number, then the count.
    QString counter = localized("%lld of %lld");
    // Each pass replaces the first placeholder still left, so the order of the two values matters:
    // the third step, with enum value 2, puts 3 in the first and the step count in the second.
    for (int value : {n, tourStepCount})
        if (const int at = counter.indexOf("%lld"); at >= 0) counter.replace(at, 4, QString::number(value));
    const QString title = shown(tourTitle(step));
    // Translates only. The platform's wording is applied once, to the finished text, after the
    // colour has been filled in.
    const auto tr = [](const std::string& k) { return localized(k).toStdString(); };
    // There may be no current image. The detect prompt then reads as if nothing had been detected
    // yet.
    auto doc = state_->current();
    const std::string colour = state_->markColorName(doc.get());
    TourFacts facts;
    facts.detectOnSelect = state_->detectOnSelect.get();
    facts.markColour = colour;
    facts.repairModel = state_->repairModelAvailable();
    const QString body = ui::displayed(QString::fromStdString(bodyText(step, facts, tr)));
    const auto promptKey = promptText(step, doc && doc->hasDetection.get(), colour, tr);
    const QString prompt = promptKey ? ui::displayed(QString::fromStdString(*promptKey)) : QString();
    const bool last = step == TourStep::contribute;
    // Done before the early return below, because the comparison there does not look at the check
    // mark.
    if (last && contribute_->isChecked() != state_->contributeTrainingData.get()) {
        QSignalBlocker quiet(contribute_);
        contribute_->setChecked(state_->contributeTrainingData.get());
    }
    contributeSeen_ = last;
    // The state changes many times a second while work runs: lay the card
    // out again only when what it says changed.
    if (counter_->text() == counter && title_->text() == title && body_->text() == body &&
        prompt_->text() == prompt && prompt_->isVisibleTo(this) == promptKey.has_value() &&
        contribute_->isVisibleTo(this) == last && back_->isVisibleTo(this) == (step != TourStep::welcome))
        return;
    counter_->setText(counter);
    title_->setText(title);
    body_->setText(body);
    prompt_->setText(prompt);
    prompt_->setVisible(promptKey.has_value());
    contribute_->setVisible(last);
    back_->setVisible(step != TourStep::welcome);
    primary_->setText(shown(last ? "Start Retouching" : "Continue"));
    // The fixed heights must be set before the layout is activated, since the card takes its own
    // height from the resulting size hint.
    for (QLabel* l : {title_, body_, prompt_}) fitToWidth(l, kColumn);
    if (QLayout* l = layout()) {
        l->invalidate();
        l->activate();
        // No outer layout manages the card, so it has to resize itself. The overlay reads this
        // height straight afterwards to place it.
        resize(width(), l->sizeHint().height());
    }
    update();
}

void TourCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette pal = paletteOf(this);
    QPainterPath card;
    // The half-pixel inset keeps the one-pixel outline wholly inside the widget instead of having
    // its outer half clipped.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(card, pal.panel);
    p.setPen(QPen(pal.hairline, 1));
    p.drawPath(card);
}

// ---------------------------------------------------------------- overlay

namespace {

// The whole content view `over` lies in, else `over`.
QWidget* contentOf(QWidget* over) {
    for (QWidget* w = over; w; w = w->parentWidget())
        if (qobject_cast<ui::ContentView*>(w)) return w;
    return over;
}

}  // namespace

// The parent is the content view rather than the widget passed in, and host_ is read back from it.
// The overlay and the card are therefore siblings under one host and share its coordinates.
TourOverlay::TourOverlay(std::shared_ptr<AppState> state, QWidget* over)
    : QWidget(contentOf(over)), state_(std::move(state)), host_(parentWidget()) {
    setObjectName("TourOverlay");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The card cannot be a child of the overlay: a widget transparent for mouse events also keeps
    // them from its children, and the card's buttons would be dead.
    card_ = new TourCard(state_, host_);
    card_->hide();
    hide();
    // Installed on the application because targets and focus widgets can be anywhere in the
    // window. The destructor takes it off again.
    qApp->installEventFilter(this);
    QPointer<TourOverlay> self(this);
    watch_ = state_->observe([self] {
        if (self) self->scheduleRefresh();
    });
    connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { update(); });
    // Shows the tour at once if a step is already set; otherwise both widgets stay hidden.
    refresh();
}

TourOverlay::~TourOverlay() {
    if (qApp) qApp->removeEventFilter(this);
    // The host is the card's Qt parent, so the overlay has to delete it itself. If the host has
    // already done so, the pointer is null and the delete does nothing.
    delete card_.data();
}

// Puts the card on the side of the target with more room, 24 away, then keeps it 16 inside the
// edges. On a 1200 by 800 overlay, a target from x 900 to 1100 lies right of the middle, so the
// centre is 900 - 190 - 24 = 686. A target wider than 720 there counts as a bar. Without a target
// the card is centred.
QPointF TourOverlay::cardCentre(const QSizeF& size, const std::optional<QRectF>& target, double cw, double ch) {
    const double W = size.width(), H = size.height();
    if (!target) return {W / 2, H / 2};
    const QRectF& t = *target;
    double x, y;
    if (t.width() > 0.6 * W) {
        // A bar across the window: the card goes above or below it.
        x = W / 2;
        y = H / 2 < t.center().y() ? t.top() - ch / 2 - 24 : t.bottom() + ch / 2 + 24;
    } else {
        x = W / 2 < t.center().x() ? t.left() - cw / 2 - 24 : t.right() + cw / 2 + 24;
        y = t.center().y();
    }
    // Upper bounds last: on an overlay too small for both, they win.
    x = std::min(std::max(x, cw / 2 + 16), W - cw / 2 - 16);
    y = std::min(std::max(y, ch / 2 + 16), H - ch / 2 - 16);
    return {x, y};
}

// Grows the target by 7 on each side around its centre: 100 by 30 at (50, 50) becomes 114 by 44 at
// (43, 43).
QRectF TourOverlay::holeRect(const QRectF& target) {
    const QSizeF size(target.width() + 14, target.height() + 14);
    return QRectF(target.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QWidget* TourOverlay::anchorShown(TourStep step) const {
    const auto name = tourAnchorName(step);
    if (!name) return nullptr;
    // A registered widget counts only if it is visible, has a size and belongs to this window, so
    // a control in another window is no target.
    auto shown = [this](QWidget* w) { return w && w->isVisible() && w->window() == window() && !w->size().isEmpty(); };
    // While its work runs a control gives way to its progress row, which
    // registers as the control's stand-in: the card stays beside it instead
    // of falling to the middle of the canvas over the marks as they land.
    for (const std::string& id : {*name, *name + workingSuffix})
        if (QWidget* w = ui::tourAnchor(id); shown(w)) return w;
    return nullptr;
}

std::optional<QRectF> TourOverlay::resolveTarget(TourStep step) const {
    QWidget* w = anchorShown(step);
    if (!w) return std::nullopt;
    // Only the part a person can see: a control scrolled partly out of its
    // panel is ringed where it shows, and one scrolled away is no target.
    QWidget* top = w->window();
    // Starts from the whole control in window coordinates and cuts it by each ancestor's
    // rectangle. A control from y 580 to 620 in a viewport ending at 600 keeps its upper 20
    // pixels.
    QRect seen(w->mapTo(top, QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        seen &= QRect(p->mapTo(top, QPoint(0, 0)), p->size());
    if (seen.isEmpty()) return std::nullopt;
    const QPoint at = mapFromGlobal(top->mapToGlobal(seen.topLeft()));
    return QRectF(QRect(at, seen.size()));
}

// Scrolls only the nearest enclosing scroll area, and does nothing when the step has no visible
// control.
void TourOverlay::reveal(TourStep step) {
    QWidget* w = anchorShown(step);
    if (!w) return;
    // The control a step is about is brought into its panel's view.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            area->ensureWidgetVisible(w, 0, 0);
            break;
        }
}

// Folds a burst of changes into one refresh on the next pass of the event loop. The flag is
// cleared before refreshing, so a change made during the refresh can queue another.
void TourOverlay::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QPointer<TourOverlay> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self) return;
        self->refreshQueued_ = false;
        self->refresh();
    }, Qt::QueuedConnection);
}

// The order matters: the overlay takes the host's size before the target is mapped into its
// coordinates, the control is scrolled into view before it is measured, and the card is filled
// before its height is used.
void TourOverlay::refresh() {
    if (!host_ || !card_) return;
    const auto step = state_->tourStep.get();
    if (!step) {
        shown_.reset();
        target_.reset();
        card_->hide();
        hide();
        return;
    }
    if (geometry() != host_->rect()) setGeometry(host_->rect());
    // Only a new step scrolls the panel. Doing it on every refresh would pull the panel back
    // whenever the user scrolled away.
    if (shown_ != step) reveal(*step);
    const auto target = resolveTarget(*step);
    const bool moved = target != target_ || shown_ != step;
    target_ = target;
    shown_ = step;
    card_->showStep(*step);
    const QPointF c = cardCentre(size(), target_);
    // The centre is chosen for the assumed height of 300, but the corner uses the real one: a
    // centre of (600, 400) and a card 260 high give (410, 270).
    const QPoint topLeft = mapTo(host_, QPointF(c.x() - cardWidth / 2, c.y() - card_->height() / 2.0).toPoint());
    if (card_->pos() != topLeft) card_->move(topLeft);
    if (!isVisible()) show();
    // The overlay goes up first and the card after it, or the dim layer would cover the card.
    raise();
    if (!card_->isVisible()) card_->show();
    card_->raise();
    if (moved) update();
}

void TourOverlay::paintEvent(QPaintEvent*) {
    if (!shown_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath dim;
    // With the odd-even rule the area inside the second path counts as outside, so the control
    // shows through undimmed.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(rect()));
    QPainterPath hole;
    if (target_) {
        hole.addRoundedRect(holeRect(*target_), 8, 8);
        dim.addPath(hole);
    }
    p.fillPath(dim, QColor(0, 0, 0, qRound(0.58 * 255)));
    if (target_) {
        p.setPen(QPen(paletteOf(this).accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(hole);
    }
}

bool TourOverlay::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // The sheet presenter lays its layers over the part above the export
        // bar; the tour covers the whole content, the bar included.
        if (host_ && isVisible() && geometry() != host_->rect()) setGeometry(host_->rect());
        break;
    // Raising the overlay alone would put it above its sibling, so the card follows.
    case QEvent::ZOrderChange:
        if (card_ && card_->isVisible()) card_->raise();
        break;
    default: break;
    }
    return handled;
}

// Clicks the primary button for a plain Return or Enter and swallows the key. Every check that
// fails returns false, which lets the key go on to its usual receiver.
bool TourOverlay::returnPresses(QObject* watched, QEvent* event) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    // Enter on the numeric keypad carries the keypad modifier, so that one is ignored; Shift,
    // Control and the like leave the key alone.
    if ((k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // Each press reaches the filter once per receiver up the parent chain:
    // only the first, for the focus widget or the window, counts.
    QWidget* focus = QApplication::focusWidget();
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched) != (focus ? focus : QApplication::activeWindow()))
        return false;
    if (QApplication::activeModalWidget() || static_cast<QWidget*>(watched)->window() != window()) return false;
    if (focus && typesText(focus)) return false;
    if (!card_ || !card_->primaryButton()->isVisible()) return false;
    card_->primaryButton()->click();
    return true;
}

bool TourOverlay::eventFilter(QObject* watched, QEvent* event) {
    // With no step showing, the filter lets everything pass and queues nothing.
    if (!shown_) return false;
    switch (event->type()) {
    case QEvent::KeyPress: return returnPresses(watched, event);
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide: {
        // A control of the window moved, resized, came or went: its target
        // may have. Not the overlay's own widgets.
        if (!watched->isWidgetType() || watched == this || inside(watched, card_)) break;
        auto* w = static_cast<QWidget*>(watched);
        if (w->window() == window()) scheduleRefresh();
        break;
    }
    default: break;
    }
    return false;
}

}  // namespace derodedo::onboarding
