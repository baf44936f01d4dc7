/*
 * Builds the feedback sheet and keeps its widgets in step with the application state, which holds
 * the text, the log choice and the sending and visibility flags. User edits are written to the
 * state, and follow() carries the state back into the widgets, so it must be safe to run at any
 * time, including from the edit's own signal. Sending and closing also go through the state: the
 * buttons call sendFeedback() or lower showFeedback, and follow() reacts to what changes.
 */
#include "onboarding/FeedbackView.h"

#include "app/state/AppState.h"
#include "onboarding/SheetText.h"
#include "ui/kit/Display.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace derodedo::onboarding {

using ui::localized;

namespace {

constexpr int kPadding = 20;
// The width left between the side margins; wrapped labels are fitted to it because the sheet's
// width is fixed.
constexpr int kColumn = FeedbackView::sheetWidth - 2 * kPadding;

QLabel* textLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent) {
    return fitToWidth(wrappedLabel(text, style, tone, parent), kColumn);
}

// The community line names a Help item; it stands only while that item is
// there to use.
bool helpHasCommunity(const QWidget* within) {
    // Without a parent there is no window to search, so the community line stays hidden.
    if (!within) return false;
    for (const QAction* a : within->window()->findChildren<QAction*>(QString::fromUtf8(FeedbackView::communityItem)))
        if (a->isVisible() && a->isEnabled()) return true;
    return false;
}

// The text area's outline: a faint line of the text colour, rounded.
void outline(QPlainTextEdit* edit) {
    QColor line = paletteOf(edit).text;
    line.setAlphaF(0.25);
    edit->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(%1, %2, %3, %4); border-radius: 6px; "
                                       "padding: 2px; }")
                            .arg(line.red())
                            .arg(line.green())
                            .arg(line.blue())
                            .arg(line.alphaF()));
}

}  // namespace

// Only decides whether there is something to send: " \n" is refused and " a " accepted, but the
// text itself keeps its spaces.
bool FeedbackView::sendable(const QString& text) { return !text.trimmed().isEmpty(); }

FeedbackView::FeedbackView(std::shared_ptr<AppState> state, QWidget* parent) : QDialog(parent), state_(std::move(state)) {
    setObjectName("FeedbackView");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(shown("Send Feedback"));
    setFixedWidth(sheetWidth);
    derodedoChrome(this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(12);

    auto* title = textLabel(shown("Send Feedback"), TextStyle::title3, TextTone::body, this);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    col->addWidget(title);
    col->addWidget(textLabel(shown("Bug, confusion, or idea\u2014it goes straight to Halbrecht with your install ID and "
                                   "version. Nothing you've scanned is included."),
                             TextStyle::caption, TextTone::dim, this));
    community_ = textLabel(shown("Prefer to ask other people? The community Discord is in the Help menu."),
                           TextStyle::caption, TextTone::dim, this);
    community_->setObjectName("communityLine");
    // Decided once, when the sheet is built; follow() does not look at the Help item again.
    community_->setVisible(helpHasCommunity(parent));
    col->addWidget(community_);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName("feedbackText");
    text_->setFont(textFont(TextStyle::body));
    text_->setFixedHeight(140);
    // Tab moves on to the checkbox instead of typing a tab character, so the sheet can be worked
    // from the keyboard.
    text_->setTabChangesFocus(true);
    outline(text_);
    col->addWidget(text_);

    includeLog_ = new QCheckBox(shown("Include the diagnostic log (helps with bugs)"), this);
    includeLog_->setObjectName("includeLog");
    includeLog_->setFont(textFont(TextStyle::caption));
    col->addWidget(includeLog_);

    auto* row = new QHBoxLayout;
    cancel_ = new QPushButton(shown("Cancel"), this);
    cancel_->setObjectName("cancel");
    send_ = new QPushButton(this);
    send_->setObjectName("send");
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused Cancel would then
    // take the Enter key from Send.
    cancel_->setAutoDefault(false);
    send_->setAutoDefault(false);
    send_->setDefault(true);
    row->addWidget(cancel_);
    row->addStretch(1);
    row->addWidget(send_);
    col->addLayout(row);

    // Both ways: typing and ticking go to the state; the state's changes
    // (emptied after a send) come back.
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string t = text_->toPlainText().toStdString();
        if (state_->feedbackText.get() != t) state_->feedbackText = t;
        // Called directly so that Send is enabled or disabled with each edit.
        follow();
    });
    connect(includeLog_, &QCheckBox::toggled, this, [this](bool on) {
        if (state_->feedbackIncludeLog.get() != on) state_->feedbackIncludeLog = on;
    });
    connect(send_, &QPushButton::clicked, this, [this] {
        if (send_->isEnabled()) state_->sendFeedback();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { state_->showFeedback = false; });
    // The outline's colour is baked into the style sheet as numbers, so a palette change has to
    // write it anew.
    connect(&ThemeStore::shared(), &ThemeStore::paletteChanged, this, [this] { outline(text_); });

    // The pointer turns null when the sheet is destroyed, so a notification arriving after that
    // does nothing.
    QPointer<FeedbackView> self(this);
    watch_ = state_->observe([self] {
        if (self) self->follow();
    });
    // Fills in a draft already held by the state and sets Send's label, before adjustSize()
    // measures the sheet.
    follow();
    adjustSize();
}

FeedbackView::~FeedbackView() = default;

void FeedbackView::follow() {
    // Cancel, a sent note and a held one all lower the flag; the presenter
    // closes the sheet then, and a sheet shown on its own closes itself.
    if (!state_->showFeedback.get() && isVisible()) {
        QDialog::reject();
        return;
    }
    const QString text = QString::fromStdString(state_->feedbackText.get());
    // Replacing the text moves the cursor to the start and clears the undo history, so it must not
    // happen while the user types; after typing both sides are equal and this is skipped.
    if (text_->toPlainText() != text) {
        // Without the blocker, textChanged would write to the state and enter follow() again from
        // within itself.
        QSignalBlocker quiet(text_);
        text_->setPlainText(text);
    }
    if (includeLog_->isChecked() != state_->feedbackIncludeLog.get()) {
        QSignalBlocker quiet(includeLog_);
        includeLog_->setChecked(state_->feedbackIncludeLog.get());
    }
    const bool sending = state_->sendingFeedback.get();
    send_->setText(shown(sending ? "Sending\u2026" : "Send"));
    // Send stays off while a note is on its way, which prevents a second click from sending it
    // twice.
    send_->setEnabled(!sending && sendable(text));
}

}  // namespace derodedo::onboarding
