/*
 * Builds a settings pane whose controls write straight to the shared application state and are
 * redrawn from it. The constructor creates the widgets, connects them, subscribes to the state and
 * then calls refresh(), which copies the current values back into whatever can change. A click or
 * keystroke therefore travels to the state first and returns to the screen through refresh(). The
 * unlock box is the exception: its check mark lives in the widget alone, and refresh() reads it to
 * decide whether the token field can be edited.
 */
#include "settings/ContributePane.h"

#include "app/state/AppState.h"
#include "contribute/CorrectionStore.h"
#include "contribute/Drop.h"
#include "models/ShareDestination.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/TextStyles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace derodedo::settings {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A titled text field on one line: the title, then the field across the
// rest of the column.
QLineEdit* titledField(QVBoxLayout* body, QWidget* parent, const char* title, const char* placeholder) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* label = new QLabel(shown(title), parent);
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(shown(placeholder));
    // The buddy link ties the title to the field for assistive technology, which can then announce
    // the field by its title.
    label->setBuddy(field);
    row->addWidget(label);
    row->addWidget(field, 1);
    body->addLayout(row);
    return field;
}

}  // namespace

// The state argument has been moved from once the initialisers have run, so the body must go
// through s_. The widget pointers have no initial values, which means refresh() must not run until
// all of those it uses have been created.
ContributePane::ContributePane(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), s_(std::move(state)) {
    setObjectName("ContributePane");
    auto* body = paneBody(this);

    contribute_ = checkBox(shown("Contribute corrections to improve the model"), this);
    // The state decides: turning on asks for consent the first time, so the
    // box shows what the state holds, not what was clicked.
    connect(contribute_, &QCheckBox::clicked, this, [this](bool on) {
        // QCheckBox emits clicked for the user's action and not for setChecked(), so the
        // setChecked() in refresh() cannot lead back here.
        s_->setContribute(on);
        // Qt has already flipped the box by now. If the state stays off there may be no change to
        // announce, so this call puts the box back itself.
        refresh();
    });
    body->addWidget(contribute_);
    body->addWidget(caption(
        shown("Off by default. When on, three things help train better models: (1) the dust you brush on an "
              "image\u2014a copy of just that image, downscaled if it's over 3,600 pixels on its long edge, never "
              "your full library; (2) once in a while, an image you accepted as-is when the detection was "
              "borderline (the same kind of copy); and (3) your Sensitivity setting (just the number). All "
              "encrypted; the copies are deleted from this Mac once uploaded."),
        this));
    destination_ = caption(shown(sharedestination::uploadsGoText) + QLatin1Char(' ') +
                               shown("Uploads carry a random ID and the name of your Mac, so repeats can be dropped. "
                                     "Your email goes with them only if you fill it in below."),
                           this);
    body->addWidget(destination_);
    notConfigured_ = caption(shown("Uploads are not configured in this build."), this);
    body->addWidget(notConfigured_);

    addDivider(body, this, 4);

    contact_ = titledField(body, this, "Your name/email (optional)",
                           "email address, so contributions can be credited to you");
    // textEdited fires for typing but not for setText(), so text that refresh() puts in the field
    // is not written back to the state.
    connect(contact_, &QLineEdit::textEdited, this,
            [this](const QString& text) { s_->contributorContact = text.toStdString(); });

    // Never stored: the token is locked again whenever the pane is made.
    unlock_ = checkBox(shown("Unlock to edit the upload token"), this);
    // toggled also fires on setChecked(), but refresh() only reads this box, so the two cannot
    // call each other in a loop.
    connect(unlock_, &QCheckBox::toggled, this, [this] { refresh(); });
    body->addWidget(unlock_);
    body->addWidget(caption(shown("Off by default, so it can't change from a stray click or a keystroke while tabbing "
                                  "through the form. There is rarely a reason to change it, but nothing stops you."),
                            this));
    token_ = titledField(body, this, "Upload token", "file-drop token, e.g. lanterby");
    connect(token_, &QLineEdit::textEdited, this,
            [this](const QString& text) { s_->correctionUploadToken = text.toStdString(); });

    auto* pendingRow = new QHBoxLayout;
    pending_ = ui::styledText({}, TextStyle::caption, TextTone::dim, this);
    upload_ = new QPushButton(this);
    // Inside a dialog, an auto-default button can be pressed by Return. Turning that off keeps
    // Return in one of the text fields from starting an upload; the two file buttons below get the
    // same treatment.
    upload_->setAutoDefault(false);
    connect(upload_, &QPushButton::clicked, this, [this] { s_->uploadCorrections(true); });
    pendingRow->addWidget(pending_);
    pendingRow->addStretch(1);
    pendingRow->addWidget(upload_);
    body->addLayout(pendingRow);

    auto* filesRow = new QHBoxLayout;
    filesRow->setSpacing(8);
    reveal_ = new QPushButton(shown("Reveal Pending Corrections\u2026"), this);
    clear_ = new QPushButton(shown("Clear Pending Corrections\u2026"), this);
    for (auto* b : {reveal_, clear_}) b->setAutoDefault(false);
    // revealRoutes is read at the moment of the click, so a value assigned after construction
    // takes effect.
    connect(reveal_, &QPushButton::clicked, this,
            [this] { ui::revealInFileManager({CorrectionStore::directory().string()}, revealRoutes); });
    connect(clear_, &QPushButton::clicked, this, [this] { s_->clearCorrections(); });
    filesRow->addWidget(reveal_);
    filesRow->addWidget(clear_);
    filesRow->addStretch(1);
    body->addLayout(filesRow);

    // The ID is read once here; refresh() does not touch this label.
    installID_ = caption(shown("Install ID ") + qs(s_->machineID()) +
                             shown("\u2014attached to uploads so a contribution can be traced, removed, or revoked."),
                         this);
    installID_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    installID_->setCursor(Qt::IBeamCursor);
    body->addWidget(installID_);

    // Subscribing comes last because the callback uses the widgets made above. stateSub_ is also
    // the last member declared, so it is destroyed before s_, and both go before the child
    // widgets, which QWidget deletes in its own destructor.
    stateSub_ = s_->observe([this] { refresh(); });
    refresh();
}

