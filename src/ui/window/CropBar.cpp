/*
 * Builds a row of controls that write the user's choices straight into AppState, and reads them
 * all back in refresh(). The bar does not observe the state itself, so its owner has to call
 * refresh() after a change to the state or the current image. Since refresh() also sets controls
 * from code, the handlers are arranged so that this does not echo back as a new write. Parts that
 * do not apply at the moment, such as the custom pair or the angle, are hidden instead of removed.
 */
#include "ui/window/CropBar.h"

#include "app/state/AppState.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/BarParts.h"
#include "ui/window/BarTexts.h"
#include "ui/window/RatioField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace derodedo::ui {

namespace {

// Passing `w` to the constructor installs the layout on it and gives it ownership. The margins are
// cleared so that a nested group lines up with the controls beside it.
QHBoxLayout* row(QWidget* w, int spacing) {
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QLabel* dimLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, TextStyle::caption2, TextTone::dim);
    return l;
}

}  // namespace

CropBar::CropBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("cropBar");
    auto* l = row(this, 8);

    auto* title = dimLabel(localized("Crop"), this);
    QFont tf = textFont(TextStyle::caption2);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    l->addWidget(title);

    // Each item's data is the value stored in cropRatio: width over height for the presets, so 4:5
    // is 0.8. Free (0) and Original (-1) use numbers no real shape can have. The separators carry
    // no data.
    ratio = new QComboBox(this);
    ratio->addItem(localized("Free"), 0.0);
    ratio->addItem(localized("Original"), -1.0);
    ratio->insertSeparator(ratio->count());
    ratio->addItem("1:1", 1.0);
    ratio->addItem("4:5", 0.8);
    // refresh() looks the item up by exact equality, so code that selects this preset has to store
    // the same double; 0.667 would match no item.
    ratio->addItem("2:3", 2.0 / 3.0);
    ratio->insertSeparator(ratio->count());
    ratio->addItem(localized("Custom\u2026"), AppState::cropRatioCustom);
    classicPopUp(ratio, false);
    ratio->setFixedWidth(96);
    tip(ratio, "Locks new crops to a shape, oriented to this image\u2014on a horizontal image 4:5 means the 4\u00d75 "
               "format lying horizontally. \u21e7 while dragging keeps whatever shape the rectangle already has.");
    // activated fires for a user's choice only, not for setCurrentIndex(), so refresh() can move
    // the selection without writing cropRatio.
    QObject::connect(ratio, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QVariant v = ratio->itemData(index);
        if (v.isValid()) state_->cropRatio = v.toDouble();
    });
    l->addWidget(ratio);

    customGroup = new QWidget(this);
    {
        auto* g = row(customGroup, 3);
        // The fields hold no link to the state, only these two closures. Capturing `this` works
        // because the fields are descendants of the bar and are destroyed with it.
        customW = new RatioField([this] { return state_->cropCustomW.get(); },
                                 [this](double v) { state_->cropCustomW = v; }, localized("width"), customGroup);
        customH = new RatioField([this] { return state_->cropCustomH.get(); },
                                 [this](double v) { state_->cropCustomH = v; }, localized("height"), customGroup);
        g->addWidget(customW);
        g->addWidget(dimLabel(":", customGroup));
        g->addWidget(customH);
        tip(customGroup, "A custom shape, as two numbers\u201416 and 9, or 210 and 297 for A4. Orients itself to the "
                         "image like the presets do, and the button beside it turns it over.");
    }
    l->addWidget(customGroup);

    turnOver = new BarButton(this);
    turnOver->setSymbol("rectangle.portrait.rotate", 14);
    turnOver->setFont(textFont(TextStyle::caption2));
    turnOver->setFace(QSize(0, 20));
    tip(turnOver, "Turn the locked format on its side\u20144:5 becomes 5:4, 2:3 becomes 3:2. Presets orient themselves "
                  "to the image, so this is for when you want the other way.");
    QObject::connect(turnOver, &QAbstractButton::clicked, this,
                     [this] { state_->cropRatioFlipped = !state_->cropRatioFlipped.get(); });
    l->addWidget(turnOver);

    autoFrame = new QCheckBox(localized("Frame whole image"), this);
    setTextStyle(autoFrame, TextStyle::caption2);
    useRedozozeCheckbox(autoFrame);
    tip(autoFrame, "Draw a box around the full image the moment Crop opens, or a new image does while it's already "
                   "open, instead of starting with nothing selected. Never replaces a crop that's already there.");
    // Unlike activated above, toggled also fires when refresh() calls setChecked(). The comparison
    // keeps that from writing the same value back and setting off another state change.
    QObject::connect(autoFrame, &QCheckBox::toggled, this, [this](bool on) {
        if (state_->cropAutoFrame.get() != on) state_->cropAutoFrame = on;
    });
    l->addWidget(autoFrame);

    size = dimLabel({}, this);
    l->addWidget(size);

    reset = new QPushButton(localized("Reset"), this);
    setTextStyle(reset, TextStyle::caption2);
    tip(reset, "Back to a box around the whole image, and level with it\u2014a rotation with no crop would export "
               "on a black ground. Use the angle's own Reset to level without losing the crop.");
    QObject::connect(reset, &QPushButton::clicked, this, [this] { state_->resetCropToFullFrame(); });
    l->addWidget(reset);

    // With the feature off, `straighten` stays null, so any use of it outside this block needs the
    // null test refresh() makes.
    if (AppState::straightenLineEnabled) {
        l->addWidget(new BarDivider(14, this));
        straighten = new BarButton(this, false);
        straighten->setSymbol("level", 15);
        straighten->setFace(QSize(22, 20));
        tip(straighten, "Straighten\u2014drag a line along anything that should be level and the picture turns to "
                        "match.");
        QObject::connect(straighten, &QAbstractButton::clicked, this,
                         [this] { state_->straightenActive = !state_->straightenActive.get(); });
        l->addWidget(straighten);
    }

    // The divider sits inside the group, so one setVisible() hides it together with the label and
    // the button and leaves no stray line at the end of the row.
    angleGroup = new QWidget(this);
    {
        auto* g = row(angleGroup, 8);
        g->addWidget(new BarDivider(14, angleGroup));
        angle = dimLabel({}, angleGroup);
        g->addWidget(angle);
        angleReset = new QPushButton(localized("Reset"), angleGroup);
        setTextStyle(angleReset, TextStyle::caption2);
        tip(angleReset, "Back to level.");
        QObject::connect(angleReset, &QPushButton::clicked, this, [this] { state_->resetStraighten(); });
        g->addWidget(angleReset);
    }
    l->addWidget(angleGroup);
    // Takes up the spare width, so the controls stay packed at the left as groups appear and
    // disappear.
    l->addStretch(1);
    // Must come last: refresh() uses every control without a null test, except `straighten`.
    refresh();
}

