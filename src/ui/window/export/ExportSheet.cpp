/*
 * Builds the export sheet and keeps it in step with the shared state. The constructor lays out the
 * boxes and connects their controls, whose edits go straight into the state or through the model.
 * The state's observer calls refresh(), which rewrites the controls from state and model; some
 * handlers also call it themselves. Since refresh() runs in answer to changes, it must not cause
 * one, so it blocks signals or relies on ones that only user input sends. The first refresh()
 * comes last in the constructor because it touches all the controls.
 */
#include "ui/window/export/ExportSheet.h"

#include "app/state/AppState.h"
#include "app/workflows/export/ExportSheetModel.h"
#include "app/workflows/export/NameSlots.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/export/ExportFormatSection.h"
#include "ui/window/export/SheetRows.h"
#include "ui/window/export/ThumbStrip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace derodedo::ui {

using namespace exportsheet;

namespace {

// One line that gives way at the head or the middle instead of widening
// the sheet; text() keeps the whole line.
class ElidedLabel final : public QLabel {
public:
    // The ignored width policy makes the layout disregard the text's own width, so a long path
    // takes the room that is left.
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr) : QLabel(parent), mode_(mode) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // QLabel would ask for the width of its text here; 10 pixels lets the line shrink inside the
    // fixed sheet.
    QSize minimumSizeHint() const override { return {10, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The widget's palette follows its enabled state, so a line switched off in refresh() is
        // drawn in the disabled colour.
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        const QRect r = contentsRect();
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), mode_, r.width()));
    }

private:
    Qt::TextElideMode mode_;
};

QString q(const std::string& s) { return QString::fromStdString(s); }

const QColor noteOrange(255, 149, 0);

}  // namespace

