/*
 * Builds the scrolling column of hot folder settings and keeps it in step with the engine. The
 * build functions create the widgets once, top to bottom; a user's action writes straight to the
 * engine's properties, and refresh reads them back into checks, texts, visibility and enabled
 * states. The engine is therefore the one place a setting lives, and refresh may run only once
 * every group is built. Folder choices and the two destructive after-repair choices are answered
 * later through callbacks, which hold the engine weakly.
 */
#include "ui/hotfolder/window/SetupColumn.h"

#include "app/workflows/export/ExportSheetModel.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "ui/hotfolder/HotFolderConfirm.h"
#include "ui/hotfolder/window/HotNumberField.h"
#include "ui/hotfolder/window/WindowParts.h"
#include "ui/hotfolder/window/WindowTexts.h"
#include "ui/inspector/InspectorWidgets.h"
#include "ui/kit/Display.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

using After = HotFolderEngine::AfterRepair;
// A fixed color, unlike the other note tones, which come from the palette of the label's theme.
const QColor standardYellow(255, 204, 0);

QLabel* callout(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, TextStyle::callout);
    return l;
}

QCheckBox* checkbox(const char* text, QWidget* parent) {
    auto* c = new QCheckBox(localized(text), parent);
    c->setFont(textFont(TextStyle::callout));
    return c;
}

// A wrapped note in a well with a hairline border (the after-repair note).
class NoteBox final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override {
        // The well goes down first; painted after the label it would cover the text.
        hotwindow::paintWell(this);
        QLabel::paintEvent(e);
    }
};

// The suffix field's look: a well whose border turns accent while focused.
class SuffixField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* e) override {
        // Without focus an invalid color is passed, meaning no accent border. The border depends
        // on focus alone, so the column's event filter asks for a repaint whenever focus comes or
        // goes.
        hotwindow::paintWell(this, hasFocus() ? paletteOf(this).accent : QColor());
        QLineEdit::paintEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Escape only leaves the field. Accepting the event and returning keeps it from travelling
        // up to the window, which could otherwise take the same key as a wish to close.
        if (e->key() == Qt::Key_Escape) {
            clearFocus();
            e->accept();
            return;
        }
        // The line edit handles Return first, so its own signals go out while the field still has
        // focus; only then is the focus given up.
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        QLineEdit::keyPressEvent(e);
        if (enter) dropFocusSoon(this);
    }
};

// Changes just the text role of the label's own palette. Any tone other than yellow and accent
// falls to the secondary color.
void setNoteTone(QLabel* l, hotwindow::NoteTone tone) {
    const Palette pal = paletteOf(l);
    const QColor c = tone == hotwindow::NoteTone::yellow   ? standardYellow
                     : tone == hotwindow::NoteTone::accent ? pal.accent
                                                           : pal.secondary;
    QPalette qp = l->palette();
    qp.setColor(QPalette::WindowText, c);
    l->setPalette(qp);
}

void setShown(QWidget* w, bool on) {
    // Asks whether the widget would show if its parent did. isVisible would be false for every row
    // while the window is closed, so a refresh at that time would misjudge them all. Skipping the
    // call when nothing changes also spares a new layout pass.
    if (w->isVisibleTo(w->parentWidget()) != on) w->setVisible(on);
}

void setChecked(QAbstractButton* b, bool on) {
    // setChecked can emit toggled but never clicked. The handlers in this column listen to
    // clicked, so a refresh cannot write a setting back to the engine.
    if (b->isChecked() != on) b->setChecked(on);
}

}  // namespace

// A replaceable folder panel shared by all columns. While it is empty, choose builds its own
// dialog; once set, it gets the window, the accept label, the starting folder and the callback
// instead.
SetupColumn::FolderPick& SetupColumn::pickFolder() {
    static FolderPick f;
    return f;
}

// A replaceable way to open a file, used by the QC log button. While it is empty, the desktop's
// default program for the file is used.
std::function<void(const std::filesystem::path&)>& SetupColumn::openFile() {
    static std::function<void(const std::filesystem::path&)> f;
    return f;
}

// Adds a titled box to the column and returns the layout that the group's rows go into. Rows may
// be created with content as their parent: adding them to this layout moves them under the box.
// The first group gets no divider, since nothing stands above it.
QVBoxLayout* SetupColumn::group(QVBoxLayout* column, const char* title, bool first) {
    auto* box = new QWidget(content);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    if (!first) l->addWidget(hotwindow::divider(box));
    l->addWidget(hotwindow::sectionHeading(title, box));
    column->addWidget(box);
    return l;
}

