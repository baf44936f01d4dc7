/*
 * Builds the option rows of two tools and keeps them in step with the application state. A user's
 * change is written into a state setting or calls a state operation, and refresh() carries the
 * settings back into the controls. The bars do not observe the state themselves, so their owner
 * has to call refresh() after a change; each constructor calls it once at its end, when all the
 * widgets it touches exist.
 */
#include "ui/window/ToolOptionBars.h"

#include "app/state/AppState.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/BarParts.h"
#include "ui/window/BarTexts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace derodedo::ui {

namespace {

QHBoxLayout* row(QWidget* w, int spacing) {
    auto* l = new QHBoxLayout(w);
    // The bar sits inside another layout's spacing, so the default margins of a Qt layout are
    // taken away.
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QCheckBox* checkbox(const char* key, QWidget* parent) {
    auto* c = new QCheckBox(localized(key), parent);
    setTextStyle(c, TextStyle::caption);
    useRedozozeCheckbox(c);
    return c;
}

}  // namespace

// ---- Dedu Rariv.

LintBar::LintBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("lintBar");
    auto* l = row(this, 10);
    title = new QLabel(localized("Dedu Rariv"), this);
    setTextStyle(title, TextStyle::caption, TextTone::dim);
    tip(title, "The dust lasso. Draw a loop and everything inside it is judged. A loop is the line you draw; a "
               "single click is a dab the size of the brush.");
    l->addWidget(title);
    askModel = checkbox("Ask the model too", this);
    tip(askModel,
        "Off: the sweep is judged on image statistics alone\u2014which is how this finds dust the detector has no "
        "signal on, and why it keeps behaving the same way when the model is retrained. On: the model also gets a "
        "vote at full resolution, which reaches a hair-thin fiber the statistics read as grain, and can bring its "
        "own false positives with it.");
    QObject::connect(askModel, &QCheckBox::toggled, this, [this](bool on) {
        // refresh() also lands here, since setChecked() emits toggled when the value changes. The
        // comparison then finds both sides equal and writes nothing, so a refresh does not turn
        // into a new change of state.
        if (state_->lintAskModel.get() != on) state_->lintAskModel = on;
    });
    l->addWidget(askModel);
    mode = new QLabel(this);
    setTextStyle(mode, TextStyle::caption2, TextTone::dim);
    l->addWidget(mode);
    l->addStretch(1);
    cancel = new QPushButton(localized("Cancel"), this);
    setTextStyle(cancel, TextStyle::caption);
    tip(cancel, "Stop the sweep. Nothing found so far is kept.");
    // The click only asks the state to stop. The button itself goes away at the next refresh()
    // that finds no sweep working.
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { state_->cancelLint(); });
    l->addWidget(cancel);
    refresh();
}

void LintBar::refresh() {
    const bool ask = state_->lintAskModel.get();
    // The state decides and the box follows; it is touched only when the two differ.
    if (askModel->isChecked() != ask) askModel->setChecked(ask);
    mode->setText(localized(ask ? "statistics + the model's vote" : "statistics only\u2014steady across model updates"));
    cancel->setVisible(state_->lintWorking.get());
}

// ---- Clone.

namespace {

// A label, a 90-point slider and a readout 32 points wide, as one group
// carrying one tooltip.
QWidget* sliderGroup(const char* label, AccentSlider*& slider, QLabel*& readout, double lo, double hi,
                     Published<double>& bound, const char* tipKey, QWidget* parent) {
    // The slider and the readout are handed back through the reference parameters so that
    // refresh() can reach them later. The group owns all three widgets as their Qt parent, so the
    // bar's pointers must not be deleted by hand.
    auto* g = new QWidget(parent);
    auto* l = row(g, 6);
    auto* name = new QLabel(localized(label), g);
    setTextStyle(name, TextStyle::caption);
    l->addWidget(name);
    slider = new AccentSlider(SliderRange{lo, hi}, std::nullopt, std::nullopt, g);
    slider->setFixedWidth(90);
    // Both functions hold the setting by reference, so it must outlive their use. It is a member
    // of the state, which the bar keeps alive through its shared pointer.
    slider->bind([&bound] { return bound.get(); }, [&bound](double v) { bound = v; });
    l->addWidget(slider);
    readout = new QLabel(g);
    setTextStyle(readout, TextStyle::caption2, TextTone::dim);
    // A fixed width keeps the rest of the row still while the text changes length, as from 5% to
    // 100%.
    readout->setFixedWidth(32);
    readout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->addWidget(readout);
    tip(g, tipKey);
    // Label, slider and readout get the group's tip too, so the text is the same over each part
    // and over the gaps between them. The casts give the list one element type, which the loop
    // needs.
    for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(slider), static_cast<QWidget*>(readout)})
        tip(w, tipKey);
    return g;
}

}  // namespace