ExportSheet::ExportSheet(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), model_(std::make_unique<ExportSheetModel>(*state_)) {
    setFixedWidth(sheetWidth);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    title_ = new QLabel(this);
    setTextStyle(title_, TextStyle::title3);
    QFont tf = title_->font();
    tf.setWeight(QFont::DemiBold);
    title_->setFont(tf);
    header->addWidget(title_);
    header->addStretch(1);
    strip_ = new ThumbStrip(this);
    header->addWidget(strip_);
    v->addLayout(header);

    v->addWidget(presetRow());

    // Destination.
    {
        QVBoxLayout* rows = nullptr;
        v->addWidget(box(localized("Destination"), rows, this));
        destination_ = new QComboBox;
        // The enum value is the item's data, which both the handler and refresh() use, so the
        // order of the items is free.
        destination_->addItem(localized("Save in Same Location"), static_cast<int>(ExportDestination::beside));
        destination_->addItem(localized("Save in New Location"), static_cast<int>(ExportDestination::folder));
        classicPopUp(destination_);
        auto* d = new QHBoxLayout;
        d->setContentsMargins(0, 0, 0, 0);
        d->addWidget(destination_);
        d->addStretch(1);
        rows->addLayout(d);
        connect(destination_, &QComboBox::activated, this, [this](int i) {
            model_->chooseDestination(static_cast<ExportDestination>(destination_->itemData(i).toInt()));
            refresh();
        });

        auto* folder = new QHBoxLayout;
        folder->setSpacing(10);
        selectFolder_ = new QPushButton(localized("Select Folder…"));
        folder->addWidget(selectFolder_);
        // Eliding at the left keeps the end of the path, where the chosen folder's own name
        // stands.
        folderLine_ = new ElidedLabel(Qt::ElideLeft);
        folder->addWidget(folderLine_, 1);
        rows->addLayout(folder);
        connect(selectFolder_, &QPushButton::clicked, this, [this] {
            // The answer may come after the sheet has been deleted; the QPointer is null then and
            // the callback does nothing. The bool is ignored, so the sheet is refreshed whatever
            // the outcome.
            QPointer<ExportSheet> self(this);
            model_->chooseFolder([self](bool) {
                if (self) self->refresh();
            });
        });

        subfolders_ = new QCheckBox(localized("Keep the scans' subfolders"));
        tip(subfolders_, "On, each scan's own folder is recreated inside the export folder. Off, every file goes "
                         "straight in it.");
        rows->addWidget(subfolders_);
        // toggled also fires for setChecked(), so refresh() has to block this box's signals before
        // it sets the tick.
        connect(subfolders_, &QCheckBox::toggled, this, [this](bool on) { state_->keepSubfolders = on; });
    }

    // File naming.
    {
        QVBoxLayout* rows = nullptr;
        v->addWidget(box(localized("File Naming"), rows, this));
        // Eliding in the middle keeps both the start of the name and its extension in view.
        example_ = new ElidedLabel(Qt::ElideMiddle);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(textSize(TextStyle::callout));
        example_->setFont(mono);
        rows->addWidget(row(localized("Example"), example_, this));
        // The two calls fill slots_ 0 to 3 between them, which has to happen before refresh() goes
        // over the slots.
        rows->addWidget(row(QString(), slotPair(0, 1), this));
        rows->addWidget(row(QString(), slotPair(2, 3), this));
    }

    // Order fields.
    {
        QVBoxLayout* rows = nullptr;
        v->addWidget(box(localized("Order"), rows, this));
        // The order ties each value to its field by index: 0 order number, 1 client ID, 2 client
        // name, 3 twin check. The array in refresh() has to keep the same order, or a field would
        // show one value and write another.
        const std::array<Published<std::string>*, 4> bound = {&state_->orderNumber, &state_->clientID,
                                                               &state_->clientName, &state_->twinCheck};
        for (std::size_t i = 0; i < 4; ++i) {
            auto* f = new QLineEdit;
            orderFields_[i] = f;
            Published<std::string>* target = bound[i];
            // The pointer is captured by value because the array is gone once the constructor
            // returns. It points into the state, which state_ keeps alive.
            connect(f, &QLineEdit::textEdited, this, [target](const QString& t) { *target = t.toStdString(); });
        }
        // Places two existing fields in one row with a fixed-width label between them, so the
        // second fields of both rows line up. The fields must have been created by the loop above.
        auto pair = [this](std::size_t a, const char* inner, std::size_t b) {
            auto* h = new QHBoxLayout;
            h->setSpacing(8);
            h->addWidget(orderFields_[a], 1);
            QLabel* l = dimLabel(localized(inner), nullptr);
            l->setFixedWidth(76);
            h->addWidget(l);
            h->addWidget(orderFields_[b], 1);
            return h;
        };
        rows->addWidget(row(localized("Order number"), pair(0, "Client ID", 1), this));
        rows->addWidget(row(localized("Client"), pair(2, "Twin check", 3), this));
        auto* last = new QHBoxLayout;
        last->setSpacing(8);
        unused_ = new QLabel;
        // Orange whatever the theme: no text tone of the palette here.
        unused_->setFont(textFont(TextStyle::caption));
        QPalette np = unused_->palette();
        np.setColor(QPalette::WindowText, noteOrange);
        unused_->setPalette(np);
        unused_->setWordWrap(true);
        unused_->setMaximumHeight(2 * unused_->fontMetrics().lineSpacing() + 2);
        last->addWidget(unused_, 1);
        last->addSpacing(8);
        clear_ = new QPushButton(localized("Clear"));
        last->addWidget(clear_);
        rows->addWidget(row(QString(), last, this));
        connect(clear_, &QPushButton::clicked, this, [this] { model_->clearOrderFields(); });
    }

    // The section builds a model of its own on the same state, so an edit there reaches this sheet
    // through the state and not through model_.
    format_ = new ExportFormatSection(state_, this);
    v->addWidget(format_);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(localized("Cancel"));
    export_ = new QPushButton;
    setButtonVoice(export_, ButtonVoice::primary);
    export_->setDefault(true);
    export_->setAutoDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(export_);
    // Adding the layout to the sheet's own makes the sheet the parent of both buttons.
    // findChildren() below finds only parented buttons, so a button added after that loop would
    // keep its automatic default.
    v->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
    connect(export_, &QPushButton::clicked, this, [this] {
        // Asked again at the click, since the button's look dates from the last refresh().
        if (model_->exportEnabled()) model_->confirm();
    });
    // Return is Export wherever the focus is: a push button in a dialog
    // takes Return itself while it has the focus ("Save Preset…", the first
    // to get it, opened the preset dialog instead).
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b != export_) b->setAutoDefault(false);
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works while the focus is on the sheet or on a widget inside it, and clicks the button
    // so that both ways of cancelling take the same path.
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, cancel_, &QPushButton::click);

    QPointer<ExportSheet> self(this);
    // watch_ keeps the subscription with the sheet, and the QPointer turns a notice that still
    // arrives after its deletion into nothing.
    watch_ = std::make_unique<Subscription>(state_->observe([self] {
        if (self) self->refresh();
    }));
    refresh();
}