// The engine is read through s_ because the parameter has already been moved from. This needs s_
// to be declared before hot_ in the class, as members are initialized in declaration order.
SetupColumn::SetupColumn(std::shared_ptr<AppState> state, QWidget* parent)
    : QScrollArea(parent), s_(std::move(state)), hot_(s_->hotFolder) {
    setFixedWidth(width);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content = new QWidget(this);
    content->setAutoFillBackground(false);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(14);
    // Ties the content's size limits to what the layout needs, so the column grows and shrinks as
    // refresh shows and hides rows.
    col->setSizeConstraint(QLayout::SetMinAndMaxSize);
    // The groups top to bottom, as the column reads (and as Tab walks it).
    buildFolders(col);
    buildAfterRepair(col);
    buildDetect(col);
    buildPicture(col);
    buildOutput(col);
    buildChecking(col);
    col->addStretch(1);
    setWidget(content);
    // Must stay last: refresh touches widgets of every group, and their pointers are set by the
    // build calls above.
    refresh();
}

// ---- FOLDERS

void SetupColumn::addFolderRow(QVBoxLayout* g, const char* caption, ElidedLabel*& name, QPushButton*& button,
                               bool input) {
    // The label and the button go back to the caller through the reference parameters, so refresh
    // can later fill in the folder's name and disable the choice.
    auto* row = new QWidget(content);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* c = callout(localized(caption), row);
    // One width for both captions, so the two folder names start at the same place.
    c->setFixedWidth(30);
    h->addWidget(c);
    // Elided in the middle, so the beginning and the end of a long name both stay readable.
    name = new ElidedLabel(Qt::ElideMiddle, row);
    name->setFont(hotwindow::monoCallout());
    h->addWidget(name, 1);
    button = new QPushButton(localized("Choose\u2026"), row);
    QObject::connect(button, &QPushButton::clicked, this, [this, input] { choose(input); });
    h->addWidget(button);
    g->addWidget(row);
}

void SetupColumn::buildFolders(QVBoxLayout* col) {
    auto* g = group(col, "FOLDERS", true);
    addFolderRow(g, "In", inName, chooseIn, true);
    addFolderRow(g, "Out", outName, chooseOut, false);
    // Built at once but shown by refresh only while an input folder is set, as there is nothing to
    // pick from before that.
    watchedRow = new QWidget(content);
    auto* h = new QHBoxLayout(watchedRow);
    h->setContentsMargins(0, 0, 0, 0);
    watchSummary = new ElidedLabel(Qt::ElideMiddle, watchedRow);
    setTextStyle(watchSummary, TextStyle::callout, TextTone::dim);
    h->addWidget(watchSummary, 1);
    folders = new QPushButton(localized("Folders\u2026"), watchedRow);
    // The callback is looked up at the click, so the owner may set it after construction. Unset,
    // the button does nothing.
    QObject::connect(folders, &QPushButton::clicked, this, [this] {
        if (onChooseFolders) onChooseFolders();
    });
    h->addWidget(folders);
    tip(watchedRow, "Choose which folders inside In are watched, with a checkbox per folder.");
    g->addWidget(watchedRow);
}

// ---- AFTER A REPAIR, THE ORIGINAL

void SetupColumn::buildAfterRepair(QVBoxLayout* col) {
    // The handlers below keep a plain reference to the engine. That holds because hot_ shares
    // ownership of it for the column's whole life, and the connections, made with this column as
    // context, end with the column. Code that can run later than that must take a weak pointer, as
    // choose and pickAfter do.
    auto& hot = *hot_;
    auto* g = group(col, "AFTER A REPAIR, THE ORIGINAL", false);
    afterGroup = new QButtonGroup(this);
    afterGroup->setExclusive(true);
    // Makes one radio button of the exclusive group, with the mode's number as its id, and stores
    // it in the member passed as out.
    auto radio = [&](const char* text, After mode, QRadioButton*& out) {
        out = new QRadioButton(localized(text), content);
        out->setFont(textFont(TextStyle::callout));
        afterGroup->addButton(out, static_cast<int>(mode));
        g->addWidget(out);
        // clicked fires for the user's action only, so the check set by refresh does not ask a
        // question. It fires for the radio that is already chosen too, so clicking that one goes
        // through pickAfter again.
        QObject::connect(out, &QRadioButton::clicked, this, [this, mode] { pickAfter(mode); });
    };
    radio("Moves to the _completed folder", After::keep, keep);
    radio("Moves to the Trash", After::remove, remove);
    radio("Is overwritten", After::replace, replace);
    // Belongs to the second choice alone: refresh shows it only while the mode is After::remove.
    removeEmptied = checkbox("Also remove the folders it empties", content);
    tip(removeEmptied, "When every image in a folder has been repaired and removed, the empty folder is removed "
                       "too, ten minutes after its last image left. Leave this off if a scanner keeps writing "
                       "into the same folder: it would find its folder gone.");
    QObject::connect(removeEmptied, &QCheckBox::clicked, this, [&hot](bool on) { hot.removeEmptiedFolders = on; });
    g->addWidget(removeEmptied);
    // Text and tone are left empty here; refresh fills both from the current mode.
    afterNote = new NoteBox(content);
    afterNote->setWordWrap(true);
    afterNote->setFont(textFont(TextStyle::caption));
    afterNote->setMargin(8);
    afterNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    g->addWidget(afterNote);
}

