/*
 * Builds all sections and buttons of the update dialog once, then shows or hides them to suit the
 * current update phase. A click only changes the shared state or calls an operation on it; a new
 * phase or flag value comes back through a subscription that queues refresh(), which redraws from
 * what the state holds by then. closingButton() and refresh() must agree on which button belongs
 * to which phase, since reject() clicks the closing button only while it is visible. Lowering the
 * flag is what ends the sheet: refresh() closes a dialog that is still visible once the flag is
 * down.
 */
#include "ui/models/ModelUpdateSheet.h"

#include "app/state/AppState.h"
#include "ui/inspector/CircularSpinner.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/SheetPresenter.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace derodedo::ui {

namespace {

using Kind = UpdatePhase::Kind;

// Green marks upToDate and installed, orange marks failed; noModelYet takes the theme's text
// colour instead.
const QColor kGreen(52, 199, 89);
const QColor kOrange(255, 149, 0);

QLabel* textLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent, bool wrap = false) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, style, tone);
    l->setWordWrap(wrap);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

// A label in one colour whatever the theme (the result lines).
void tint(QLabel* label, const QColor& color) {
    // The palette stays on the label until the next call, so every result branch in refresh() has
    // to tint the message, or it would keep the colour of the result before it.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

// Returns the row and hands its spinner and label back through the two pointers. Both are children
// of the row, so hiding the row hides them, but the spinner still has to be stopped separately, as
// refresh() does.
QWidget* spinnerRow(CircularSpinner** spinner, QLabel** text, const char* key, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    *spinner = new CircularSpinner(w, 16);
    *text = textLabel(localized(key), TextStyle::body, TextTone::body, w);
    l->addWidget(*spinner);
    l->addWidget(*text);
    l->addStretch(1);
    return w;
}

QPushButton* button(const char* key, QWidget* parent) {
    auto* b = new QPushButton(localized(key), parent);
    // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus
    // would then take Return. With this off, the setDefault() calls in refresh() decide what
    // Return does.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Joins version, size and note. Version 1.2 with a size of 52,400,000 bytes gives "Version 1.2 ·
// 52 MB" before the note: the megabytes are decimal and cut, not rounded.
QString ModelUpdateSheet::offerLine(const ModelOffer& offer) {
    // Assembled as plain text, not looked up.
    QString line = QStringLiteral("Version ") + QString::fromStdString(offer.version);
    // A size below 1 leaves the size part out altogether, separator included.
    if (offer.size >= 1)
        line += QStringLiteral(" \u00b7 ") + QString::number(static_cast<qlonglong>(offer.size / 1'000'000)) +
                QStringLiteral(" MB");
    return line + QStringLiteral("\u2014signature-verified before anything is installed.");
}

QString ModelUpdateSheet::percentText(double fraction) {
    // Cuts instead of rounding, so 0.999 becomes 99.9 and reads "99%", not an early "100%".
    // Converting NaN or infinity to an integer is undefined, hence the finite test, which turns
    // them into "0%".
    const double p = std::trunc(fraction * 100);
    return QString::number(std::isfinite(p) ? static_cast<qlonglong>(p) : 0) + QStringLiteral("%");
}

ModelUpdateSheet::ModelUpdateSheet(std::shared_ptr<AppState> state, QWidget* parent)
    : QDialog(parent), state_(std::move(state)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localized("Detection Model Updates"));
    // The size is fixed, so the window does not jump as the phases change; each section has to fit
    // into it.
    setFixedSize(460, 220);
    derodedoChrome(this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(16);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    header_ = new QLabel(this);
    auto* title = textLabel(localized("Detection Model Updates"), TextStyle::title3, TextTone::body, this);
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    head->addWidget(header_, 0, Qt::AlignVCenter);
    head->addWidget(title, 0, Qt::AlignVCenter);
    head->addStretch(1);
    col->addLayout(head);

    checking_ = spinnerRow(&checkingSpinner_, &checkingText_, "Checking for updates\u2026", this);
    installing_ = spinnerRow(&installingSpinner_, &installingText_, "Verifying signature and installing\u2026", this);

    available_ = new QWidget(this);
    {
        // Offer and installed version start empty; refresh() fills them when the phase becomes
        // available.
        auto* l = new QVBoxLayout(available_);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        availableTitle_ = textLabel(localized("A new detection model is available."), TextStyle::headline,
                                    TextTone::body, available_);
        offer_ = textLabel({}, TextStyle::callout, TextTone::dim, available_, true);
        current_ = textLabel({}, TextStyle::caption, TextTone::dim, available_);
        l->addWidget(availableTitle_);
        l->addWidget(offer_);
        l->addWidget(current_);
    }

    downloading_ = new QWidget(this);
    {
        auto* l = new QVBoxLayout(downloading_);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        downloadingText_ = textLabel(localized("Downloading model\u2026"), TextStyle::body, TextTone::body, downloading_);
        bar_ = new QProgressBar(downloading_);
        // A thousand steps let the bar move more finely than the whole percentages written below
        // it.
        bar_->setRange(0, 1000);
        bar_->setTextVisible(false);
        bar_->setFixedHeight(6);
        percent_ = textLabel({}, TextStyle::caption, TextTone::dim, downloading_);
        // Fixed-width digits keep the text from shifting as the number counts up.
        QFont digits = percent_->font();
        digits.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
        digits.setStyleHint(QFont::Monospace);
        percent_->setFont(digits);
        l->addWidget(downloadingText_);
        l->addWidget(bar_);
        l->addWidget(percent_);
    }

    result_ = new QWidget(this);
    {
        auto* l = new QHBoxLayout(result_);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        resultIcon_ = new QLabel(result_);
        message_ = textLabel({}, TextStyle::body, TextTone::body, result_, true);
        // The sheet leaves 460 - 2 * 20 = 420 for this row, and the icon and spacing take 14 + 6,
        // so 400 remain and 380 fits. refresh() uses the same 380 as its lower bound when it works
        // out the height of the wrapped text; change the two together.
        message_->setMinimumWidth(380);
        l->addWidget(resultIcon_, 0, Qt::AlignTop);
        l->addWidget(message_, 1);
    }

    // All five share one column. A layout gives hidden widgets no room, so the visible section
    // always sits directly under the title.
    for (QWidget* w : {checking_, available_, downloading_, installing_, result_}) col->addWidget(w);
    col->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    notNow_ = button("Not Now", this);
    download_ = button("Download & Install", this);
    download_->setText(download_->text().replace(QLatin1Char('&'), QStringLiteral("&&")));  // no mnemonic
    setButtonVoice(download_, ButtonVoice::primary);
    cancel_ = button("Cancel", this);
    ok_ = button("OK", this);
    for (QPushButton* b : {notNow_, download_, cancel_, ok_}) buttons->addWidget(b);
    col->addLayout(buttons);

    // The handlers hold the state weakly, so the connections do not keep it alive, and each one
    // does nothing if it has gone.
    std::weak_ptr<AppState> weak = state_;
    // Only lowers the flag. The dialog goes later, when the flag's subscription has led to
    // refresh() or the presenter has acted.
    auto close = [weak] {
        if (auto s = weak.lock()) s->showUpdateSheet = false;
    };
    connect(notNow_, &QPushButton::clicked, this, close);
    connect(ok_, &QPushButton::clicked, this, close);
    // Cancel leaves the flag alone and asks the state to stop the work; whatever that does to the
    // phase is drawn through the subscription.
    connect(cancel_, &QPushButton::clicked, this, [weak] {
        if (auto s = weak.lock()) s->cancelModelUpdate();
    });
    connect(download_, &QPushButton::clicked, this, [weak] {
        auto s = weak.lock();
        if (!s) return;
        // The phase is read again at the click because redraws are queued: the button may still be
        // on screen after the phase has moved on, and then the click is ignored. It is a copy, so
        // the offer passed on stays intact even if the phase is replaced during the call.
        const UpdatePhase phase = s->updatePhase.get();
        if (phase.kind == Kind::available) s->startModelDownload(phase.offer);
    });

    // A change notice only posts a refresh, which runs from the event loop after the code that set
    // the value has gone on. The guarded pointer is tested both when posting and when running, as
    // the sheet may be deleted in between.
    QPointer<ModelUpdateSheet> self(this);
    auto changed = [self](const auto&) {
        if (self) QMetaObject::invokeMethod(self, [self] {
            if (self) self->refresh();
        }, Qt::QueuedConnection);
    };
    subscriptions_.push_back(std::make_unique<Subscription>(state_->updatePhase.sink(changed)));
    subscriptions_.push_back(std::make_unique<Subscription>(state_->showUpdateSheet.sink(changed)));
    // Icons and tints are made with colours fixed at drawing time, so a new palette needs a full
    // redraw.
    connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { refresh(); });
    // Draws the present phase straight away, without waiting for a change. The sheet is not
    // visible yet, so the closing test at the end of refresh() cannot fire here.
    refresh();
}

// Defined here, where Subscription is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
ModelUpdateSheet::~ModelUpdateSheet() = default;

// Names the button that leaves the current phase. The fallback is OK, which is hidden outside the
// result phases; reject() then closes the dialog directly.
QPushButton* ModelUpdateSheet::closingButton() const {
    switch (state_->updatePhase.get().kind) {
    case Kind::available: return notNow_;
    case Kind::checking:
    case Kind::downloading:
    case Kind::installing: return cancel_;
    default: return ok_;
    }
}

void ModelUpdateSheet::reject() {
    // Escape is the phase's way out, with that button's effect.
    if (QPushButton* b = closingButton(); b && b->isVisible())
        b->click();
    else
        QDialog::reject();
}

void ModelUpdateSheet::refresh() {
    // One copy serves the whole redraw, so sections, texts and buttons all follow the same phase.
    const UpdatePhase phase = state_->updatePhase.get();
    const Palette pal = paletteOf(this);
    const qreal dpr = devicePixelRatioF();
    header_->setPixmap(symbolPixmap("sparkle.magnifyingglass", QSizeF(30, 30), pal.accent, dpr));

    checking_->setVisible(phase.kind == Kind::checking);
    // The spinner runs only while its row is shown, so a hidden one does not go on animating.
    checkingSpinner_->setRunning(phase.kind == Kind::checking);
    installing_->setVisible(phase.kind == Kind::installing);
    installingSpinner_->setRunning(phase.kind == Kind::installing);
    available_->setVisible(phase.kind == Kind::available);
    downloading_->setVisible(phase.kind == Kind::downloading);
    // The four phases that end in a message share one section and the OK button. A kind that is
    // neither one of these nor one of the four above shows no section and no button.
    const bool final = phase.kind == Kind::upToDate || phase.kind == Kind::installed || phase.kind == Kind::failed ||
                       phase.kind == Kind::noModelYet;
    result_->setVisible(final);

    switch (phase.kind) {
    case Kind::available:
        offer_->setText(offerLine(phase.offer));
        current_->setText(localized("Currently using: ") + QString::fromStdString(state_->installedModelVersion()));
        break;
    case Kind::downloading:
        // The fraction is clamped first, so the value stays within the bar's range. 0.4567 sets
        // the bar to 457, while the text below reads "45%".
        bar_->setValue(static_cast<int>(std::lround(std::clamp(phase.fraction, 0.0, 1.0) * 1000)));
        percent_->setText(percentText(phase.fraction));
        break;
    case Kind::upToDate:
        resultIcon_->setPixmap(symbolPixmap("checkmark.circle.fill", QSizeF(14, 14), kGreen, dpr));
        message_->setText(localized("You're up to date\u2014model ") + QString::fromStdString(phase.text) +
                          localized(" is the latest."));
        tint(message_, kGreen);
        break;
    case Kind::installed:
        resultIcon_->setPixmap(symbolPixmap("checkmark.seal.fill", QSizeF(14, 14), kGreen, dpr));
        message_->setText(localized("Model ") + QString::fromStdString(phase.text) +
                          localized(" installed\u2014it's used from the next detection."));
        tint(message_, kGreen);
        break;
    case Kind::failed:
        resultIcon_->setPixmap(symbolPixmap("exclamationmark.triangle", QSizeF(14, 14), kOrange, dpr));
        // The updater's own words, with this platform's key names.
        message_->setText(QString::fromStdString(displayText(phase.text)));
        tint(message_, kOrange);
        break;
    case Kind::noModelYet:
        resultIcon_->setPixmap(symbolPixmap("info.circle", QSizeF(14, 14), pal.text, dpr));
        message_->setText(localized("No trained model has been published yet\u2014you're on the built-in model."));
        tint(message_, pal.text);
        break;
    default: break;
    }

    // Keep these conditions in step with closingButton(): if it named a button hidden here, Escape
    // would skip that button's effect and just close the dialog.
    notNow_->setVisible(phase.kind == Kind::available);
    download_->setVisible(phase.kind == Kind::available);
    cancel_->setVisible(phase.kind == Kind::checking || phase.kind == Kind::downloading || phase.kind == Kind::installing);
    ok_->setVisible(final);
    // Return: Download & Install when offered, OK at the end, nothing while
    // work runs.
    download_->setDefault(phase.kind == Kind::available);
    ok_->setDefault(final);
    cancel_->setDefault(false);
    notNow_->setDefault(false);

    // A long failure wraps onto as many lines as it needs within the sheet.
    if (final) message_->setMinimumHeight(message_->heightForWidth(std::max(message_->width(), 380)));
    // Shown at once in its new shape, wrapped lines included.
    if (layout()) layout()->activate();

    // The presenter closes the sheet when the flag falls; alone, it closes itself.
    if (!state_->showUpdateSheet.get() && isVisible()) QDialog::reject();
}

// Visibility is asked relative to the sheet, so labels of hidden sections are left out, yet the
// texts can be read before the sheet itself is shown. Labels holding only an icon have no text and
// are skipped.
QStringList ModelUpdateSheet::shownTexts() const {
    QStringList out;
    for (QLabel* l : findChildren<QLabel*>())
        if (l->isVisibleTo(this) && !l->text().isEmpty()) out << l->text();
    return out;
}

void registerModelUpdateSheet() {
    // The factory makes a new sheet on each call and gives it the window as its Qt parent, which
    // deletes it at the latest when the window goes.
    SheetPresenter::registerSheet(ModelUpdateSheet::flag, [](const std::shared_ptr<AppState>& state, QWidget* window) {
        return new ModelUpdateSheet(state, window);
    });
}

}  // namespace derodedo::ui