void CropBar::refresh() {
    auto& s = *state_;
    const double r = s.cropRatio.get();
    // Stays -1 when the stored ratio matches no item, and the box then shows no selection.
    int index = -1;
    for (int i = 0; i < ratio->count(); ++i) {
        const QVariant v = ratio->itemData(i);
        // An invalid QVariant converts to 0, the value of Free. Without isValid(), a ratio of 0
        // would match both separators as well, and as the last match wins, the loop would end on
        // index 6 instead of 0. With the test, 0 gives index 0 and 0.8 gives index 4.
        if (v.isValid() && v.toDouble() == r) index = i;
    }
    if (ratio->currentIndex() != index) ratio->setCurrentIndex(index);

    customGroup->setVisible(r == AppState::cropRatioCustom);
    // Both fields are refreshed even while hidden, so they hold the current numbers when Custom is
    // chosen.
    customW->refresh();
    customH->refresh();

    // Null when no image is current; every use below has a fallback for that.
    const auto doc = s.current();
    turnOver->setVisible(s.cropRatioFlippable());
    const auto label = doc ? s.cropRatioLabel(doc) : std::nullopt;
    turnOver->setText(label ? QString::fromStdString(*label) : QString());

    const bool frame = s.cropAutoFrame.get();
    if (autoFrame->isChecked() != frame) autoFrame->setChecked(frame);

    // Having no image and having an image without a crop both end as nullopt, and both show the
    // prompt in place of a size.
    const auto crop = doc ? doc->cropPixels() : std::nullopt;
    size->setText(crop ? QString::fromStdString(bars::cropSizeText(crop->width, crop->height))
                       : localized("drag on the image"));

    if (straighten) {
        // Left empty while the mode is off, so the same call that sets the highlight also clears
        // it. The accent is read from the palette on each refresh, at 35% opacity.
        std::optional<QColor> tint;
        if (s.straightenActive.get()) {
            QColor c = paletteOf(this).accent;
            c.setAlphaF(0.35f);
            tint = c;
        }
        straighten->setHighlight(tint, 5);
    }

    // Compared with exactly 0, so the slightest turn in either direction shows the group. The text
    // is left alone while hidden, since it is rewritten whenever the group is shown.
    const bool angled = doc && doc->straighten.get() != 0;
    angleGroup->setVisible(angled);
    if (angled) angle->setText(QString::fromStdString(bars::angleText(doc->straighten.get())));
}

}  // namespace derodedo::ui