// ---- DETECT

void SetupColumn::buildDetect(QVBoxLayout* col) {
    auto& hot = *hot_;
    auto* g = group(col, "DETECT", false);
    addSensitivity(g);

    secondLook = checkbox("Second look at large marks", content);
    tip(secondLook, "A second model checks each large mark before it is repaired and leaves alone the ones that "
                    "look like part of the picture: a lens rim, a letter, an eyebrow, a highlight. Those images "
                    "are still repaired and delivered, with the skipped repairs listed so someone can check "
                    "them. It only ever repairs less.");
    QObject::connect(secondLook, &QCheckBox::clicked, this, [&hot](bool on) { hot.secondLook = on; });
    g->addWidget(secondLook);
    // Always built, and shown by refresh only when the engine's inputs report that the second look
    // went off after crashes.
    crashNote = new QLabel(localized("Off on this Mac: Derodedo closed unexpectedly twice during the second "
                                     "look. It will be tried again after the next update."),
                           content);
    crashNote->setText(displayed(crashNote->text()));
    crashNote->setWordWrap(true);
    setTextStyle(crashNote, TextStyle::caption, TextTone::dim);
    g->addWidget(crashNote);

    addReviewLimit(g);
}

void SetupColumn::addSensitivity(QVBoxLayout* g) {
    auto& hot = *hot_;
    auto* sens = new QWidget(content);
    auto* sv = new QVBoxLayout(sens);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->addWidget(callout(localized("Sensitivity"), sens));
    line->addStretch(1);
    sensitivityReadout = new QLabel(sens);
    setTextStyle(sensitivityReadout, TextStyle::callout, TextTone::dim);
    QFont digits = textFont(TextStyle::callout);
    sensitivityReadout->setFont(digits);
    line->addWidget(sensitivityReadout);
    sv->addLayout(line);
    // The slider works in sensitivity while the engine stores a threshold, and the two run in
    // opposite directions.
    sensitivity = new AccentSlider(SliderRange{0.05, DetectionEngine::sensitivityCeiling}, std::nullopt,
                                   std::nullopt, sens);
    // Sensitivity is one minus the threshold, both ways. A slider at 0.70 stores a threshold of
    // 0.30 and reads back as 0.70; the low end, 0.05, stores 0.95. Change one of the two functions
    // without the other and the knob would jump after each drag.
    sensitivity->bind([&hot] { return 1.0 - static_cast<double>(hot.detectThreshold.get()); },
                      [&hot](double v) { hot.detectThreshold = static_cast<float>(1.0 - v); });
    sv->addWidget(sensitivity);
    tip(sens, "How aggressively dust is detected.");
    g->addWidget(sens);
}

void SetupColumn::addReviewLimit(QVBoxLayout* g) {
    auto& hot = *hot_;
    reviewHeavy = checkbox("Set very dusty images aside for review", content);
    tip(reviewHeavy, "On: an image where more of the picture reads as dust than the limit below is not "
                     "repaired. It goes to the _needs_review folder in In for a person. Off: every image is "
                     "repaired, and the QC log still records how much of each was marked.");
    QObject::connect(reviewHeavy, &QCheckBox::clicked, this, [&hot](bool on) { hot.reviewHeavy = on; });
    g->addWidget(reviewHeavy);
    reviewRow = new QWidget(content);
    auto* rh = new QHBoxLayout(reviewRow);
    // The indent sets the row under the checkbox it depends on.
    rh->setContentsMargins(20, 0, 0, 0);
    rh->setSpacing(6);
    rh->addWidget(callout(localized("More than"), reviewRow));
    // The value is in percent, not a fraction: 1.5 in the field is stored as 1.5 and read as 1.5%
    // of the picture.
    reviewLimit = new HotNumberField([&hot] { return hot.reviewPercent.get(); },
                                     [&hot](double v) { hot.reviewPercent = v; }, 48, reviewRow);
    rh->addWidget(reviewLimit);
    rh->addWidget(callout(localized("% of the picture"), reviewRow));
    rh->addStretch(1);
    tip(reviewRow, "1.5% to start. Between 0.5% and 25%. Higher lets dustier images through unattended; a very "
                   "high number also lets through images where the detector mistook texture, such as water or "
                   "foliage, for dust.");
    g->addWidget(reviewRow);
}

// ---- PICTURE

