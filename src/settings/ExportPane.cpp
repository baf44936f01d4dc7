/*
 * Builds a settings pane for how files are written out, with check boxes backed by the shared
 * state and two pop-ups backed by text keys in the settings store. Pop-up items carry the stored
 * text as item data, so a choice is saved from that data and found again by it. State changes and
 * changes to the two keys each call refresh(), which reads both sources and sets the controls with
 * their signals blocked. The TIFF pop-up shows the compression in force, which an environment
 * variable can decide ahead of the stored choice.
 */
#include "settings/ExportPane.h"

#include "app/state/AppState.h"
#include "platform/UserDefaults.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cstdlib>

namespace derodedo::settings {

namespace {

// A titled pop-up at its natural width.
QComboBox* picker(QVBoxLayout* body, QWidget* pane, const char* title) {
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(ui::styledText(shown(title), TextStyle::body, TextTone::body, pane));
    // The combo comes back empty and unconnected: the caller adds the items, each with its stored
    // text as data, and then connects it. The pane is its parent and deletes it.
    auto* combo = new QComboBox(pane);
    line->addWidget(combo);
    line->addStretch(1);
    body->addLayout(line);
    return combo;
}

using JXLSave = AppState::JXLSave;

}  // namespace

// The sources are tried in order: the environment variable, the stored key, then followOriginal.
// Text that fromRaw() does not recognise falls through to the next source and is not an error, so
// an unknown word in the variable still leaves a valid stored choice in force. Being static and
// taking just the store, this can be asked without a pane.
TIFFCompression ExportPane::compressionInForce(const UserDefaults& store) {
    if (const char* env = std::getenv("DERODEDO_TIFF_COMPRESSION"))
        if (auto c = TIFFCompression::fromRaw(env)) return *c;
    if (auto stored = store.text(TIFFCompression::key))
        if (auto c = TIFFCompression::fromRaw(*stored)) return *c;
    return TIFFCompression::followOriginal;
}

ExportPane::ExportPane(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), s_(std::move(state)) {
    setObjectName("ExportPane");
    AppState* s = s_.get();
    auto* body = paneBody(this);

    // This switch goes through setOverwriteMode() where the other boxes assign a property
    // directly, because the change can be held back until it is confirmed. It captures this so
    // that it can call refresh().
    overwrite = toggle(body, this, "Overwrite Mode\u2014exports replace the original files", [this](bool on) {
        s_->setOverwriteMode(on);
        // Turning on asks first: until the answer the box shows the mode as it is.
        refresh();
    });
    body->addWidget(caption(
        shown("For lab workflows where the scan tray is the archive. Export and Save write over the source "
              "files\u2014no copies, no suffixes, no undo. A warning confirms every time it turns on, and a banner "
              "stays across the window while it is on."),
        this));
    addDivider(body, this, 0);

    sourceFolder = toggle(body, this, "Select Folder\u2026 opens in the scan's folder",
                          [s](bool on) { s->exportToSourceFolder = on; });
    body->addWidget(caption(
        shown("On, the export panel opens beside the file you're working on\u2014when several images are selected, "
              "the first one's folder. Off, it opens wherever you saved last (the macOS default)."),
        this));
    rotated = toggle(body, this, "Apply your rotation to exported files", [s](bool on) { s->exportRotated = on; });
    body->addWidget(caption(
        shown("On (the default), the rotation is written into the pixels and the file is marked upright, so every "
              "viewer shows what you saw. Off, the export keeps the file's own pixel orientation and EXIF "
              "flag\u2014what a round trip back to Lightroom expects. Either way your rotation here stays "
              "non-destructive; this only decides what leaves."),
        this));

    addDivider(body, this, 4);
    tiff = picker(body, this, "TIFF compression");
    tiff->setObjectName("tiffCompression");
    // The label is for display and the raw value is what gets stored, so labels can be reworded
    // without disturbing saved settings. refresh() looks items up by the same raw value.
    for (TIFFCompression c : TIFFCompression::allCases())
        tiff->addItem(shown(c.label().c_str()), QString::fromStdString(c.rawValue()));
    classicPopUp(tiff);
    // activated fires when the user picks an item and not when setCurrentIndex() is called, so
    // redrawing does not store anything.
    connect(tiff, &QComboBox::activated, this, [this](int i) {
        s_->settings().store().set(TIFFCompression::key, tiff->itemData(i).toString().toStdString());
        // Reads back the compression in force, which may differ from the item just picked. If the
        // environment variable names a valid compression, the pick is stored but the pop-up
        // returns to the variable's value.
        refresh();
    });
    body->addWidget(caption(
        shown("How exported TIFFs are compressed. Follow the original keeps each file like its source\u2014uncompressed "
              "stays uncompressed, otherwise LZW. None, LZW, and ZIP are all lossless; None is largest and the most "
              "compatible. Applies to every TIFF export."),
        this));

    addDivider(body, this, 4);
    autoRotate =
        toggle(body, this, "Offer Auto-Rotate (experimental)", [s](bool on) { s->autoRotateEnabled = on; });
    body->addWidget(caption(
        shown("Adds Auto-Rotate to the Image menu, which turns images upright from the faces in them and pools each "
              "roll so images without a face follow the rest. Roughly one turn in twelve is wrong, so it is a "
              "suggestion to look over, not something to trust unattended\u2014it never runs on its own, and \u2318Z "
              "undoes it per image. Off removes the command entirely."),
        this));

    addDivider(body, this, 4);
    jxl = picker(body, this, "JPEG XL DNGs save as");
    jxl->setObjectName("jxlSaveAs");
    const std::pair<const char*, JXLSave> jxlChoices[] = {
        {"Ask each time", JXLSave::ask}, {"TIFF", JXLSave::tiff}, {"DNG (about 3 to 4 times larger)", JXLSave::dng}};
    // This follows the same scheme as the TIFF pop-up: a title to read and the raw value as data.
    // A JXLSave case left out of the list above could not be found by refresh(), and the pop-up
    // would go blank for it.
    for (auto [title, choice] : jxlChoices) jxl->addItem(shown(title), QString::fromStdString(AppState::rawValue(choice)));
    classicPopUp(jxl);
    connect(jxl, &QComboBox::activated, this, [this](int i) {
        // The choice is stored under its raw text, which refresh() turns back into a JXLSave
        // through jxlSaveFrom().
        s_->settings().store().set(AppState::jxlSaveKey, jxl->itemData(i).toString().toStdString());
        // An answer given earlier in this launch gives way to the new choice.
        AppState::jxlAnswerThisLaunch.reset();
        refresh();
    });
    body->addWidget(caption(
        shown("Capture One's rendered DNGs and Lightroom's lossy DNGs are compressed with JPEG XL, which Derodedo can "
              "read but not write. A TIFF is the usual size; a DNG stays raw in your raw editor. Lightroom's Save & "
              "Return always gets a DNG."),
        this));

    addDivider(body, this, 4);
    closeAfter = toggle(body, this, "Close after Save & Return", [s](bool on) { s->closeAfterSaveBack = on; });
    body->addWidget(caption(shown("After a round-trip Save & Return, quit so your editor comes forward\u2014the close "
                                  "is the \u201cdone\u201d signal."),
                            this));

    addDivider(body, this, 4);
    body->addWidget(ui::styledText(
        shown("Format, file names, and where exports go are set in the Export dialog, which opens on every export "
              "filled in from last time, and can be saved as presets there."),
        TextStyle::callout, TextTone::dim, this, true));

    sub_ = s_->observe([this] { refresh(); });
    // The two pop-ups read the store directly, so the state subscription alone is not relied on to
    // report their changes. Both watchers start once the controls exist, because refresh()
    // dereferences them.
    keys_ = std::make_unique<KeyWatch>(s_->settings().store(),
                                       std::vector<std::string>{TIFFCompression::key, AppState::jxlSaveKey}, this,
                                       [this] { refresh(); });
    refresh();
}

ExportPane::~ExportPane() = default;

void ExportPane::refresh() {
    // These are the switches backed by state properties. A new one needs a row here, or its box
    // would not follow the stored value.
    const std::pair<QCheckBox*, bool> boxes[] = {
        {overwrite, s_->overwriteMode.get()},   {sourceFolder, s_->exportToSourceFolder.get()},
        {rotated, s_->exportRotated.get()},     {autoRotate, s_->autoRotateEnabled.get()},
        {closeAfter, s_->closeAfterSaveBack.get()},
    };
    for (auto [box, on] : boxes) {
        // Blocked so that showing a value does not run its handler. For the overwrite box, that
        // handler asks to change the mode and then calls refresh() again.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    const auto& store = s_->settings().store();
    {
        const QSignalBlocker quiet(tiff);
        // findData() returns -1 when no item matches, and an index of -1 leaves the pop-up blank.
        // Each value compressionInForce() can return therefore needs an item from allCases(). The
        // braces around this block end the blocker's life before the next pop-up is handled.
        tiff->setCurrentIndex(tiff->findData(QString::fromStdString(compressionInForce(store).rawValue())));
    }
    {
        const QSignalBlocker quiet(jxl);
        // Two fallbacks cover two cases: a missing key is handed on as empty text, and text that
        // jxlSaveFrom() does not recognise becomes ask. The pop-up then shows "Ask each time"
        // without writing that to the store.
        const JXLSave choice =
            AppState::jxlSaveFrom(store.text(AppState::jxlSaveKey).value_or("")).value_or(JXLSave::ask);
        jxl->setCurrentIndex(jxl->findData(QString::fromStdString(AppState::rawValue(choice))));
    }
}

// The pane is handed over as a plain QWidget pointer, owned by the parent if there is one and by
// the caller otherwise.
QWidget* makeExportPane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new ExportPane(state, parent);
}

}  // namespace derodedo::settings
