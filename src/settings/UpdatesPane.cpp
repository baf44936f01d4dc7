/*
 * Shows the app's version, the crash report choice, the detection model in use and the source that
 * models are downloaded from. Edits go straight into AppState, and refresh() carries the state
 * back into the widgets, so the two directions have to be kept from setting each other off. The
 * edit handlers therefore listen to textEdited, which setText() does not emit, and the crash
 * report box is set with its signals blocked. The lock on the source fields lives in its check box
 * alone and is not part of the state.
 */
#include "settings/UpdatesPane.h"

#include "app/state/AppState.h"
#include "models/ModelUpdater.h"
#include "models/ShareConfig.h"
#include "platform/BuildInfo.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/TextStyles.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace derodedo::settings {

namespace {

// Passes the length along, because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* label(const QString& text, QWidget* parent) {
    return ui::styledText(text, TextStyle::body, TextTone::body, parent);
}

// A label and its value beside it, the value in fixed-width digits.
QLabel* labelledValue(QVBoxLayout* body, QWidget* parent, const char* key) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* value = label({}, parent);
    QFont mono = value->font();
    // The style hint is the fallback: if the named family cannot be matched, Qt still looks for a
    // fixed-width one.
    mono.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    mono.setStyleHint(QFont::Monospace);
    value->setFont(mono);
    // Lets the user select the value with the mouse and copy it, for example into a message.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label(shown(key), parent));
    row->addWidget(value);
    row->addStretch(1);
    body->addLayout(row);
    return value;
}

QLineEdit* field(const char* placeholder, QWidget* parent) {
    auto* f = new QLineEdit(parent);
    f->setPlaceholderText(shown(placeholder));
    return f;
}

}  // namespace

// Each part is checked by itself: version 1.4 with build 82 reads "1.4 (82)", and with an empty
// build ID "1.4 (?)".
QString UpdatesPane::versionText() {
    const auto orMark = [](std::string_view s) { return s.empty() ? QStringLiteral("?") : qs(s); };
    return orMark(buildinfo::projectVersion()) + QStringLiteral(" (") + orMark(buildinfo::buildID()) +
           QStringLiteral(")");
}