void SetupColumn::buildPicture(QVBoxLayout* col) {
    auto& hot = *hot_;
    auto* g = group(col, "PICTURE", false);
    autoRotate = checkbox("Auto-rotate using faces", content);
    tip(autoRotate, "Turns each scan upright using the faces in it. An image with no face takes its roll's "
                    "answer once the roll's other images clearly agree; until then it waits up to a minute, "
                    "then is delivered as scanned. Scans that already carry an orientation flag are left "
                    "alone.");
    QObject::connect(autoRotate, &QCheckBox::clicked, this, [&hot](bool on) { hot.autoRotate = on; });
    g->addWidget(autoRotate);
    // Not always on show; refresh decides that from a stored preference and from the setting
    // itself.
    rollLines = checkbox("Remove lines shared by a roll", content);
    tip(rollLines, "For a line in the same place on every image of a roll: a scanner line, or a scratch from a "
                   "camera's pressure plate. Derodedo measures it from the roll's images together, which finds "
                   "it even where it is too faint to see on one image, and takes it out of each image before "
                   "looking for dust. A roll is one folder; it needs at least five images of the same size.");
    QObject::connect(rollLines, &QCheckBox::clicked, this, [&hot](bool on) { hot.removeRollLines = on; });
    g->addWidget(rollLines);
    addAutoLevels(g);
    desaturate = checkbox("Desaturate fully", content);
    tip(desaturate, "Strips all color before export, automatically. For a scanner that leaves a cast on "
                    "nominally black-and-white film even in an RGB file\u2014a Frontier is the usual culprit. "
                    "The file stays RGB; every pixel becomes neutral.");
    QObject::connect(desaturate, &QCheckBox::clicked, this, [&hot](bool on) { hot.desaturateFully = on; });
    g->addWidget(desaturate);
}

void SetupColumn::addAutoLevels(QVBoxLayout* g) {
    auto& hot = *hot_;
    auto* levels = new QWidget(content);
    auto* lv = new QVBoxLayout(levels);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(6);
    autoLevels = checkbox("Apply Auto Levels", levels);
    QObject::connect(autoLevels, &QCheckBox::clicked, this, [&hot](bool on) { hot.applyAutoLevels = on; });
    lv->addWidget(autoLevels);
    std::vector<PalettePopUp<double>::Option> clips;
    // Only the titles are translated. The values stay the engine's own numbers, so the choice does
    // not depend on the language.
    for (const auto& o : hotwindow::clipOptions()) clips.push_back({o.value, localized(o.title).toStdString()});
    clip = new PalettePopUp<double>([&hot] { return hot.autoLevelsClip.get(); },
                                    [&hot](const double& v) { hot.autoLevelsClip = v; }, std::move(clips), levels);
    // The menu is its own widget beside the checkbox, so refresh can hide it while Auto Levels is
    // off and leave the checkbox standing.
    auto* clipRow = new QHBoxLayout;
    clipRow->setContentsMargins(20, 0, 0, 0);
    clipRow->addWidget(clip);
    clipRow->addStretch(1);
    lv->addLayout(clipRow);
    tip(levels, "Black and white points, set from each image's own histogram before export\u2014the same move "
                "as the interactive Auto button, composite only (no per-channel option here: that can shift "
                "color on an image it misreads, a fine trade when you're watching the result and a bad one "
                "across a whole folder unattended). Defaults to no clipping, the one setting that can never "
                "throw away real detail\u2014raise it only if the results are consistently too flat.");
    g->addWidget(levels);
}

// ---- OUTPUT

QWidget* SetupColumn::addTitledRow(QVBoxLayout* g, const char* title, QWidget* control, const char* help) {
    auto* row = new QWidget(content);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(callout(localized(title), row));
    h->addStretch(1);
    // The format, raw and print size menus are created without a parent; this hands them to the
    // row, which then deletes them. A control that already has a parent, like the suffix field,
    // simply moves.
    control->setParent(row);
    h->addWidget(control);
    // Null means the caller sets the tip itself, as the suffix row does because its tip changes
    // with the text.
    if (help) tip(row, help);
    g->addWidget(row);
    return row;
}

void SetupColumn::buildOutput(QVBoxLayout* col) {
    auto* g = group(col, "OUTPUT", false);
    addFormatRows(g);
    addPrintSizeRows(g);
    addSuffixRow(g);
}

void SetupColumn::addFormatRows(QVBoxLayout* g) {
    auto& hot = *hot_;
    // The menu offers just the formats listed as selectable, each carrying the format value itself
    // with a translated label.
    std::vector<PalettePopUp<OutputFormat>::Option> formats;
    for (const auto& f : OutputFormat::selectable()) formats.push_back({f, localized(f.label()).toStdString()});
    format = new PalettePopUp<OutputFormat>([&hot] { return hot.exportFormat.get(); },
                                            [&hot](const OutputFormat& f) { hot.exportFormat = f; },
                                            std::move(formats));
    addTitledRow(g, "Format", format,
                 "What the watched folder writes. Separate from the export bar's format on purpose\u2014this one runs "
                 "unattended for days, and shouldn't change because you picked JPEG for a one-off export. Same as "
                 "original writes each file in its original's format. JPEG is 8-bit, so a 16-bit scan is "
                 "down-converted. A raw DNG is always written as a DNG, whichever format is chosen here, with the "
                 "repair in its raw data and nothing else changed: Auto Levels, Desaturate, Auto-rotate, and Print "
                 "size do not apply to it. A DNG compressed with JPEG XL comes out as a lossless DNG about 3 to 4 "
                 "times larger.");
    // The engine keeps the words "auto" and "positive"; the user sees Negatives and Positives. The
    // stored words must not be translated, or a saved choice would stop matching its entry.
    rawReading = new PalettePopUp<std::string>(
        [&hot] { return hot.rawPolarity.get(); }, [&hot](const std::string& v) { hot.rawPolarity = v; },
        {{"auto", localized("Negatives").toStdString()}, {"positive", localized("Positives").toStdString()}});
    addTitledRow(g, "Raw DNGs are", rawReading,
                 "How a raw DNG dropped into In is read. Negatives takes a camera scan as a negative; a DNG that "
                 "scanner software wrote is read by its own label. Choose Positives for camera-scanned slides or "
                 "prints. An image you already set with the Negative and Positive buttons keeps that choice.");
}