ExportSheet::~ExportSheet() = default;

QWidget* ExportSheet::presetRow() {
    auto* w = new QWidget(this);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(11, 0, 11, 0);
    h->setSpacing(8);
    QLabel* label = dimLabel(localized("Preset"), w);
    label->setFixedWidth(labelWidth);
    h->addWidget(label);
    preset_ = new QComboBox(w);
    classicPopUp(preset_);
    h->addWidget(preset_);
    savePreset_ = new QPushButton(localized("Save Preset…"), w);
    tip(savePreset_, "Save the destination, naming, and format as a preset to pick next time.");
    h->addWidget(savePreset_);
    deletePreset_ = new QPushButton(localized("Delete"), w);
    h->addWidget(deletePreset_);
    h->addStretch(1);
    // The index counts separators too, so the preset is taken from the item's data and not from a
    // position in a list.
    connect(preset_, &QComboBox::activated, this, [this](int i) {
        model_->pickPreset(preset_->itemData(i).toString().toStdString());
        refresh();
    });
    connect(savePreset_, &QPushButton::clicked, this, [this] { model_->savePreset(); });
    connect(deletePreset_, &QPushButton::clicked, this, [this] { model_->deletePreset(); });
    return w;
}

// Builds one row with two slot editors, each a menu for the kind and a field for the text. The
// editors and the plus sign append to the same layout, so the order of the calls is the order on
// screen.
QWidget* ExportSheet::slotPair(std::size_t a, std::size_t b) {
    auto* w = new QWidget(this);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto editor = [this, w, h](std::size_t i) {
        auto* e = new QHBoxLayout;
        e->setSpacing(4);
        auto* kind = new QComboBox(w);
        for (NameSlot::Kind k : NameSlots::allKinds())
            kind->addItem(localized(NameSlots::label(k)), static_cast<int>(k));
        kind->setFixedWidth(126);
        classicPopUp(kind, false);
        auto* field = new QLineEdit(w);
        field->setMinimumWidth(60);
        e->addWidget(kind);
        e->addWidget(field, 1);
        h->addLayout(e, 1);
        // refresh() finds the two widgets here by the slot's index; the handlers below carry the
        // same index by value.
        slots_[i] = {kind, field};
        connect(kind, &QComboBox::activated, this, [this, i, kind](int index) {
            model_->setSlotKind(i, static_cast<NameSlot::Kind>(kind->itemData(index).toInt()));
        });
        // Only typing sends textEdited, so the text refresh() puts in the field is not handed to
        // the model as typed.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& t) {
            model_->typeInSlot(i, t.toStdString());
        });
    };
    editor(a);
    auto* plus = dimLabel(QStringLiteral("+"), w);
    h->addWidget(plus);
    editor(b);
    return w;
}

void ExportSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, but the model is to hear of the
    // first one only.
    if (appeared_) return;
    appeared_ = true;
    model_->appeared();
}

// Brings the preset menu up to date in two steps: the items only when their list differs, the
// selection and the Delete button at each call, since those can change while the list stays the
// same.
void ExportSheet::refreshPresets() {
    const auto items = model_->presetItems();
    QSignalBlocker b(preset_);
    // Rebuilt only when the items change, so an open menu is left alone.
    QStringList signature;
    // A real item joins title and value with a line break, so one titled "-" with no value gives
    // "-" plus a break and is not mistaken for a separator. Including the value catches a changed
    // value under an unchanged title.
    for (const auto& item : items) signature << (item.separator ? QStringLiteral("-") : q(item.title + "\n" + item.value));
    if (signature != presetItems_) {
        presetItems_ = signature;
        preset_->clear();
        for (const auto& item : items) {
            // A title without a value is translated; one with a value is shown as it stands, so a
            // preset's name is not run through the translation.
            if (item.separator)
                preset_->insertSeparator(preset_->count());
            else
                preset_->addItem(item.value.empty() ? localized(item.title) : q(item.title), q(item.value));
        }
        preset_->adjustSize();
    }
    // If no item carries the value, findData() gives -1 and the menu shows no selection.
    preset_->setCurrentIndex(preset_->findData(q(model_->presetShown())));
    deletePreset_->setEnabled(model_->deleteEnabled());
}

