/*
 * Ties the format and print size controls to the shared state in both directions. A user's edit
 * goes into the state, and refresh() writes the state back into the controls, asking the model
 * what is enabled, what the note says and whether the raw rows show. Filling in a control must not
 * pass for an edit, so the code either blocks its signals or listens to ones that only a user sets
 * off. The number fields commit at each keystroke but are put into tidy form only when editing
 * finishes.
 */
#include "ui/window/export/ExportFormatSection.h"

#include "app/state/AppState.h"
#include "app/workflows/export/ExportSheetModel.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/export/SheetRows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace derodedo::ui {

using namespace exportsheet;

namespace {

// The order is that of modeTitles and so of the menu's items: an index in the menu is an index
// here. A new mode needs an entry in both arrays and a wider range check in the handler.
const PrintSize::Mode modes[] = {PrintSize::Mode::keep, PrintSize::Mode::tag, PrintSize::Mode::resize};
const char* const modeTitles[] = {"Original resolution", "Set DPI only", "Resize to print size"};

// Leaving an equal text alone also keeps the cursor and the selection where they are.
void setTextKeepingEdit(QLineEdit* field, const QString& text) {
    // A field being typed in keeps what the user typed.
    if (field->hasFocus() || field->text() == text) return;
    field->setText(text);
}

}  // namespace

// Formats with two decimals, then drops trailing zeros and a bare decimal point: 3.5 goes "3.50"
// to "3.5", and 10 goes "10.00" to "10." to "10". The loop stops at the point, so the zero of 10
// itself stays.
QString ExportFormatSection::inchesText(double inches) {
    QString s = QLocale().toString(inches, 'f', 2);
    const QString point = QLocale().decimalPoint();
    if (s.contains(point)) {
        while (s.endsWith(QLatin1Char('0'))) s.chop(1);
        if (s.endsWith(point)) s.chop(point.size());
    }
    return s;
}

// The locale may group digits, 1200 becoming "1,200" in English; commitDPI() reads with the same
// locale, which takes that form back.
QString ExportFormatSection::dpiText(int dpi) { return QLocale().toString(dpi); }

// state_ has to be declared before model_: members are set up in that order, the model is built on
// *state_, and the parameter has been moved from by then.
ExportFormatSection::ExportFormatSection(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), model_(std::make_unique<ExportSheetModel>(*state_)) {
    QVBoxLayout* rows = nullptr;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box(localized("Format"), rows, this));

    format_ = new QComboBox;
    for (const OutputFormat& f : OutputFormat::selectable())
        format_->addItem(localized(f.label()), QString::fromStdString(f.rawValue()));
    classicPopUp(format_);
    rows->addWidget(row(localized("Format"), format_, this));
    // The raw value travels as item data, so neither order nor translation of the labels matters.
    // activated comes only from a user's choice, and a value fromRaw() does not know leaves the
    // format as it was.
    connect(format_, &QComboBox::activated, this, [this](int i) {
        if (auto f = OutputFormat::fromRaw(format_->itemData(i).toString().toStdString())) state_->exportFormat = *f;
    });

    mode_ = new QComboBox;
    for (const char* t : modeTitles) mode_->addItem(localized(t));
    classicPopUp(mode_);
    tip(mode_, PrintSizeText::tip());
    rows->addWidget(row(localized("Print size"), mode_, this));
    connect(mode_, &QComboBox::activated, this, [this](int i) {
        if (i < 0 || i > 2) return;
        state_->exportPrintSize.modify([&](PrintSize& p) { p.mode = modes[i]; });
    });

    auto* sizes = new QHBoxLayout;
    sizes->setSpacing(6);
    sizes->addWidget(dimLabel(localized("Short side"), nullptr));
    inches_ = new QLineEdit;
    inches_->setFixedWidth(56);
    sizes->addWidget(inches_);
    sizes->addWidget(dimLabel(localized("in at"), nullptr));
    dpi_ = new QLineEdit;
    dpi_->setFixedWidth(60);
    sizes->addWidget(dpi_);
    sizes->addWidget(dimLabel(localized("DPI"), nullptr));
    sizes->addSpacing(8);
    enlarge_ = new QCheckBox(localized("Enlarge smaller scans"));
    tip(enlarge_, PrintSizeText::enlargeTip());
    sizes->addWidget(enlarge_);
    sizes->addStretch(1);
    rows->addWidget(row(QString(), sizes, this));
    // textEdited fires for typing but not for setText(), so a refresh does not come back as a
    // commit. editingFinished comes on Return or when the focus leaves.
    connect(inches_, &QLineEdit::textEdited, this, [this] { commitInches(false); });
    connect(inches_, &QLineEdit::editingFinished, this, [this] { commitInches(true); });
    connect(dpi_, &QLineEdit::textEdited, this, [this] { commitDPI(false); });
    connect(dpi_, &QLineEdit::editingFinished, this, [this] { commitDPI(true); });
    // toggled also fires when code calls setChecked(), which is why refresh() blocks this box's
    // signals.
    connect(enlarge_, &QCheckBox::toggled, this, [this](bool on) {
        state_->exportPrintSize.modify([&](PrintSize& p) { p.enlarge = on; });
    });

    note_ = new QLabel;
    setTextStyle(note_, TextStyle::caption, TextTone::dim);
    note_->setWordWrap(true);
    // Holds the note to two lines: a line spacing of 15 allows 2 * 15 + 2 = 32 pixels.
    note_->setMaximumHeight(2 * note_->fontMetrics().lineSpacing() + 2);
    rows->addWidget(row(QString(), note_, this));

    rawRows_ = new QWidget(this);
    auto* rv = new QVBoxLayout(rawRows_);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(8);
    rawToggle_ = new QCheckBox(localized("Use this format for raw DNGs too"));
    rv->addWidget(row(QString(), rawToggle_, rawRows_));
    rawText_ = new QLabel;
    setTextStyle(rawText_, TextStyle::caption, TextTone::dim);
    rawText_->setWordWrap(true);
    rv->addWidget(row(QString(), rawText_, rawRows_));
    rows->addWidget(rawRows_);
    connect(rawToggle_, &QCheckBox::toggled, this, [this](bool on) {
        model_->setRawUsesFormat(on);
        refresh();
    });

    refresh();
}

