/*
 * Builds a modal dialog that asks whether corrected images may be contributed, and passes a yes or
 * no to the shared AppState. The constructor reads the counts of added and erased marks from the
 * state once and words the question from them. Both buttons and every dismissal through reject()
 * end in answer(), which reports to the state at most once and then closes the dialog if it is
 * still showing. Registration hands SheetPresenter a factory keyed by the view's flag, so the
 * dialog is created on demand with the counts of that moment.
 */
#include "ui/contribute/ContributeAskView.h"

#include "app/state/AppState.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/SheetPresenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

QLabel* textLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent, bool wrap = true) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, style, tone);
    l->setWordWrap(wrap);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

// The privacy notes on a faint wash of the accent.
class PrivacyBox final : public QWidget {
public:
    explicit PrivacyBox(QWidget* parent) : QWidget(parent) {}

protected:
    // The palette is looked up at each paint, so a repaint picks up the current accent. The alpha
    // is set on a local copy, which leaves the shared palette colour opaque.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor wash = paletteOf(this).accent;
        wash.setAlphaF(0.10);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, wash);
    }
};

// A wrapped label takes the height its text needs at `width`: a fixed-width
// sheet does not ask its nested layouts for that by itself.
QLabel* fitted(QLabel* label, int width) {
    // The height is measured once, with the text and font the label has now. Set both before
    // calling this; a later change to either needs a new call, or the text may be cut off or leave
    // a gap.
    label->setMinimumHeight(label->heightForWidth(width));
    return label;
}

constexpr int kWidth = 460, kPadding = 20, kBoxPadding = 10, kIcon = 13, kIconGap = 6;
// Text widths follow from the sheet width: 460 - 2 * 20 = 420 for the main column, and 420 - 2 *
// 10 = 400 inside the privacy box.
constexpr int kColumn = kWidth - 2 * kPadding, kBoxColumn = kColumn - 2 * kBoxPadding;

// A symbol and a medium-weight callout on one line.
QWidget* iconLine(const QString& symbol, const char* key, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(kIconGap);
    auto* icon = new QLabel(row);
    const Palette pal = paletteOf(parent);
    // The pixmap is rendered once, at the parent's device pixel ratio and accent colour at
    // construction; unlike the wash of PrivacyBox, it doesn't follow later changes.
    icon->setPixmap(symbolPixmap(symbol, QSizeF(kIcon, kIcon), pal.accent, parent->devicePixelRatioF()));
    auto* text = textLabel(localized(key), TextStyle::callout, TextTone::body, row);
    QFont f = text->font();
    f.setWeight(QFont::Medium);
    text->setFont(f);
    // Measured after the medium weight is set, because heavier text can wrap onto more lines. The
    // icon and gap come off the width first: 400 - 13 - 6 = 381.
    fitted(text, kBoxColumn - kIcon - kIconGap);
    l->addWidget(icon, 0, Qt::AlignTop);
    l->addWidget(text, 1);
    return row;
}

}  // namespace

// Only whether each count is at least 1 matters, not its size: 3 added and 0 erased gives the
// "missed" sentence. Zero or negative counts on both sides fall through to the neutral last one.
QString ContributeAskView::openingSentence(long long added, long long erased) {
    if (added >= 1 && erased >= 1) return localized("You marked dust the model missed, and cleared marks it got wrong.");
    if (added >= 1) return localized("You marked dust the model missed.");
    if (erased >= 1) return localized("You cleared marks the model got wrong.");
    return localized("You corrected this image.");
}

