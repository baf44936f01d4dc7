// Light, Levels, Color and Split Toning, and the switch that makes each
// section's content.

#include "ui/tone/SectionViews.h"

#include "app/state/AppState.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/tone/CurveEditor.h"
#include "ui/tone/ReadOuts.h"
#include "ui/tone/ToneMath.h"
#include "ui/tone/ValueRow.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace derodedo::ui {

// Searches the whole widget tree below this content, so rows inside boxes such as the Color
// section's `rowsBox_` are found as well as direct children. The order follows the child lists, so
// a section has to create its rows in the order it shows them. Hidden rows are included.
std::vector<ValueRow*> SectionContent::rows() const {
    // ValueRow has no meta-object of its own, so findChildren cannot tell
    // it from other widgets.
    std::vector<ValueRow*> out;
    for (QWidget* w : findChildren<QWidget*>())
        if (auto* r = dynamic_cast<ValueRow*>(w)) out.push_back(r);
    return out;
}

// Compares against the localized label, as a user reads it. `nth` counts down only on a row whose
// label matches, because `&&` skips the decrement otherwise: in Split Toning `row("Hue", 1)`
// passes the shadow hue, leaving `nth` at 0, and returns the highlight hue. Returns null when
// there are too few matches.
ValueRow* SectionContent::row(const QString& label, int nth) const {
    for (ValueRow* r : rows())
        if (localized(r->spec().label) == label && nth-- == 0) return r;
    return nullptr;
}