// Defined here because the header only declares ExportSheetModel, and the unique_ptr needs the
// whole type to delete it.
ExportFormatSection::~ExportFormatSection() = default;

// Text that is no number changes nothing: emptying a field that held 8 leaves 8 stored, and it
// comes back when editing finishes. An unchanged number is not written again, so leaving the field
// causes no further change.
void ExportFormatSection::commitInches(bool finished) {
    bool ok = false;
    const double v = QLocale().toDouble(inches_->text(), &ok);
    if (ok && v != state_->exportPrintSize->shortInches()) {
        const PrintSize p = state_->exportPrintSize.get();
        // Stored as typed; the limits apply where the size is used.
        state_->exportPrintSize = PrintSize(p.mode, p.dpi(), v, p.enlarge);
    }
    if (finished) inches_->setText(inchesText(state_->exportPrintSize->shortInches()));
}

// Works as commitInches() does, but takes whole numbers only: "300.5" does not parse, and the last
// stored value stays.
void ExportFormatSection::commitDPI(bool finished) {
    bool ok = false;
    const int v = QLocale().toInt(dpi_->text(), &ok);
    if (ok && v != state_->exportPrintSize->dpi()) {
        const PrintSize p = state_->exportPrintSize.get();
        state_->exportPrintSize = PrintSize(p.mode, v, p.shortInches(), p.enlarge);
    }
    if (finished) dpi_->setText(dpiText(state_->exportPrintSize->dpi()));
}

void ExportFormatSection::refresh() {
    const PrintSize size = state_->exportPrintSize.get();
    {
        QSignalBlocker b(format_);
        format_->setCurrentIndex(format_->findData(QString::fromStdString(state_->exportFormat->rawValue())));
    }
    {
        QSignalBlocker b(mode_);
        // The distance from the start is the menu index, so resize gives 2.
        mode_->setCurrentIndex(static_cast<int>(std::find(std::begin(modes), std::end(modes), size.mode) - std::begin(modes)));
    }
    setTextKeepingEdit(inches_, inchesText(size.shortInches()));
    setTextKeepingEdit(dpi_, dpiText(size.dpi()));
    inches_->setEnabled(model_->shortSideEnabled());
    dpi_->setEnabled(model_->dpiEnabled());
    {
        QSignalBlocker b(enlarge_);
        enlarge_->setChecked(size.enlarge);
    }
    enlarge_->setEnabled(model_->enlargeEnabled());
    note_->setText(QString::fromStdString(model_->printNote()));

    const bool raw = model_->showsRawRows();
    rawRows_->setVisible(raw);
    // While hidden, the rows keep their old contents; the refresh that shows them also brings them
    // up to date.
    if (raw) {
        QSignalBlocker b(rawToggle_);
        rawToggle_->setChecked(model_->rawUsesFormat());
        rawToggle_->setEnabled(model_->rawCheckboxEnabled());
        rawText_->setText(localized(model_->rawExplanation()));
    }
}

}  // namespace derodedo::ui
