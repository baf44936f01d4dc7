/*
 * Builds a column of settings controls and keeps it in step with two sources: values on AppState,
 * and two full-screen keys read straight from the UserDefaults store. A user's action runs a
 * lambda that writes the new value at once. Changes made elsewhere come back through the state
 * subscription or the KeyWatch, and both call refresh(). Since refresh() touches every control,
 * the constructor builds and connects them all, then subscribes, and only then refreshes.
 */
#include "settings/GeneralPane.h"

#include "platform/UserDefaults.h"
#include "settings/Panes.h"
#include "settings/KeyWatch.h"
#include "settings/SettingsKit.h"
#include "settings/Stepper.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/FillScreen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace derodedo::settings {

namespace {

constexpr int popUpMaxWidth = 280;

// A labelled pop-up on a row of its own, the pop-up no wider than `maxWidth`.
QComboBox* popUpRow(QVBoxLayout* body, QWidget* parent, const QString& label, int maxWidth) {
    // The row layout starts without a parent; addLayout() below hands it to the pane's column,
    // which then owns it.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* name = new QLabel(label, parent);
    setTextStyle(name, TextStyle::body);
    auto* popUp = new QComboBox(parent);
    classicPopUp(popUp);
    popUp->setMaximumWidth(maxWidth);
    // The buddy ties the label to its pop-up, so a mnemonic in the label would move the focus
    // there.
    name->setBuddy(popUp);
    row->addWidget(name);
    row->addWidget(popUp);
    row->addStretch(1);
    body->addLayout(row);
    return popUp;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Only `value` is stored, and it need not resemble the label: picking "Neutral" stores
// "instrument". Changing a value here would leave settings already stored under the old one
// without a match in the pop-up.
const std::vector<GeneralPane::PaletteChoice>& GeneralPane::paletteChoices() {
    static const std::vector<PaletteChoice> choices{
        {"Safelight (Default)", "safelight"},
        {"Neutral", "instrument"},
        {"Ortho", "studio"},
        {"Redozoze", "redozoze"},
        {nullptr, nullptr},
        {"Daylight (light interface)", "daylight"},
    };
    return choices;
}

QString GeneralPane::historyText(std::int64_t count) {
    return shown("Remember") + QLatin1Char(' ') + counted(count, "past session", "past sessions");
}

GeneralPane::GeneralPane(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), s_(std::move(state)) {
    setObjectName("GeneralPane");
    QVBoxLayout* body = paneBody(this);

    body->addWidget(sectionHeader(shown("INTERFACE"), this));
    palettePopUp = popUpRow(body, this, shown("Interface palette"), popUpMaxWidth);
    palettePopUp->setObjectName("palettePopUp");
    // The separator takes an index of its own: with four palettes before it, it sits at 4 and
    // "Daylight" at 5. Indexes are therefore never stored; each palette carries its value as item
    // data, and refresh() finds it by that. The null check also keeps a null label away from
    // shown().
    for (const PaletteChoice& c : paletteChoices()) {
        if (!c.value) palettePopUp->insertSeparator(palettePopUp->count());
        else palettePopUp->addItem(shown(c.label), QString::fromLatin1(c.value));
    }
    body->addWidget(caption(shown("Colors the panels and controls\u2014the image area stays neutral either way, so a "
                                  "light interface does not change how the picture reads."),
                            this));
    nonNativeBox = checkBox(shown("Use non-native full screen"), this);
    body->addWidget(nonNativeBox);
    titleBarBox = checkBox(shown("Show the title bar in non-native full screen"), this);
    body->addWidget(titleBarBox);
    // The shell's own words for its full-screen mode (F11, no separate
    // workspace), in place of the original platform's.
    body->addWidget(caption(shown("Enter Full Screen (F11) then fills the display where the window is, so a second "
                                  "display and switching windows work as usual. The menu bar appears when you point "
                                  "at the top of the screen, and Exit Full Screen stays in the status line. Also in "
                                  "the View menu."),
                            this));
    addDivider(body, this, 4);

    body->addWidget(sectionHeader(shown("SESSION"), this));
    restoreBox = checkBox(shown("Restore session on launch"), this);
    body->addWidget(restoreBox);
    body->addWidget(caption(shown("Reopen your previous scans when the app starts. Turn off to avoid re-reading large "
                                  "files over a network share."),
                            this));
    auto* historyRow = new QHBoxLayout;
    historyRow->setSpacing(6);
    historyLabel = new QLabel(this);
    historyLabel->setObjectName("historyLabel");
    setTextStyle(historyLabel, TextStyle::body);
    // The stepper runs from 0, which turns history off, to historyMax, 20.
    historyStepper = new Stepper(0, historyMax, this);
    historyRow->addWidget(historyLabel, 0, Qt::AlignVCenter);
    historyRow->addWidget(historyStepper, 0, Qt::AlignVCenter);
    historyRow->addStretch(1);
    body->addLayout(historyRow);
    body->addWidget(caption(shown("File \u25B8 Open Recent Session reopens any of them. Each remembers its file list "
                                  "and sensitivity; detections re-run (they're big on disk). 0 turns history off. "
                                  "Your repairs are kept with the images, not here, so forgetting a session never "
                                  "discards them."),
                            this));
    browserBox = checkBox(shown("Show session browser when nothing opens at launch"), this);
    body->addWidget(browserBox);
    body->addWidget(caption(shown("A visual grid of past sessions, shown only when a launch restores nothing. Also in "
                                  "File \u25B8 Browse Sessions."),
                            this));
    warnBox = checkBox(shown("Warn when a session's files can't be found"), this);
    body->addWidget(warnBox);
    body->addWidget(caption(shown("Lists what dropped out of the filmstrip, and offers to re-point the session at the "
                                  "folder they moved to. Off, the count still appears in the status line and missing "
                                  "images are still marked in the filmstrip."),
                            this));

    // Only the user's own choices write: refresh() sets the controls quietly.
    connect(palettePopUp, &QComboBox::activated, this, [this](int i) {
        // `activated` fires for a user's pick and not for setCurrentIndex(), so refresh() cannot
        // write the palette back. An item without data yields an empty string, which is not
        // stored.
        const QString value = palettePopUp->itemData(i).toString();
        if (!value.isEmpty()) s_->chromeStyle = value.toStdString();
    });
    // The title-bar box is enabled only while this one is on. Calling refresh() here updates it at
    // once instead of waiting for the redraw that KeyWatch queues.
    connect(nonNativeBox, &QCheckBox::clicked, this, [this](bool on) {
        s_->settings().store().set(ui::FillScreen::nonNativeKey, on);
        refresh();
    });
    // No other control depends on this value, so storing it is enough.
    connect(titleBarBox, &QCheckBox::clicked, this,
            [this](bool on) { s_->settings().store().set(ui::FillScreen::titleBarKey, on); });
    connect(restoreBox, &QCheckBox::clicked, this, [this](bool on) { s_->restoreSessionOnLaunch = on; });
    // The label is rewritten here from the new count, so the number follows the click directly.
    connect(historyStepper, &Stepper::stepped, this, [this](int n) {
        s_->sessionHistoryCount = static_cast<std::int64_t>(n);
        historyLabel->setText(historyText(n));
    });
    connect(browserBox, &QCheckBox::clicked, this, [this](bool on) { s_->sessionBrowserAtLaunch = on; });
    // The box asks whether to warn, the setting whether to suppress, so the value is inverted here
    // and again in refresh(). A checked box stores false.
    connect(warnBox, &QCheckBox::clicked, this, [this](bool on) { s_->suppressMissingSheet = !on; });

    sub_ = s_->observe([this] { refresh(); });
    // The View menu writes the full-screen keys too, possibly off the main
    // thread's current turn: follow on the next one.
    // (A call posted to the pane is dropped if the pane goes first.)
    keys_ = std::make_unique<KeyWatch>(
        s_->settings().store(), std::vector<std::string>{ui::FillScreen::nonNativeKey, ui::FillScreen::titleBarKey}, this,
        [this] { refresh(); });
    refresh();
}

// Defined here, where KeyWatch is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
GeneralPane::~GeneralPane() = default;

// Runs after changes from any source, including this pane's own writes. setChecked() does not emit
// `clicked`, the signal the handlers listen to, so showing a value never stores it again.
void GeneralPane::refresh() {
    const UserDefaults& store = s_->settings().store();
    // A stored palette this pop-up does not offer selects nothing and stays
    // stored until the user picks one.
    palettePopUp->setCurrentIndex(palettePopUp->findData(QString::fromStdString(s_->chromeStyle.get())));
    const bool nonNative = store.boolean(ui::FillScreen::nonNativeKey);
    nonNativeBox->setChecked(nonNative);
    // Disabled, the title-bar box keeps showing (and keeping) its value.
    titleBarBox->setChecked(store.boolean(ui::FillScreen::titleBarKey));
    titleBarBox->setEnabled(nonNative);
    restoreBox->setChecked(s_->restoreSessionOnLaunch.get());
    // Keeps the stepper's value within its range whatever is stored: 35 gives 20, and -3 gives 0.
    // The clamp works on 64 bits, so the cast to int below cannot lose anything.
    const auto history = std::clamp<std::int64_t>(s_->sessionHistoryCount.get(), 0, historyMax);
    historyStepper->setValue(static_cast<int>(history));
    historyLabel->setText(historyText(s_->sessionHistoryCount.get()));
    browserBox->setChecked(s_->sessionBrowserAtLaunch.get());
    warnBox->setChecked(!s_->suppressMissingSheet.get());
}

// Gives callers the pane as a plain QWidget; a non-null parent owns it and deletes it.
QWidget* makeGeneralPane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new GeneralPane(state, parent);
}

}  // namespace derodedo::settings