ContributeAskView::ContributeAskView(std::shared_ptr<AppState> state, QWidget* parent)
    : QDialog(parent), state_(std::move(state)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localized("Contribute Corrections"));
    setFixedWidth(kWidth);
    derodedoChrome(this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(14);

    auto* title = textLabel(localized("That correction could make Derodedo better"), TextStyle::title3, TextTone::body,
                            this);
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    col->addWidget(fitted(title, kColumn));

    // The pieces are looked up separately and then joined, so each must keep its own leading or
    // trailing space, or words run together.
    question_ = textLabel(openingSentence(state_->contributeAskAdded.get(), state_->contributeAskErased.get()) +
                              localized(" That's exactly what the model learns from\u2014a ") +
                              localized("human showing it where it was wrong on real film. Send ") +
                              localized("corrections like this one to help train it?"),
                          TextStyle::body, TextTone::dim, this);
    col->addWidget(fitted(question_, kColumn));

    auto* box = new PrivacyBox(this);
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    bl->setSpacing(6);
    bl->addWidget(iconLine("lock.fill", "Nothing from your scans leaves this computer unless you say yes.", box));
    bl->addWidget(fitted(textLabel(
        localized("What goes up is a copy of the image you corrected, downscaled if it's over 3,600 pixels on its "
                  "long edge, with your marks and your Sensitivity setting. Now and then an image you accepted as-is, "
                  "when the detection was borderline, goes up the same way. Encrypted, and deleted from here once "
                  "sent. Each one is reviewed by hand, and not every one is used."),
        TextStyle::callout, TextTone::dim, box), kBoxColumn));
    bl->addWidget(iconLine("house.fill", "It goes to our own server, not a data center.", box));
    bl->addWidget(fitted(textLabel(
        localized("Still encrypted, it passes through our file share's storage to a computer in our office, where the "
                  "model is also trained. Nothing is sent to any AI service, sold or shared. Uploads carry a random "
                  "ID and this computer's name, so repeats can be dropped. No e-mail address is sent unless you add "
                  "one, and no account is needed."),
        TextStyle::callout, TextTone::dim, box), kBoxColumn));
    col->addWidget(box);

    col->addWidget(fitted(textLabel(localized("Either way, you can change this any time in Settings \u25B8 "
                                              "Contribute. You won't be asked again."),
                                    TextStyle::caption, TextTone::dim, this),
                          kColumn));

    auto* buttons = new QHBoxLayout;
    notNow_ = new QPushButton(localized("Not Now"), this);
    contribute_ = new QPushButton(localized("Contribute Corrections"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and one with focus would
    // take over as the default. Turning this off on both keeps contribute_ as the button that
    // Return presses.
    notNow_->setAutoDefault(false);
    contribute_->setAutoDefault(false);
    contribute_->setDefault(true);
    buttons->addWidget(notNow_);
    buttons->addStretch(1);
    buttons->addWidget(contribute_);
    col->addLayout(buttons);

    connect(notNow_, &QPushButton::clicked, this, [this] { answer(false); });
    connect(contribute_, &QPushButton::clicked, this, [this] { answer(true); });
    // Runs last, so that the height covers every row and the minimum heights set by fitted().
    adjustSize();
}

ContributeAskView::~ContributeAskView() = default;

// Escape and the window's close button arrive here through QDialog, so dismissing the sheet counts
// as "Not Now".
void ContributeAskView::reject() { answer(false); }

// Answering can make the presenter close the sheet, which may come back through reject() as a "no"
// while the first call is still running. Because answered_ is set before the state is told, the
// first answer stands. The closing calls name QDialog explicitly, since a plain reject() would
// lead back here.
void ContributeAskView::answer(bool optIn) {
    if (!answered_) {
        answered_ = true;
        state_->answerContributeAsk(optIn);
    }
    // The presenter closes the sheet when the flag falls; alone, it closes itself.
    if (isVisible()) optIn ? QDialog::accept() : QDialog::reject();
}

void registerContributeAskView() {
    SheetPresenter::registerSheet(ContributeAskView::flag, [](const std::shared_ptr<AppState>& state, QWidget* window) {
        // The view is created as a child of the window, so Qt deletes it with the window if
        // nothing deletes it sooner.
        return new ContributeAskView(state, window);
    });
}

}  // namespace derodedo::ui