// Matches the text the button shows at the moment, so the caller passes the translated wording.
// With several equal texts the first in child order wins; null means none matched.
QAbstractButton* SectionContent::button(const QString& text) const {
    for (auto* b : findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

namespace {

using tonemath::ValueRange;

// The Maximum policy keeps the button from growing past its size hint, so spare width in an action
// row goes to the stretch or to its neighbors.
QPushButton* smallButton(const char* key, QWidget* parent) {
    auto* b = new QPushButton(fixedText(key), parent);
    b->setFont(textFont(TextStyle::caption2));
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

QLabel* note(const QString& text, TextStyle style, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, style, TextTone::dim);
    l->setWordWrap(true);
    return l;
}

// The rows of one section and what they read and write.
class RowsContent : public SectionContent {
public:
    // Installs the column on the content itself; subclasses fill it from top to bottom in their
    // constructors. The state pointer is shared, so it stays valid for the callbacks that reach it
    // through `this`.
    RowsContent(std::shared_ptr<AppState> s, QWidget* parent) : SectionContent(parent), s_(std::move(s)) {
        col_ = new QVBoxLayout(this);
        col_->setContentsMargins(0, 0, 0, 0);
        col_->setSpacing(6);
    }

protected:
    // `into` and `lay` belong together: when a row goes into a box, pass both the box and that
    // box's own layout. Without them the row lands in the main column. Either way it stays a
    // descendant of this content, which is what lets `rows()` and `refreshRows()` find it without
    // a separate list.
    ValueRow* add(RowSpec spec, QWidget* into = nullptr, QBoxLayout* lay = nullptr) {
        auto* r = new ValueRow(s_, std::move(spec), into ? into : this);
        (lay ? lay : col_)->addWidget(r);
        return r;
    }
    // Hidden rows are refreshed too, so one that becomes visible later already holds the current
    // value.
    void refreshRows(const AdjustmentState& a) {
        for (ValueRow* r : rows()) r->refresh(a);
    }
    // The row is placed in the column at once, so the place of this call in a constructor decides
    // where the buttons appear. The caller then fills the returned layout, which the column owns.
    QHBoxLayout* actionRow() {
        auto* h = new QHBoxLayout;
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        col_->addLayout(h);
        return h;
    }

    std::shared_ptr<AppState> s_;
    QVBoxLayout* col_;
};

// Builds the spec for a plain float member of the adjustments. The member is a template argument,
// so both lambdas know it at compile time and capture nothing; the spec can be moved and kept
// without depending on this call.
template <float AdjustmentState::*F>
RowSpec field(const char* label, ValueRange range, float neutral, int decimals, bool arms) {
    RowSpec r;
    r.label = label;
    r.range = range;
    r.neutral = neutral;
    r.decimals = decimals;
    r.armsClipping = arms;
    r.read = [](const AdjustmentState& a) { return a.*F; };
    r.apply = [](AdjustmentState& a, float v) { a.*F = v; };
    return r;
}

// Six rows on single adjustment members plus a reset. The reset goes through the app state, and
// the button is enabled in `refresh()` just while one of these settings is active.
class LightContent final : public RowsContent {
public:
    LightContent(std::shared_ptr<AppState> s, QWidget* parent) : RowsContent(std::move(s), parent) {
        const ValueRange wide{-100, 100};
        add(field<&AdjustmentState::exposure>("Exposure", {-5, 5}, 0, 2, true));
        add(field<&AdjustmentState::contrast>("Contrast", wide, 0, 0, true));
        add(field<&AdjustmentState::highlights>("Highlights", wide, 0, 0, true));
        add(field<&AdjustmentState::shadows>("Shadows", wide, 0, 0, true));
        add(field<&AdjustmentState::whites>("Whites", wide, 0, 0, true));
        add(field<&AdjustmentState::blacks>("Blacks", wide, 0, 0, true));
        auto* h = actionRow();
        h->addStretch(1);
        reset_ = smallButton("Reset", this);
        tip(reset_, "Exposure, contrast, highlights, shadows, whites, and blacks back to neutral. Leaves levels, "
                    "curves, and color alone.");
        QObject::connect(reset_, &QPushButton::clicked, this, [this] { s_->resetLight(); });
        h->addWidget(reset_);
    }
    void refresh() override {
        // With no current image the content keeps what it last showed; the other sections here
        // return early in the same way.
        auto doc = s_->current();
        if (!doc) return;
        refreshRows(doc->adjust);
        reset_->setEnabled(doc->adjust.lightActive());
    }

private:
    QPushButton* reset_;
};

// One end of a single channel's levels. The value is not a plain member, so reading and writing go
// through `tonemath`, and the lambdas copy `channel` and `black` because they outlive this call.
// The ranges match the Black and White rows of the whole image: black stops at 120 and white at
// 135, so the two stay at least 15 apart.
RowSpec channelRow(const char* label, int channel, bool black) {
    RowSpec r;
    r.label = label;
    r.range = black ? ValueRange{0, 120} : ValueRange{135, 255};
    r.neutral = black ? 0 : 255;
    r.armsClipping = true;
    r.read = [channel, black](const AdjustmentState& a) { return tonemath::channelBound(a, channel, black); };
    r.apply = [channel, black](AdjustmentState& a, float v) { tonemath::setChannelBound(a, channel, black, v); };
    return r;
}

// `value` is in percent, the same number the text shows, and is what gets stored in the settings:
// 0.1 stands for 0.10%, not 10%.
struct ClipChoice {
    const char* text;
    double value;
};
// The fallback in `clip()` has to be one of these values, or a fresh installation would show no
// choice checked.
constexpr ClipChoice clipChoices[] = {{"0%\u2014nothing clipped", 0}, {"0.05%", 0.05}, {"0.10%\u2014common default", 0.1},
                                      {"0.25%", 0.25},                  {"0.50%", 0.5},  {"1.00%", 1.0}};

// Levels for the whole image and per channel, with Auto beside its options. The options live in
// the settings store rather than in this object, so the menu, its label and the Auto button all
// read them through `clip()` and `perChannel()`. The members are public because `levelsHint()` and
// `levelsClipMenu()` below reach into them.
class LevelsContent final : public RowsContent {
public:
    LevelsContent(std::shared_ptr<AppState> s, QWidget* parent) : RowsContent(std::move(s), parent) {
        hint_ = new QLabel(this);
        hint_->setFont(textFont(TextStyle::caption2));
        // The panel is narrow: the hint takes a second line rather than lose its end.
        hint_->setWordWrap(true);
        col_->addWidget(hint_);
        add(field<&AdjustmentState::blackPoint>("Black", {0, 120}, 0, 0, true));
        add(field<&AdjustmentState::whitePoint>("White", {135, 255}, 255, 0, true));
        // The limits are a factor of 4 either side of neutral, so on a logarithmic scale 1 falls
        // in the middle: log2 runs from -2 at 0.25 through 0 to 2 at 4. On a linear scale it would
        // sit at a fifth of the way.
        RowSpec mid = field<&AdjustmentState::gamma>("Midtone", {0.25f, 4}, 1, 2, true);
        mid.log = true;
        add(std::move(mid));
        static const char* names[3][2] = {{"R Black", "R White"}, {"G Black", "G White"}, {"B Black", "B White"}};
        // Channels are numbered from 1 in the calls and from 0 in the array. All six rows are made
        // up front; `refresh()` decides which are visible.
        for (int c = 1; c <= 3; ++c) {
            channelRows_[c - 1][0] = add(channelRow(names[c - 1][0], c, true));
            channelRows_[c - 1][1] = add(channelRow(names[c - 1][1], c, false));
        }
        auto* h = actionRow();
        auto* autoButton = smallButton("Auto", this);
        tipVerbatim(autoButton, "Sets black and white from this image's own histogram, using the clip amount beside it.");
        // The options are read at the click, so the latest choice counts. A stored wish for
        // separate channels is ignored on a neutral image but not erased, so it applies again on
        // the next color image.
        QObject::connect(autoButton, &QPushButton::clicked, this, [this] {
            auto doc = s_->current();
            if (!doc) return;
            s_->autoLevels(clip(), perChannel() && !doc->isNeutral());
        });
        h->addWidget(autoButton);
        clipMenu_ = new QToolButton(this);
        clipMenu_->setFont(textFont(TextStyle::caption2));
        clipMenu_->setPopupMode(QToolButton::InstantPopup);
        clipMenu_->setToolButtonStyle(Qt::ToolButtonTextOnly);
        clipMenu_->setAutoRaise(true);
        tipVerbatim(clipMenu_,
                    "How much may be clipped at each end, and whether each channel is stretched separately.\n\n"
                    "Stretching separately corrects a cast that lives in the BLACK AND WHITE POINTS\u2014base fog, or "
                    "one channel running hotter than the others. A cast sitting in the midtones, endpoints already "
                    "lined up, is a different problem and this barely touches it: measured, 92% of an endpoint cast "
                    "removed against 62% of a midtone one, and the midtone case still left 8 levels.");
        // `setMenu()` does not take ownership, so the menu is made a child of the button to be
        // deleted with it.
        auto* menu = new QMenu(clipMenu_);
        menu->addSection(fixedText("Clip at each end"));
        // An action group is exclusive by default, which makes the clip amounts behave as radio
        // choices. The per-channel switch stays out of it so that it can be toggled independently.
        auto* group = new QActionGroup(menu);
        for (const auto& c : clipChoices) {
            QAction* a = menu->addAction(fixedText(c.text));
            a->setCheckable(true);
            a->setData(c.value);
            group->addAction(a);
            // `triggered` comes from the user's choice and not from `setChecked()`, so the checks
            // set in `refresh()` do not write back to the settings or call `refresh()` again.
            QObject::connect(a, &QAction::triggered, this, [this, v = c.value] {
                s_->settings().store().set("autoLevelsClip", v);
                refresh();
            });
        }
        menu->addSeparator();
        perChannelAction_ = menu->addAction(fixedText("Stretch each channel separately"));
        perChannelAction_->setCheckable(true);
        QObject::connect(perChannelAction_, &QAction::triggered, this, [this](bool on) {
            s_->settings().store().set("autoLevelsPerChannel", on);
            refresh();
        });
        clipMenu_->setMenu(menu);
        h->addWidget(clipMenu_);
        h->addStretch(1);
        reset_ = smallButton("Reset", this);
        tip(reset_, "Black, white and midtone back to neutral. Leaves color and any curves you drew by hand "
                    "alone\u2014but if Auto Levels stretched channels separately, this clears that stretch too, since "
                    "that's what set it.");
        QObject::connect(reset_, &QPushButton::clicked, this, [this] { s_->resetLevels(); });
        h->addWidget(reset_);
    }

    // The clip amount in percent, read afresh on each call, with 0.1 when nothing is stored.
    double clip() const { return s_->settings().store().storedReal("autoLevelsClip").value_or(0.1); }
    bool perChannel() const { return s_->settings().store().storedBool("autoLevelsPerChannel").value_or(false); }

    void refresh() override {
        auto doc = s_->current();
        if (!doc) return;
        const Palette pal = paletteOf(this);
        const bool armed = s_->clipPreview.get();
        hint_->setText(armed ? fixedText("showing clipped darks and lights")
                             : fixedText("hold \u2325 while dragging to show clipping"));
        // Changes one color in a copy of the label's palette, which leaves its other roles as they
        // were.
        QPalette hp = hint_->palette();
        hp.setColor(QPalette::WindowText, armed ? pal.accent : pal.secondary);
        hint_->setPalette(hp);
        refreshRows(doc->adjust);
        // The black and white rows of a channel appear and disappear as a pair.
        for (int c = 1; c <= 3; ++c) {
            const bool shown = tonemath::channelRowsShown(doc->adjust, c);
            for (ValueRow* r : channelRows_[c - 1]) r->setVisible(shown);
        }
        clipMenu_->setText(QString::fromStdString(tonemath::clipLabel(clip())));
        // The section title and the separator are in this list too and are skipped as not
        // checkable. The per-channel switch carries no data, which would read as 0 and match the
        // 0% choice, so it is excluded by name. The comparison is exact: a stored 0.2, which is
        // not on offer, leaves all the amounts unchecked.
        for (QAction* a : clipMenu_->menu()->actions())
            if (a->isCheckable() && a != perChannelAction_) a->setChecked(a->data().toDouble() == clip());
        perChannelAction_->setChecked(perChannel());
        // On a neutral image the switch is grayed out but still shows the stored setting, in step
        // with the condition in the Auto handler.
        perChannelAction_->setEnabled(!doc->isNeutral());
        reset_->setEnabled(doc->levelsResettable());
    }

    QLabel* hint_;
    QToolButton* clipMenu_;
    QAction* perChannelAction_;
    QPushButton* reset_;
    // Indexed by channel minus 1, then 0 for black and 1 for white. The pointers do not own the
    // rows; the widget tree does.
    ValueRow* channelRows_[3][2] = {};
};

// Color rows and tools that are locked while the image is neutral. The rows and the two tool
// buttons each sit in a box of their own, so disabling the box disables everything in it.
class ColorContent final : public RowsContent {
public:
    ColorContent(std::shared_ptr<AppState> s, QWidget* parent) : RowsContent(std::move(s), parent) {
        rowsBox_ = new QWidget(this);
        auto* rl = new QVBoxLayout(rowsBox_);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(6);
        add(field<&AdjustmentState::warmth>("Warmth", {-100, 100}, 0, 0, false), rowsBox_, rl);
        add(field<&AdjustmentState::tint>("Tint", {-100, 100}, 0, 0, false), rowsBox_, rl);
        // Neutral is 1 here, not 0 as in the other three rows; 0 is the lower end, the value
        // Desaturate fully sets.
        add(field<&AdjustmentState::saturation>("Saturation", {0, 2}, 1, 2, false), rowsBox_, rl);
        add(field<&AdjustmentState::vibrance>("Vibrance", {-1, 1}, 0, 2, false), rowsBox_, rl);
        col_->addWidget(rowsBox_);
        auto* h = actionRow();
        h->setAlignment(Qt::AlignBottom);
        buttons_ = new QWidget(this);
        auto* bl = new QVBoxLayout(buttons_);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(6);
        pick_ = new QPushButton(fixedText("Pick Neutral"), buttons_);
        pick_->setFont(textFont(TextStyle::caption2));
        tip(pick_, "Drag a box over something that should be gray, such as a wall, a gray card, or pavement. Warmth "
                   "and Tint are set so it reads neutral. A click samples a small square. Shortcut: I. Esc cancels.");
        // The same button starts and cancels picking, going by the shared state, so it also
        // cancels a pick that was begun elsewhere.
        QObject::connect(pick_, &QPushButton::clicked, this, [this] {
            if (s_->pickingNeutral.get())
                s_->cancelNeutralPick();
            else
                s_->beginNeutralPick();
        });
        auto* desat = new QPushButton(fixedText("Desaturate fully"), buttons_);
        desat->setFont(textFont(TextStyle::caption2));
        tip(desat, "Takes the color off a scan entirely.");
        QObject::connect(desat, &QPushButton::clicked, this,
                         [this] { s_->commitAdjust([](AdjustmentState& a) { a.saturation = 0; }); });
        bl->addWidget(pick_);
        bl->addWidget(desat);
        h->addWidget(buttons_, 1);
        h->addSpacing(4);
        // A child of the content and not of `buttons_`, so it stays usable on a neutral image
        // whenever color settings are still active.
        reset_ = smallButton("Reset", this);
        tipVerbatim(reset_, "Warmth, tint, saturation and vibrance back to neutral. Leaves levels and curves alone.");
        QObject::connect(reset_, &QPushButton::clicked, this, [this] { s_->resetColor(); });
        h->addWidget(reset_, 0, Qt::AlignBottom);
        note_ = note(fixedText("No effect on a black-and-white scan\u2014there is no color to move. Bending a single "
                               "channel under Curves adds some."),
                     TextStyle::caption2, this);
        col_->addWidget(note_);
    }
    void refresh() override {
        auto doc = s_->current();
        if (!doc) return;
        refreshRows(doc->adjust);
        const bool neutral = doc->isNeutral();
        rowsBox_->setEnabled(!neutral);
        buttons_->setEnabled(!neutral);
        note_->setVisible(neutral);
        reset_->setEnabled(doc->adjust.colorActive());
        const Palette pal = paletteOf(this);
        // The icon is a finished pixmap and does not follow the palette, so it is redrawn in the
        // same ink as the text on each refresh, at the widget's current pixel ratio.
        const QColor ink = s_->pickingNeutral.get() ? pal.accent : pal.text;
        pick_->setIcon(QIcon(symbolPixmap("eyedropper", {11, 11}, ink, devicePixelRatioF())));
        QPalette pp = pick_->palette();
        pp.setColor(QPalette::ButtonText, ink);
        pick_->setPalette(pp);
    }

private:
    QWidget* rowsBox_;
    QWidget* buttons_;
    QPushButton* pick_;
    QPushButton* reset_;
    QLabel* note_;
};

// Two blocks of the same shape, one for shadows and one for highlights, then the balance between
// them. The labels Hue and Strength therefore occur twice, and a lookup by label needs the index.
class SplitContent final : public RowsContent {
public:
    SplitContent(std::shared_ptr<AppState> s, QWidget* parent) : RowsContent(std::move(s), parent) {
        // The members arrive as run-time arguments, so `field<>` cannot be used. The read and
        // apply lambdas capture the member pointers by value because they are called long after
        // this helper has returned.
        auto block = [this](const char* heading, float AdjustmentState::*hue, float AdjustmentState::*sat) {
            col_->addWidget(note(fixedText(heading), TextStyle::caption2, this));
            auto* box = new QWidget(this);
            auto* bl = new QVBoxLayout(box);
            bl->setContentsMargins(8, 0, 0, 0);
            bl->setSpacing(6);
            RowSpec h;
            h.label = "Hue";
            h.range = {0, 360};
            h.hue = true;
            h.read = [hue](const AdjustmentState& a) { return a.*hue; };
            h.apply = [hue](AdjustmentState& a, float v) { a.*hue = v; };
            add(std::move(h), box, bl);
            RowSpec st;
            st.label = "Strength";
            st.range = {0, 100};
            st.read = [sat](const AdjustmentState& a) { return a.*sat; };
            st.apply = [sat](AdjustmentState& a, float v) { a.*sat = v; };
            add(std::move(st), box, bl);
            col_->addWidget(box);
        };
        block("Shadows", &AdjustmentState::splitShadowHue, &AdjustmentState::splitShadowSat);
        block("Highlights", &AdjustmentState::splitHighlightHue, &AdjustmentState::splitHighlightSat);
        col_->addSpacing(2);
        // By the formula below, the ends of this range put the border at 0.9 for 100 and at 0.1
        // for -100, with 0.5 at neutral.
        ValueRow* balance = add(field<&AdjustmentState::splitBalance>("Balance", {-100, 100}, 0, 0, false));
        // The engine's border is 0.5 + 0.004 · balance: positive values move
        // it up, giving the shadow tone more of the range; stored work keeps
        // its look, and the tooltip says what the slider does.
        tip(balance, "Where shadows end and highlights begin. Positive gives the shadow tone more of the range.");
        auto* h = actionRow();
        auto* cast = smallButton("Remove Color Cast", this);
        tip(cast, "Measures the color cast in this image's shadows, such as the green or magenta a color negative scan "
                  "often carries, and sets the shadow tone that cancels it. Colored objects are not counted. Undo, or "
                  "move the Shadows sliders, to change it.");
        QObject::connect(cast, &QPushButton::clicked, this, [this] { s_->removeShadowCast(); });
        h->addWidget(cast);
        h->addStretch(1);
        reset_ = smallButton("Reset", this);
        tip(reset_, "Both tones and the balance back to off. Leaves everything else alone.");
        QObject::connect(reset_, &QPushButton::clicked, this, [this] { s_->resetSplit(); });
        h->addWidget(reset_);
    }
    void refresh() override {
        auto doc = s_->current();
        if (!doc) return;
        refreshRows(doc->adjust);
        reset_->setEnabled(doc->adjust.splitActive());
    }

private:
    QPushButton* reset_;
};

}  // namespace

// `LevelsContent` is local to this file, so outside callers get at its parts through these
// functions. The cast yields null for another section's content and for a null argument.
QLabel* levelsHint(SectionContent* levels) {
    auto* l = dynamic_cast<LevelsContent*>(levels);
    return l ? l->hint_ : nullptr;
}

QToolButton* levelsClipMenu(SectionContent* levels) {
    auto* l = dynamic_cast<LevelsContent*>(levels);
    return l ? l->clipMenu_ : nullptr;
}

// The new content belongs to `parent`. The contents defined above set their button states, notes
// and hint text in `refresh()` and do not call it while being built, so it has to be called once
// after creation and again when the image or its settings change.
SectionContent* makeSectionContent(ToneSection section, const std::shared_ptr<AppState>& state, QWidget* parent) {
    switch (section) {
    case ToneSection::histogram: return new HistogramSection(state, parent);
    case ToneSection::scope: return new ScopeSection(state, parent);
    case ToneSection::light: return new LightContent(state, parent);
    case ToneSection::curves: return new CurveEditor(state, parent);
    case ToneSection::levels: return new LevelsContent(state, parent);
    case ToneSection::color: return new ColorContent(state, parent);
    case ToneSection::split: return new SplitContent(state, parent);
    }
    // Reached just for a value outside the enumerators handled above. Having no `default` lets a
    // compiler warn when a new section is missing from the switch.
    return nullptr;
}

}  // namespace derodedo::ui
