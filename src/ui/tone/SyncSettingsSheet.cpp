// The Sync Settings sheet.

#include "ui/tone/SyncSettingsSheet.h"

#include "app/state/AppState.h"
#include "ui/kit/Display.h"
#include "ui/kit/Translate.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/tone/ToneMath.h"

#include <QButtonGroup>
#include <QDialog>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

// Builds a fixed-width sheet with one checkbox for each row of syncRows(), and a row of buttons
// that fill, clear, cancel or run the sync. Clicks do not set other widgets: they write to the
// AppState, and refresh() carries the state back into the widgets, once at the end of construction
// and then as the observer. The row for the levels option also builds the two radio buttons and
// their note, which refresh() uses unconditionally, so syncRows() has to hold that row. Cancel and
// Sync both leave through close().
QLabel* dim(TextStyle style, QWidget* parent, int indent = 0) {
    auto* l = new QLabel(parent);
    setTextStyle(l, style, TextTone::dim);
    l->setWordWrap(true);
    l->setContentsMargins(indent, 0, 0, 0);
    return l;
}

// The number goes in after the lookup, so one translation key serves every count: with n = 3 the
// English text reads "Acting on the 3 selected images."
QString withCount(const char* key, std::size_t n) {
    return localized(key).replace("%lld", QString::number(qulonglong(n)));
}

}  // namespace

SyncSettingsSheet::SyncSettingsSheet(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), s_(std::move(state)) {
    setObjectName("SyncSettingsSheet");
    setFixedWidth(460);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    auto* title = new QLabel(fixedText("Sync Settings"), this);
    setTextStyle(title, TextStyle::headline);
    col->addWidget(title);
    from_ = dim(TextStyle::caption, this);
    col->addWidget(from_);
    scope_ = dim(TextStyle::caption2, this);
    col->addWidget(scope_);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setMaximumHeight(380);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 2, 0, 2);
    rows->setSpacing(8);
    for (const auto& r : SyncSettingsFacet::syncRows()) {
        auto* row = new QWidget(list);
        auto* rl = new QVBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(2);
        // The title is shown as written: "&" is no shortcut marker here.
        auto* box = new QCheckBox(QString::fromStdString(r.title).replace("&", "&&"), row);
        useRedozozeCheckbox(box);
        // As wide as its title: a click beside it is no click on it.
        box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // A copy for the handler, which runs long after the loop variable is gone.
        const std::int64_t option = r.option;
        // Listens to clicked, not toggled: setChecked() in refresh() emits toggled too, and the
        // sheet would then write back to the state what it had just read from it.
        QObject::connect(box, &QCheckBox::clicked, this, [this, option](bool on) {
            SyncOptions o = s_->syncOptions.get();
            // Changes this row's bit and keeps the rest: from 5, ticking option 2 gives 7, and
            // clearing option 4 gives 1.
            o.rawValue = on ? (o.rawValue | option) : (o.rawValue & ~option);
            s_->syncOptions = o;
        });
        boxes_[option] = box;
        rl->addWidget(box);
        auto* help = dim(TextStyle::caption2, row, 20);
        help->setText(QString::fromStdString(r.help));
        rl->addWidget(help);
        if (option == SyncOptions::levels) {
            levelsExtra_ = new QWidget(row);
            auto* el = new QVBoxLayout(levelsExtra_);
            el->setContentsMargins(20, 0, 0, 0);
            el->setSpacing(2);
            numbers_ = new QRadioButton(fixedText("This image's numbers"), levelsExtra_);
            auto_ = new QRadioButton(fixedText("Auto, per image"), levelsExtra_);
            // Exclusive by Qt's default. The group is a child of levelsExtra_ and is destroyed
            // with it.
            auto* group = new QButtonGroup(levelsExtra_);
            group->addButton(numbers_);
            group->addButton(auto_);
            QObject::connect(numbers_, &QRadioButton::clicked, this, [this] { s_->syncLevelsAuto = false; });
            QObject::connect(auto_, &QRadioButton::clicked, this, [this] { s_->syncLevelsAuto = true; });
            numbers_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            auto_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            el->addWidget(numbers_);
            el->addWidget(auto_);
            levelsNote_ = dim(TextStyle::caption2, levelsExtra_);
            el->addWidget(levelsNote_);
            rl->addWidget(levelsExtra_);
        }
        rows->addWidget(row);
    }
    // Called once the list has its layout and rows; Qt does not show the contents if the layout is
    // added after setWidget(). The scroll area owns the list from here.
    scroll->setWidget(list);
    col->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    auto* all = new QPushButton(fixedText("Select All"), this);
    auto* none = new QPushButton(fixedText("None"), this);
    for (auto* b : {all, none}) {
        b->setFont(textFont(TextStyle::caption));
        // In a dialog, a focused auto-default button takes the Return key. Turned off here and on
        // Cancel, so Return still reaches Sync.
        b->setAutoDefault(false);
    }
    QObject::connect(all, &QPushButton::clicked, this, [this] {
        for (const auto& r : SyncSettingsFacet::syncRows()) {
            // Read again on each turn, so every bit is added to those already written. Bits that
            // belong to no row stay set, while None replaces the whole value.
            SyncOptions o = s_->syncOptions.get();
            o.rawValue |= r.option;
            s_->syncOptions = o;
        }
    });
    QObject::connect(none, &QPushButton::clicked, this, [this] { s_->syncOptions = SyncOptions{}; });
    buttons->addWidget(all);
    buttons->addWidget(none);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(fixedText("Cancel"), this);
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { close(false); });
    sync_ = new QPushButton(fixedText("Sync"), this);
    sync_->setDefault(true);
    setButtonVoice(sync_, ButtonVoice::primary);
    QObject::connect(sync_, &QPushButton::clicked, this, [this] { close(true); });
    buttons->addWidget(cancel);
    buttons->addWidget(sync_);
    col->addLayout(buttons);

    // Comes after all widgets are built, because refresh() touches nearly all of them. The direct
    // call below fills them the first time, without waiting for a change of state.
    sub_ = s_->observe([this] { refresh(); });
    refresh();
}

