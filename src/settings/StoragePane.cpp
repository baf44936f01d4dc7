/*
 * Shows what the state reports about saved repairs and cached results, and offers the two clearing
 * commands and a pop-up for the cache size. The constructor builds all rows and captions;
 * refresh() then decides which are visible and what they say. The buttons only call the state, and
 * the figures change when the state's observer runs refresh() again. The cache size goes another
 * way: the pop-up writes it straight to the settings store, and refresh() reads it back from
 * there.
 */
#include "settings/StoragePane.h"

#include "platform/UserDefaults.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"
#include "storage/RepairCache.h"
#include "storage/SessionStore.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace derodedo::settings {

namespace {

constexpr int popUpMaxWidth = 220;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The size arrives as finished text and is appended unchanged; only the count is formatted here,
// with the singular or plural left to counted().
QString figure(std::int64_t count, const char* singular, const char* plural, const char* rest, const std::string& size) {
    return counted(count, singular, plural) + QLatin1Char(' ') + shown(rest) + QStringLiteral(" \u00B7 ") + qs(size);
}

QLabel* figureLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    setTextStyle(l, TextStyle::callout);
    return l;
}

// A figure, a flexible space and the button that clears it.
QWidget* figureRow(QWidget* parent, QLabel*& label, QPushButton*& button, const char* buttonTitle) {
    // The row is returned so that refresh() can hide label and button together; the two are handed
    // back through the references for setting the text and connecting the click.
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    label = figureLabel(row);
    button = new QPushButton(shown(buttonTitle), row);
    h->addWidget(label, 0, Qt::AlignVCenter);
    h->addStretch(1);
    h->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

// The number is joined in before shown() is called, so shown() gets the whole sentence and not its
// pieces: with a maxAgeDays of 30 it would receive "… age out after 30 days; …". Both captions
// take the number from RepairCache, so they follow a change to that constant.
QString ageCaption(const char* before, const char* after) {
    return shown(QString::fromUtf8(before) + QString::number(RepairCache::maxAgeDays) + QString::fromUtf8(after));
}

}  // namespace

QString StoragePane::savedText(std::int64_t count, const std::string& size) {
    // The row counts images with brush strokes or heals kept; the repairs
    // Repair made are the cached ones below. "3 images with repairs" over a
    // roll of 13 repaired images read as a wrong count.
    return figure(count, "image", "images", "with hand repairs", size);
}
QString StoragePane::repairsText(std::int64_t count, const std::string& size) {
    return figure(count, "automatic repair", "automatic repairs", "cached", size);
}
QString StoragePane::detectionsText(std::int64_t count, const std::string& size) {
    return figure(count, "detection", "detections", "cached", size);
}