UpdatesPane::UpdatesPane(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("UpdatesPane");
    QVBoxLayout* body = paneBody(this);

    body->addWidget(sectionHeader(shown("APP"), this));
    version_ = labelledValue(body, this, "Version:");
    version_->setText(versionText());

    crashReports_ = checkBox(shown("Send crash reports automatically"), this);
    body->addWidget(crashReports_);
    body->addWidget(caption(shown("If Derodedo ever crashes, its crash report is sent so the bug can be fixed\u2014no "
                                  "need to find it in the system's logs and send it yourself. Contains the crash "
                                  "location, your system version, and a recent activity log with filenames removed; "
                                  "nothing you've scanned."),
                            this));
    emailRow_ = new QWidget(this);
    {
        auto* row = new QHBoxLayout(emailRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        email_ = field("so I can reply", emailRow_);
        // Filled here and not touched by refresh(), so what the user types is never overwritten by
        // a change of state.
        email_->setText(qs(state_->crashContactEmail()));
        row->addWidget(label(shown("Email (optional):"), emailRow_));
        row->addWidget(email_, 1);
    }
    body->addWidget(emailRow_);
    emailCaption_ = caption(shown("Only used to answer you about a crash. Leave it blank and reports stay anonymous."), this);
    body->addWidget(emailCaption_);

    addDivider(body, this, 6);
    body->addWidget(sectionHeader(shown("DETECTION MODEL"), this));
    // Decided once, when the pane is built. The caption's pointer also serves as the flag for
    // hiding the source part further down.
    if (!ShareConfig::current().updatesConfigured()) {
        notConfigured_ = caption(shown(ModelUpdater::notConfiguredText), this);
        body->addWidget(notConfigured_);
    }
    model_ = labelledValue(body, this, "Model in use:");
    body->addWidget(
        caption(shown("Updates are cryptographically signed; a tampered or unsigned model is never installed."), this));

    // The download source and the check. A build without a signing key or
    // a share to download from can use neither: a check button beside "not
    // configured" could only fail, so the whole source part stays hidden.
    source_ = new QWidget(this);
    auto* sourceBody = new QVBoxLayout(source_);
    sourceBody->setContentsMargins(0, 0, 0, 0);
    // Copies the outer spacing, so that the nested part looks like a continuation of the pane and
    // not a box inside it.
    sourceBody->setSpacing(body->spacing());
    addDivider(sourceBody, source_, 4);
    // Not stored: every new pane starts locked.
    unlock_ = checkBox(shown("Unlock to edit"), source_);
    sourceBody->addWidget(unlock_);
    sourceBody->addWidget(caption(shown("Off by default, so these can't change from a stray click or a keystroke "
                                        "while tabbing through the form. Check to edit\u2014there's rarely a reason "
                                        "to, but nothing stops you if there is."),
                                  source_));
    auto* source = new QGridLayout;
    source->setHorizontalSpacing(8);
    source->setVerticalSpacing(8);
    token_ = field("e.g. MERIDOCK", source_);
    password_ = field("if the share is protected", source_);
    // Masks only what is displayed; text() still returns the real characters, which the comparison
    // in refresh() depends on.
    password_->setEchoMode(QLineEdit::Password);
    token_->setAccessibleName(shown("Share token"));
    password_->setAccessibleName(shown("Share password"));
    source->addWidget(label(shown("Share token"), source_), 0, 0);
    source->addWidget(token_, 0, 1);
    source->addWidget(label(shown("Share password"), source_), 1, 0);
    source->addWidget(password_, 1, 1);
    source->setColumnStretch(1, 1);
    sourceBody->addLayout(source);
    sourceBody->addWidget(
        caption(shown("Where signed models are downloaded from. Leave the token blank to turn updates off."), source_));

    auto* checkRow = new QHBoxLayout;
    checkRow->addStretch(1);
    checkModels_ = new QPushButton(shown("Check for Model Updates Now\u2026"), source_);
    // Keeps Return, pressed in one of the line edits, from starting a check when the pane sits in
    // a dialog.
    checkModels_->setAutoDefault(false);
    checkRow->addWidget(checkModels_);
    sourceBody->addLayout(checkRow);
    body->addWidget(source_);
    // The widgets inside are created even when the part is hidden, so refresh() can set the token,
    // the password and the lock without asking whether updates are configured.
    source_->setVisible(!notConfigured_);

    // Every edit reaches the state, which stores it, at once.
    std::weak_ptr<AppState> weak = state_;
    // The state is written first, because refresh() reads the choice from there and not from the
    // box; the other way round it would set the box back to the old value.
    connect(crashReports_, &QCheckBox::toggled, this, [this](bool on) {
        state_->sendCrashReports = on;
        refresh();
    });
    // Runs at each keystroke with the whole text, so there is no save step and closing the pane
    // loses nothing.
    connect(email_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->setCrashContactEmail(text.toStdString()); });
    // The state knows nothing of this box and so announces nothing when it changes; refresh() has
    // to be called by hand to enable or disable the fields.
    connect(unlock_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(token_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->modelUpdateToken = text.toStdString(); });
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->modelUpdatePassword = text.toStdString(); });
    // Holds the state weakly and does not use the pane. While the call runs, `s` keeps the state
    // alive even if the pane and its own pointer go away in the meantime.
    connect(checkModels_, &QPushButton::clicked, this, [weak] {
        if (auto s = weak.lock()) s->beginUpdateCheckUI();
    });

    watch_ = state_->observe([this] { refresh(); });
    refresh();
}

// Brings the widgets in line with the state. It runs after each announced change, including those
// caused by typing in this pane, so it must not disturb a field that is being edited.
void UpdatesPane::refresh() {
    const bool crash = state_->sendCrashReports.get();
    if (crashReports_->isChecked() != crash) {
        // Without the blocker setChecked() would emit toggled, whose handler writes the state and
        // calls refresh() again from within this call.
        const QSignalBlocker quiet(crashReports_);
        crashReports_->setChecked(crash);
    }
    // Hidden, not cleared: the address stays stored for when reports come back on.
    emailRow_->setVisible(crash);
    emailCaption_->setVisible(crash);

    const auto follow = [](QLineEdit* f, const std::string& value) {
        const QString v = QString::fromStdString(value);
        // setText() moves the cursor to the end. While the user types in the middle of a token,
        // the state sends back the same text, and skipping the equal case leaves the cursor where
        // it was.
        if (f->text() != v) f->setText(v);
    };
    follow(token_, state_->modelUpdateToken.get());
    follow(password_, state_->modelUpdatePassword.get());
    // The lock only stops the user's input: a locked field still follows the state through the two
    // calls above.
    const bool unlocked = unlock_->isChecked();
    token_->setEnabled(unlocked);
    password_->setEnabled(unlocked);

    // Read again each time, so the label changes with the first refresh after another model is in
    // use.
    model_->setText(QString::fromStdString(state_->installedModelVersion()));
}

// Ownership goes to the parent; with a null parent the caller has to delete the pane.
QWidget* makeUpdatesPane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new UpdatesPane(state, parent);
}

}  // namespace derodedo::settings