void SetupColumn::addPrintSizeRows(QVBoxLayout* g) {
    auto& hot = *hot_;
    printMode = new PalettePopUp<PrintSize::Mode>(
        [&hot] { return hot.printSize->mode; },
        [&hot](const PrintSize::Mode& m) {
            // The print size is one value with several parts. Copying it, changing one part and
            // assigning the whole back keeps the inches, the DPI and the enlarge choice when only
            // the mode changes. The fields below work the same way.
            PrintSize p = hot.printSize.get();
            p.mode = m;
            hot.printSize = p;
        },
        {{PrintSize::Mode::keep, localized("Original resolution").toStdString()},
         {PrintSize::Mode::tag, localized("Set DPI only").toStdString()},
         {PrintSize::Mode::resize, localized("Resize to print size").toStdString()}});
    addTitledRow(g, "Print size", printMode, PrintSizeText::tip().c_str());

    printRow = new QWidget(content);
    auto* ph = new QHBoxLayout(printRow);
    ph->setContentsMargins(0, 0, 0, 0);
    ph->setSpacing(6);
    ph->addStretch(1);
    // A widget inside the row, so that refresh can hide the inches and leave the DPI field:
    // setting the DPI alone needs no length.
    shortSide = new QWidget(printRow);
    auto* sh = new QHBoxLayout(shortSide);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->setSpacing(6);
    sh->addWidget(callout(localized("Short side"), shortSide));
    shortInches = new HotNumberField([&hot] { return hot.printSize->shortInches(); },
                                     [&hot](double v) {
                                         PrintSize p = hot.printSize.get();
                                         // Clamped before it is stored, so a number typed out of
                                         // range never reaches the engine; the field shows the
                                         // clamped value once it reads the setting again.
                                         p.setShortInches(PrintSize::clampInches(v));
                                         hot.printSize = p;
                                     },
                                     44, shortSide);
    sh->addWidget(shortInches);
    sh->addWidget(callout(localized("in at"), shortSide));
    ph->addWidget(shortSide);
    // The engine's DPI is cast because the number field works in doubles; the clamp on the way
    // back takes the double and gives what setDPI stores.
    dpi = new HotNumberField([&hot] { return static_cast<double>(hot.printSize->dpi()); },
                             [&hot](double v) {
                                 PrintSize p = hot.printSize.get();
                                 p.setDPI(PrintSize::clampDPI(v));
                                 hot.printSize = p;
                             },
                             50, printRow);
    ph->addWidget(dpi);
    ph->addWidget(callout(localized("DPI"), printRow));
    g->addWidget(printRow);
    enlarge = checkbox("Enlarge smaller scans", content);
    tip(enlarge, PrintSizeText::enlargeTip());
    QObject::connect(enlarge, &QCheckBox::clicked, this, [&hot](bool on) {
        PrintSize p = hot.printSize.get();
        p.enlarge = on;
        hot.printSize = p;
    });
    g->addWidget(enlarge);
    // The wording depends on the mode and on what happens to the original, so it is written by
    // refresh.
    printNote = new QLabel(content);
    printNote->setWordWrap(true);
    setTextStyle(printNote, TextStyle::caption, TextTone::dim);
    g->addWidget(printNote);
}