// Rewrites the whole sheet from state and model. It can run in the middle of typing, since a
// keystroke changes the state and the observer calls back here, so text fields are written only
// when their text differs.
void ExportSheet::refresh() {
    const auto frames = model_->frames();
    title_->setText(localized(model_->title()));
    std::vector<std::filesystem::path> files;
    for (const auto& f : frames) files.push_back(f->url);
    strip_->setFiles(files, files.size());

    refreshPresets();

    {
        QSignalBlocker b(destination_);
        destination_->setCurrentIndex(destination_->findData(static_cast<int>(state_->exportDestination.get())));
    }
    // One answer governs the folder button, its line and the subfolder box, so the three go on and
    // off together.
    const bool folderOn = model_->folderControlsEnabled();
    selectFolder_->setEnabled(folderOn);
    folderLine_->setEnabled(folderOn);
    subfolders_->setEnabled(folderOn);
    const bool dim = model_->folderLineDimmed();
    const std::string line = model_->folderLine();
    // A dimmed line is looked up for translation; otherwise the text is shown exactly as the model
    // gives it.
    folderLine_->setText(dim ? localized(line) : q(line));
    setTextStyle(folderLine_, TextStyle::callout, dim ? TextTone::dim : TextTone::body);
    {
        QSignalBlocker b(subfolders_);
        subfolders_->setChecked(state_->keepSubfolders.get());
    }

    example_->setText(q(model_->example()));
    example_->update();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const NameSlot s = model_->slot(i);
        {
            // Blocked while the index is set; findData() looks the kind up by the value stored
            // with each item.
            QSignalBlocker b(slots_[i].kind);
            slots_[i].kind->setCurrentIndex(slots_[i].kind->findData(static_cast<int>(s.kind)));
        }
        QLineEdit* f = slots_[i].field;
        const QString text = q(model_->slotFieldText(i));
        if (f->text() != text) {
            // setText() sends the cursor to the end, which would disturb typing in the middle of a
            // text. The old place is put back, held to the new length: at 5 with a new text of 3
            // characters, it becomes 3.
            const int at = f->cursorPosition();
            f->setText(text);
            if (f->hasFocus()) f->setCursorPosition(std::min(at, static_cast<int>(text.size())));
        }
        f->setEnabled(ExportSheetModel::slotFieldEnabled(s.kind));
        f->setPlaceholderText(localized(ExportSheetModel::slotPlaceholder(s.kind)));
        const auto tipText = ExportSheetModel::slotTooltip(s.kind);
        // A kind without a tooltip gets an empty one, so that the tip of the kind chosen before
        // does not stay.
        tip(f, tipText ? *tipText : std::string());
    }

    const std::array<const Published<std::string>*, 4> bound = {&state_->orderNumber, &state_->clientID,
                                                                 &state_->clientName, &state_->twinCheck};
    for (std::size_t i = 0; i < 4; ++i) {
        const QString t = q(bound[i]->get());
        // While the user types, the state already equals the field, so setText() is skipped and
        // the cursor stays. A value changed elsewhere, as by Clear, differs and is written.
        if (orderFields_[i]->text() != t) orderFields_[i]->setText(t);
    }
    const auto note = model_->unusedNote();
    // With no note a space stands in, so the label still has a line of text to take its height
    // from.
    unused_->setText(note ? q(*note) : QStringLiteral(" "));

    // The section does not observe the state itself; this call passes the change on to it.
    format_->refresh();

    // The model words the button anew at each refresh, so its title and whether it can be pressed
    // come from the same state.
    export_->setText(localized(model_->exportTitle()));
    export_->setEnabled(model_->exportEnabled());
}

}  // namespace derodedo::ui