// Compares with the text as displayed and returns the first exact match among all descendants, or
// null. Checkboxes and radio buttons are not QPushButtons and are not found.
QPushButton* SyncSettingsSheet::button(const QString& text) const {
    for (auto* b : findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

void SyncSettingsSheet::refresh() {
    auto cur = s_->current();
    const std::size_t targets = s_->syncTargets().size();
    // Without a current image the line is hidden and keeps its old text.
    from_->setVisible(cur != nullptr);
    if (cur) from_->setText(QString::fromStdString(tonemath::syncFromLine(cur->name(), targets)));
    const std::size_t selected = s_->selectionInView().size();
    // A selection of two or more wins over the filter. With one image selected and a filter
    // showing 12, the line speaks of the 12 images.
    if (selected >= 2)
        scope_->setText(withCount("Acting on the %lld selected images.", selected));
    else if (s_->isFiltering())
        scope_->setText(withCount("Nothing multi-selected, so this acts on the %lld images the filter shows.",
                                  s_->visibleDocs().size()));
    else
        scope_->setText(fixedText("Nothing multi-selected, so this acts on every open image."));
    const SyncOptions o = s_->syncOptions.get();
    for (auto& [option, box] : boxes_) box->setChecked(o.contains(option));
    const bool autoLevels = s_->syncLevelsAuto.get();
    levelsExtra_->setVisible(o.contains(SyncOptions::levels));
    numbers_->setChecked(!autoLevels);
    // Both calls are needed: Qt ignores setChecked(false) on the checked button of an exclusive
    // group, so it is the setChecked(true) of the pair that moves the mark.
    auto_->setChecked(autoLevels);
    levelsNote_->setText(autoLevels ? QString::fromUtf8("Each image is read on its own and gets its own black and "
                                                        "white points\u2014this image's numbers do not travel. Uses "
                                                        "the clip amount from the Levels panel.")
                                    : QString("Black, white and midtone are copied exactly as they are set here."));
    sync_->setEnabled(tonemath::syncEnabled(o.rawValue, targets));
}

// Shared way out for both buttons. The overload hides QWidget::close() inside this class.
void SyncSettingsSheet::close(bool sync) {
    // Pushes the options as stored at this moment, before the sheet's flag drops.
    if (sync) s_->syncSettings(s_->syncOptions.get());
    s_->showSyncSheet = false;
    // Cancel accepts the dialog as well, so its result code does not tell the two buttons apart.
    // Nothing happens when the sheet sits in another kind of window or the dialog is already
    // hidden.
    if (auto* d = qobject_cast<QDialog*>(window()); d && d->isVisible()) d->accept();
}

}  // namespace derodedo::ui