void SetupColumn::addSuffixRow(QVBoxLayout* g) {
    auto& hot = *hot_;
    auto* field = new SuffixField(content);
    suffix = field;
    suffix->setFrame(false);
    suffix->setFont(textFont(TextStyle::callout));
    suffix->setTextMargins(6, 3, 6, 3);
    suffix->setFixedWidth(110);
    suffix->setPlaceholderText(localized("none"));
    // textEdited fires for typing only, not for setText, so neither the correction below nor a
    // refresh calls this handler again.
    QObject::connect(suffix, &QLineEdit::textEdited, this, [this, &hot](const QString& typed) {
        hot.nameSuffix = typed.toStdString();
        // Read back after the write because the engine may clean what was typed. The field then
        // has to show the stored suffix, not the keystrokes.
        const QString cleaned = QString::fromStdString(hot.nameSuffix.get());
        if (cleaned != suffix->text()) {
            // Keep the caret where it was, less what the cleaning took before it.
            const int cursor = suffix->cursorPosition();
            // Taken before setText, which sends the caret to the end. With 6 characters typed, 5
            // left after cleaning and the caret at 4, one is lost and the caret goes to 3. If
            // cleaning made the text longer, the loss would count as 0, and the clamp keeps the
            // caret inside the new text.
            const int lost = suffix->text().size() - cleaned.size();
            suffix->setText(cleaned);
            suffix->setCursorPosition(std::clamp(cursor - std::max(lost, 0), 0, int(cleaned.size())));
        }
        tipVerbatim(suffixRow, hotwindow::suffixTip(hot.nameSuffix.get()));
    });
    // Assigned after the handler is connected, which is fine because the handler reads the member
    // only when someone types.
    suffixRow = addTitledRow(g, "Add to name", suffix, nullptr);
    // Lets the column see the field's focus changes and repaint its border.
    suffix->installEventFilter(this);
}

// ---- CHECKING ITS WORK

void SetupColumn::buildChecking(QVBoxLayout* col) {
    auto& hot = *hot_;
    auto* g = group(col, "CHECKING ITS WORK", false);
    saveQC = checkbox("Save QC overlays", content);
    tip(saveQC, "Also saves a small JPEG of each image with everything the detector marked painted orange, for "
                "spot-checking what was repaired. They go in a _qc folder inside the In folder, with the log of "
                "every image. Out only ever gets the finished files.");
    QObject::connect(saveQC, &QCheckBox::clicked, this, [&hot](bool on) { hot.saveQCOverlays = on; });
    g->addWidget(saveQC);
    showQC = checkbox("Show the QC folder", content);
    tip(showQC, "The _qc folder inside In holds the log of every image and, when they are on, the QC overlays. "
                "Hidden, it is still there and still written; this only decides whether the Finder shows it.");
    QObject::connect(showQC, &QCheckBox::clicked, this, [&hot](bool on) { hot.showQCFolder = on; });
    g->addWidget(showQC);
    openQCLog = new QPushButton(localized("Open the QC Log"), content);
    // The input folder is read at the click, so the button follows a changed folder. Without one
    // there is no log to open and the click does nothing.
    QObject::connect(openQCLog, &QPushButton::clicked, this, [&hot] {
        const auto in = hot.inputFolder.get();
        if (!in) return;
        const auto log = *in / HotFolderEngine::qcDirName / "log.csv";
        // The replacement opener, when set, takes the place of the desktop service and gets the
        // plain path.
        if (openFile()) {
            openFile()(log);
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(log.string())));
    });
    // The stretch takes the spare width, so the button keeps its natural size.
    auto* openRow = new QHBoxLayout;
    openRow->addWidget(openQCLog);
    openRow->addStretch(1);
    g->addLayout(openRow);
    resume = checkbox("Resume watching when Derodedo opens", content);
    tip(resume, "If Derodedo closes while watching, from a quit, a crash, or an update, it starts watching "
                "again the next time it opens. Stop Watching turns that off until you start again. It never "
                "resumes while originals are removed from In or replaced; those wait for Start Watching. While "
                "watching, the computer stays awake; the screen can still sleep.");
    QObject::connect(resume, &QCheckBox::clicked, this, [&hot](bool on) { hot.resumeOnLaunch = on; });
    g->addWidget(resume);
}

// The height the whole column wants. When it is more than setupRoom, the column has to scroll.
int SetupColumn::setupHeight() const { return content->sizeHint().height(); }

// The height actually on view, without the parts scrolled away.
int SetupColumn::setupRoom() const { return viewport()->height(); }

// Where a folder panel opens: beside the folder chosen for that side, or
// for the other side (In and Out often sit side by side), else in the home
// folder; never in the folder the program was started from.
std::filesystem::path SetupColumn::startFolder(bool input) const {
    // The side being chosen comes first and the other is the fallback. With In at /scans/in and no
    // Out yet, the panel for Out opens in /scans.
    const auto& mine = input ? hot_->inputFolder.get() : hot_->outputFolder.get();
    const auto& other = input ? hot_->outputFolder.get() : hot_->inputFolder.get();
    std::error_code ec;
    // The error_code form reports a missing or unreachable parent as not a directory instead of
    // throwing, so the search goes on to the other folder and then to home.
    for (const auto* folder : {&mine, &other})
        if (*folder && (*folder)->has_parent_path() && std::filesystem::is_directory((*folder)->parent_path(), ec))
            return (*folder)->parent_path();
    return paths::home();
}