StoragePane::StoragePane(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), s_(std::move(state)) {
    setObjectName("StoragePane");
    QVBoxLayout* body = paneBody(this);

    body->addWidget(sectionHeader(shown("SAVED REPAIRS"), this));
    noSavedCaption = caption(shown("No saved repairs yet. Anything you brush or heal is kept with the image and comes "
                                   "back when you open it again."),
                             this);
    body->addWidget(noSavedCaption);
    // This row and the caption above it are alternatives: refresh() shows one or the other, and a
    // hidden widget takes no room in the layout.
    savedRow = figureRow(this, savedLabel, forgetButton, "Forget All\u2026");
    body->addWidget(savedRow);
    savedCaption = caption(shown("Kept until you remove them, on whatever volume the images live. Opening one of these "
                                 "files\u2014from a session, the Finder, or a round-trip\u2014brings its repairs back. "
                                 "Forgetting is permanent."),
                           this);
    body->addWidget(savedCaption);
    addDivider(body, this, 4);

    body->addWidget(sectionHeader(shown("CACHE"), this));
    repairsRow = figureRow(this, repairsLabel, clearButton, "Clear\u2026");
    body->addWidget(repairsRow);
    repairsCaption = caption(ageCaption("Repair All keeps each result here so an image opens repaired. Untouched results "
                                        "age out after ",
                                        " days; an image you brushed or healed keeps its result until you forget it. "
                                        "Clearing keeps your brush edits."),
                             this);
    body->addWidget(repairsCaption);
    // A bare label and not a figureRow, as detections have no clear button of their own.
    detectionsLabel = figureLabel(this);
    body->addWidget(detectionsLabel);
    detectionsCaption = caption(ageCaption("Detect keeps each image's marks here so they come back when the image does. "
                                           "Untouched detections age out after ",
                                           " days; an image you brushed or healed keeps its marks."),
                                this);
    body->addWidget(detectionsCaption);

    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(6);
    auto* sizeName = new QLabel(shown("Cache size"), this);
    setTextStyle(sizeName, TextStyle::body);
    cacheSizePopUp = new QComboBox(this);
    cacheSizePopUp->setObjectName("cacheSizePopUp");
    classicPopUp(cacheSizePopUp);
    cacheSizePopUp->setMaximumWidth(popUpMaxWidth);
    // Each entry carries its number as item data. The visible label is formatted for the locale
    // and may have "(Default)" added, so both saving and finding an entry go by the data and never
    // by the text.
    for (int gb : SessionStore::recordKeepChoices) {
        QString label = QLocale().toString(gb) + QLatin1Char(' ') + shown("GB");
        if (gb == SessionStore::recordKeepDefault) label += QLatin1Char(' ') + shown("(Default)");
        cacheSizePopUp->addItem(label, gb);
    }
    // Ties the name to the pop-up, so that assistive tools announce it as the pop-up's label.
    sizeName->setBuddy(cacheSizePopUp);
    sizeRow->addWidget(sizeName);
    sizeRow->addWidget(cacheSizePopUp);
    sizeRow->addStretch(1);
    body->addLayout(sizeRow);
    body->addWidget(caption(shown("The most disk space for cached detections and the Hot Folder's reopen records, half "
                                  "to each. When one fills, its oldest are dropped, and those images ask for Detect "
                                  "again. Anything you brushed or healed is never dropped. A smaller size takes effect "
                                  "the next time a session opens or the Hot Folder finishes an image."),
                            this));

    // The state asks before it removes anything, and announces what it did.
    connect(forgetButton, &QPushButton::clicked, this, [this] { s_->forgetAllSavedEdits(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { s_->clearCachedRepairs(); });
    // activated comes only from a choice the user makes, not from setCurrentIndex(), so refresh()
    // can move the selection without writing to the store. It also comes when the current entry is
    // picked again, which is how the default, shown while nothing is stored, can become a stored
    // value.
    connect(cacheSizePopUp, &QComboBox::activated, this, [this](int i) {
        s_->settings().store().set(SessionStore::recordKeepKey, static_cast<std::int64_t>(cacheSizePopUp->itemData(i).toInt()));
    });
    // Subscribed only after all the widgets exist, since refresh() uses them unchecked. The call
    // that follows sets the first texts and hides the empty rows.
    sub_ = s_->observe([this] { refresh(); });
    refresh();
}

// The three groups work alike: a count of zero hides the row and its caption, and the size is
// asked for only when there is something to show. A hidden label keeps its old text, which is
// replaced before it is seen again.
void StoragePane::refresh() {
    const std::int64_t saved = s_->savedEditCount();
    noSavedCaption->setVisible(saved == 0);
    savedRow->setVisible(saved > 0);
    savedCaption->setVisible(saved > 0);
    if (saved > 0) savedLabel->setText(savedText(saved, s_->savedEditSize()));

    const std::int64_t repairs = s_->cachedRepairCount();
    repairsRow->setVisible(repairs > 0);
    repairsCaption->setVisible(repairs > 0);
    if (repairs > 0) repairsLabel->setText(repairsText(repairs, s_->cachedRepairSize()));

    const std::int64_t detections = s_->cachedDetectionCount();
    detectionsLabel->setVisible(detections > 0);
    detectionsCaption->setVisible(detections > 0);
    if (detections > 0) detectionsLabel->setText(detectionsText(detections, s_->cachedDetectionSize()));

    // Nothing stored reads as the default; a stored size the pop-up does not
    // offer selects nothing and stays stored until the user picks one.
    const UserDefaults& store = s_->settings().store();
    int index = cacheSizePopUp->findData(SessionStore::recordKeepDefault);
    // The test for presence keeps two cases apart: no stored value leaves the default selected,
    // while a stored value that does not read as an integer ends with no selection.
    if (store.has(SessionStore::recordKeepKey)) {
        const auto gb = store.storedInteger(SessionStore::recordKeepKey);
        const auto& choices = SessionStore::recordKeepChoices;
        const bool offered = gb && std::find(std::begin(choices), std::end(choices), *gb) != std::end(choices);
        // The cast to int is reached only by a value found among the choices, so a huge stored
        // number cannot wrap round into a valid one. If 7 were stored and not offered, the index
        // would be -1.
        index = offered ? cacheSizePopUp->findData(static_cast<int>(*gb)) : -1;
    }
    // An index of -1 clears the selection and leaves the pop-up blank.
    cacheSizePopUp->setCurrentIndex(index);
}

// The new pane belongs to the parent, or to the caller if the parent is null.
QWidget* makeStoragePane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new StoragePane(state, parent);
}

}  // namespace derodedo::settings