CloneBar::CloneBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("cloneBar");
    auto* l = row(this, 14);
    auto* title = new QLabel(localized("Clone"), this);
    QFont f = textFont(TextStyle::caption2);
    f.setWeight(QFont::DemiBold);
    setTextStyle(title, TextStyle::caption2, TextTone::dim);
    // Set after the text style so that the heavier weight is the font that stays.
    title->setFont(f);
    l->addWidget(title);
    l->addWidget(sliderGroup("Softness", softness, softnessReadout, softnessLo, softnessHi, state_->cloneSoftness,
                             "How far in from the brush's edge the fade begins. 0% is a hard edge; 25% is the "
                             "default, a fade over the outer quarter; 100% fades all the way from the center.",
                             this));
    l->addWidget(sliderGroup("Opacity", opacity, opacityReadout, opacityLo, opacityHi, state_->cloneOpacity,
                             "How strongly each stroke lays the copied film over what is there. Below 100% you can "
                             "build a correction up in passes.",
                             this));
    matchTone = checkbox("Match tone", this);
    tip(matchTone,
        "Carry the copied texture at the destination's own brightness and color, the way a healing brush does, "
        "instead of copying it exactly. Leave it off to continue an edge exactly as sampled.");
    QObject::connect(matchTone, &QCheckBox::toggled, this, [this](bool on) {
        // As in the other bar, the comparison keeps a refresh from writing the setting back.
        if (state_->cloneMatchTone.get() != on) state_->cloneMatchTone = on;
    });
    l->addWidget(matchTone);
    l->addStretch(1);
    reset = new BarButton(this);
    reset->setText(localized("Reset"));
    reset->setPadding(4, 2);
    tip(reset, "Back to the default clone: 25% softness, full opacity, no tone matching.");
    QObject::connect(reset, &QAbstractButton::clicked, this, [this] {
        // These values must stay the ones offDefaults() compares with; if they differed, the
        // button would still be shown after a reset.
        state_->cloneSoftness = 0.25;
        state_->cloneOpacity = 1.0;
        state_->cloneMatchTone = false;
    });
    l->addWidget(reset);
    refresh();
}

bool CloneBar::offDefaults(const AppState& s) {
    // Exact comparison works because 0.25 and 1.0 have exact binary forms and the reset writes the
    // same literals. A softness of 0.26 alone is enough to count as changed.
    return s.cloneSoftness.get() != 0.25 || s.cloneOpacity.get() != 1.0 || s.cloneMatchTone.get();
}

void CloneBar::refresh() {
    softnessReadout->setText(
        QString::fromStdString(bars::percentText(state_->cloneSoftness.get(), softnessLo, softnessHi)));
    opacityReadout->setText(
        QString::fromStdString(bars::percentText(state_->cloneOpacity.get(), opacityLo, opacityHi)));
    // The sliders read their value through the bound function, so a repaint is enough and no value
    // is pushed into them.
    softness->update();
    opacity->update();
    const bool tone = state_->cloneMatchTone.get();
    if (matchTone->isChecked() != tone) matchTone->setChecked(tone);
    reset->setVisible(offDefaults(*state_));
}

}  // namespace derodedo::ui