// Asks for one of the two folders and returns without waiting; the answer arrives through the
// callback.
void SetupColumn::choose(bool input) {
    const QString accept = input ? localized("Watch") : localized("Export To");
    // The answer may come after the engine is gone, hence the weak pointer. An empty answer means
    // the panel was cancelled and leaves the folder as it was.
    auto chosen = [weak = std::weak_ptr<HotFolderEngine>(hot_), input](std::optional<std::filesystem::path> folder) {
        auto hot = weak.lock();
        if (!hot || !folder) return;
        if (input)
            hot->inputFolder = *folder;
        else
            hot->outputFolder = *folder;
    };
    const std::filesystem::path startIn = startFolder(input);
    // The replacement panel takes the callback for good, so the function must return here: chosen
    // has been moved from.
    if (pickFolder()) {
        pickFolder()(window(), accept, startIn, std::move(chosen));
        return;
    }
    auto* dialog = new QFileDialog(window(), QString(), QString::fromStdString(startIn.string()));
    // The dialog deletes itself when closed; nothing here keeps a pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setLabelText(QFileDialog::Accept, accept);
    dialog->setWindowModality(Qt::WindowModal);
    // Shared by both handlers so that only the first answer counts. The exchange gives the old
    // value: the first signal finds false and goes on, a later one finds true and returns. It
    // lives on the heap because the handlers run after this function has ended.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen, answered](const QString& folder) {
        if (std::exchange(*answered, true)) return;
        chosen(std::filesystem::path(folder.toStdString()));
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [chosen, answered] {
        if (std::exchange(*answered, true)) return;
        chosen(std::nullopt);
    });
    // open does not block, so the handlers must be connected before it and no code here may count
    // on an answer.
    dialog->open();
}

void SetupColumn::pickAfter(After mode) {
    auto& alerts = s_->alerts();
    std::weak_ptr<HotFolderEngine> weak = hot_;
    // Taken now, before the question, so that a yes is recorded for the folder the user was asked
    // about even if the input folder changes while the question is open.
    const auto input = hot_->inputFolder.get();
    // The group shows the engine's choice until a question is answered yes.
    refresh();
    switch (mode) {
        // Keeping the original destroys nothing, so it needs no question and takes effect at once.
        case After::keep: hot_->setAfterRepair(After::keep); break;
        case After::remove:
            HotFolderConfirm::remove(alerts, input, [weak, input](bool yes) {
                // Both a no and a vanished engine leave the mode alone. After a yes the radio
                // buttons follow at the next refresh.
                auto h = weak.lock();
                if (!h || !yes) return;
                h->setAfterRepair(After::remove);
                // The confirmation is tied to one folder, by its normalized path: /scans/./in and
                // /scans/in count as the same. With no input folder it is cleared.
                h->setRemoveConfirmedFor(input ? std::optional(input->lexically_normal().string()) : std::nullopt);
            });
            break;
        case After::replace:
            // Works like the case above, except that no folder is recorded with the yes.
            HotFolderConfirm::overwrite(alerts, input, [weak](bool yes) {
                if (auto h = weak.lock(); h && yes) h->setAfterRepair(After::replace);
            });
            break;
    }
}