void ContributePane::refresh() {
    const bool on = s_->contributeTrainingData.get();
    contribute_->setChecked(on);

    const std::string token = s_->correctionUploadToken.get();
    // The token comes from the state, not from the field, so the notice follows an edit as soon as
    // the edit has been stored and the state reports it.
    notConfigured_->setVisible(!Drop::configured(Drop::uploadHost(s_->settings().store()), token));

    const QString contact = qs(s_->contributorContact.get());
    // setText() moves the cursor to the end and drops the undo history. Each keystroke changes the
    // state and can bring refresh() back here, so equal text is left alone to let the user edit in
    // the middle of a word.
    if (contact_->text() != contact) contact_->setText(contact);
    if (token_->text() != qs(token)) token_->setText(qs(token));
    contact_->setEnabled(on);
    unlock_->setEnabled(on);
    // Editing the token needs both switches. Turning contributions off greys out the unlock box
    // but leaves its check mark, so turning them on again makes the token editable at once if it
    // was unlocked before.
    token_->setEnabled(on && unlock_->isChecked());

    const std::int64_t pending = s_->correctionCount.get();
    pending_->setText(pending < 1 ? shown("No corrections pending")
                                  : counted(pending, "correction pending upload", "corrections pending upload"));
    const bool uploading = s_->uploadingCorrections.get();
    upload_->setText(uploading ? shown("Uploading\u2026") : shown("Upload Now"));
    // The button stays disabled while an upload runs, so a second click cannot ask for another
    // one.
    upload_->setEnabled(on && !uploading);
    clear_->setEnabled(pending != 0);
}

// The caller gets a plain pointer: a parent deletes the pane with its other children, and without
// a parent the caller owns it.
QWidget* makeContributePane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new ContributePane(state, parent);
}

}  // namespace derodedo::settings