// Copies the engine's state into the widgets and never the other way, so it can be called after
// any change, and repeatedly. What may be used right now is worked out once from a snapshot of the
// inputs, so all enabled states agree with each other.
void SetupColumn::refresh() {
    auto& hot = *hot_;
    const auto in = hotwindow::setupInputs(hot);
    const auto en = hotwindow::setupEnables(in);
    const Palette pal = paletteOf(this);

    auto folderName = [&](ElidedLabel* label, const std::optional<std::filesystem::path>& f) {
        QString name = QStringLiteral("\u2014");
        if (f) {
            auto p = f->lexically_normal();
            // A path ending in a slash has an empty last part: /scans/in/ is first cut to
            // /scans/in and shows as "in". The root has no name even then, so it is shown as the
            // path itself.
            if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
            name = QString::fromStdString(p.filename().empty() ? p.string() : p.filename().string());
        }
        label->setFullText(name);
        QPalette qp = label->palette();
        QColor c = pal.secondary;
        if (!f) c.setAlphaF(c.alphaF() * 0.6);  // the tertiary level
        qp.setColor(QPalette::WindowText, c);
        label->setPalette(qp);
        // The label shows only the last part, so the tip carries the full path; without a folder
        // the tip is empty.
        tipVerbatim(label, f ? QString::fromStdString(f->string()) : QString());
    };
    folderName(inName, hot.inputFolder.get());
    folderName(outName, hot.outputFolder.get());
    chooseIn->setEnabled(en.chooseFolders);
    chooseOut->setEnabled(en.chooseFolders);
    setShown(watchedRow, in.hasInput);
    watchSummary->setFullText(hotwindow::watchSummary(hot.watchedFolders.get()));
    folders->setEnabled(en.chooseFolders);

    const After after = in.after;
    // Only the chosen radio is set. The exclusive group clears the others, and in such a group
    // unchecking the chosen one directly has no effect.
    setChecked(after == After::keep ? keep : after == After::remove ? remove : replace, true);
    for (auto* b : {keep, remove, replace}) b->setEnabled(en.afterChoice);
    setShown(removeEmptied, after == After::remove);
    setChecked(removeEmptied, hot.removeEmptiedFolders.get());
    removeEmptied->setEnabled(en.removeEmptied);
    const auto note = hotwindow::afterNote(after);
    afterNote->setText(note.text);
    setNoteTone(afterNote, note.tone);

    // Goes through the threshold again, so the percentage and the slider come from the same stored
    // number.
    sensitivityReadout->setText(QString::number(hotwindow::sensitivityPercent(hot.detectThreshold.get())) + "%");
    sensitivity->setEnabled(en.sensitivity);
    // The slider reads its value through the bound function, so a threshold changed elsewhere
    // shows only after a repaint.
    sensitivity->update();
    setChecked(secondLook, hot.secondLook.get());
    secondLook->setEnabled(en.secondLook);
    setShown(crashNote, in.offAfterCrashes);
    setChecked(reviewHeavy, hot.reviewHeavy.get());
    reviewHeavy->setEnabled(en.reviewHeavy);
    reviewRow->setEnabled(en.reviewLimit);
    {
        // Set on the row, not on each child: children inherit the palette roles they have not set
        // themselves. The colors follow the checkbox, so the limit looks muted while it has no
        // effect.
        QPalette qp = reviewRow->palette();
        qp.setColor(QPalette::WindowText, in.reviewHeavy ? pal.text : pal.secondary);
        qp.setColor(QPalette::Text, in.reviewHeavy ? pal.text : pal.secondary);
        reviewRow->setPalette(qp);
    }
    reviewLimit->refresh();

    setChecked(autoRotate, hot.autoRotate.get());
    // Shown when the preference asks for it or when the setting is already on, so a setting in
    // force always has a visible checkbox to turn it off.
    setShown(rollLines, UserDefaults::standard().boolean("hotRollLinesShown") || hot.removeRollLines.get());
    setChecked(rollLines, hot.removeRollLines.get());
    setChecked(autoLevels, hot.applyAutoLevels.get());
    setShown(clip, hot.applyAutoLevels.get());
    setChecked(desaturate, hot.desaturateFully.get());
    for (QWidget* w : std::initializer_list<QWidget*>{autoRotate, rollLines, autoLevels, clip, desaturate})
        w->setEnabled(en.picture);
    clip->update();

    // One copy for everything below, so the rows, fields and note describe the same print size.
    const PrintSize print = hot.printSize.get();
    for (QWidget* w : std::initializer_list<QWidget*>{format, rawReading, printMode, printRow}) {
        w->setEnabled(en.output);
        w->update();
    }
    // Keeping the resolution shows neither the fields nor the note. Setting the DPI only shows the
    // DPI field and the note; resizing adds the short side and the enlarge checkbox.
    const bool fields = print.mode != PrintSize::Mode::keep;
    setShown(printRow, fields);
    setShown(shortSide, print.mode == PrintSize::Mode::resize);
    shortInches->refresh();
    dpi->refresh();
    setShown(enlarge, print.mode == PrintSize::Mode::resize);
    setChecked(enlarge, print.enlarge);
    enlarge->setEnabled(en.enlarge);
    setShown(printNote, fields);
    // The second argument is true when the original does not stay, that is, when it is removed or
    // overwritten.
    printNote->setText(QString::fromStdString(PrintSizeText::note(print, after != After::keep)));

    const QString suffixText = QString::fromStdString(hot.nameSuffix.get());
    // Written only when it differs: setText moves the caret to the end and clears the undo
    // history, which would disturb someone typing during a refresh.
    if (suffix->text() != suffixText) suffix->setText(suffixText);
    suffix->setEnabled(en.suffix);
    tipVerbatim(suffixRow, hotwindow::suffixTip(hot.nameSuffix.get()));

    setChecked(saveQC, hot.saveQCOverlays.get());
    saveQC->setEnabled(en.saveQC);
    setChecked(showQC, hot.showQCFolder.get());
    openQCLog->setEnabled(en.openQCLog);
    // Shows the worked-out state, not the stored setting, because other choices can keep resuming
    // from applying. A click still writes the stored setting.
    setChecked(resume, en.resumeShowsOn);
    resume->setEnabled(en.resume);
}

void SetupColumn::showEvent(QShowEvent* e) {
    QScrollArea::showEvent(e);
    // The window never opens with the caret in the suffix field.
    QPointer<QLineEdit> field(suffix);
    // Waits until the window has settled, since focus can be handed out after the show event. The
    // guarded pointer covers a field deleted in the meantime, and the timer is dropped if the
    // column goes first.
    QTimer::singleShot(300, this, [field] {
        if (field && field->hasFocus()) field->clearFocus();
    });
}

bool SetupColumn::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the field handles the event, but update only schedules the painting,
    // so by then hasFocus gives the new answer.
    if (watched == suffix && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        suffix->update();
    // The event is passed on, not consumed; otherwise the field would never learn of its own focus
    // change.
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace derodedo::ui
