/*
 * Builds a settings pane that edits values kept in two places: most switches are properties of the
 * shared state, while the heal edge and the re-heal switch are keys in the settings store. Each
 * place has its own watcher, a state subscription and a KeyWatch, and both end in refresh(), which
 * reads everything again and redraws the controls. Changes made elsewhere therefore show up here
 * in the same way as changes made in the pane.
 */
#include "settings/EditingPane.h"

#include "app/state/AppState.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"
#include "ui/inspector/InspectorLogic.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/TextStyles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

namespace derodedo::settings {

// Callbacks that write state properties capture the raw pointer s, and those that reach the store
// or the pane's own helpers capture this. Both stay valid while the pane lives, since s_ shares
// ownership of the state.
EditingPane::EditingPane(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), s_(std::move(state)) {
    setObjectName("EditingPane");
    AppState* s = s_.get();
    auto* body = paneBody(this);

    body->addWidget(sectionHeader(shown("BRUSH"), this));
    penPressure = toggle(body, this, "Pen pressure controls brush size", [s](bool on) { s->penPressureBrush = on; });
    // A touchpad here reports no pressure: only a pen tablet's counts.
    body->addWidget(caption(shown("With a pen tablet, light pressure gives a fine point and firm pressure the full brush "
                                  "size."),
                            this));
    separateSizes =
        toggle(body, this, "Separate brush sizes for Brush and Eraser", [s](bool on) { s->separateBrushSizes = on; });
    body->addWidget(caption(
        shown("Each tool remembers its own size\u2014erase broad, draw fine, no resizing when switching (B/E)."), this));

    // The slider runs Soft to Hard; the stored width counts softness.
    auto* group = new QWidget(this);
    auto* g = new QVBoxLayout(group);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(ui::styledText(shown("Heal edge hardness"), TextStyle::caption, TextTone::body, group));
    top->addStretch(1);
    healReadout = ui::styledText({}, TextStyle::caption, TextTone::dim, group);
    healReadout->setObjectName("healReadout");
    // sizePolicy() returns a copy, so the changed policy has to be set back on the label to have
    // any effect.
    QSizePolicy keep = healReadout->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    healReadout->setSizePolicy(keep);
    top->addWidget(healReadout);
    g->addLayout(top);
    healEdge = new AccentSlider({0, 8}, std::nullopt, 1.0, group);
    // The getter and setter convert in opposite directions and must remain inverses of each other.
    // If one changed alone, the handle would move away from where the user had just put it.
    healEdge->bind([this] { return ui::hardnessSliderPosition(healFeather()); },
                   [this](double v) {
                       // The width is written as a 64-bit integer and read back by healFeather()
                       // through integer(), which narrows it to int. Keep the written type and the
                       // reading call in step.
                       s_->settings().store().set(healFeatherKey,
                                                  std::int64_t{ui::featherForSliderPosition(v)});
                   });
    // The readout is a separate label that the slider knows nothing about, so each value written
    // by the slider redraws the pane to keep the number beside it current.
    connect(healEdge, &AccentSlider::valueWritten, this, [this] { refresh(); });
    g->addWidget(healEdge);
    g->addLayout(sliderEnds(shown("Soft"), shown("Hard"), group));
    body->addWidget(group);
    body->addWidget(caption(
        shown("How the brush heal meets the film at its edge. Hard writes the fill right up to the stroke's rim; a few "
              "pixels of softness blend the last pixels of the stroke into what was there, so the seam between fill "
              "and film shows less on smooth skin and skies."),
        this));

    addDivider(body, this, 4);
    body->addWidget(sectionHeader(shown("REPAIR"), this));
    hideMarks =
        toggle(body, this, "Hide dust marks when a repair starts", [s](bool on) { s->hideMarksOnRepair = on; });
    body->addWidget(caption(
        shown("The marks are drawn over the pixels a repair is about to change, so they land on top of the result and "
              "have to be cleared by hand (O) before you can judge it. On, they go as the repair begins and the "
              "repaired image is what appears. Preview Repair (P) is left however you have it."),
        this));
    secondPass = toggle(body, this, "Second pass", [s](bool on) { s->secondPass = on; });
    body->addWidget(caption(
        shown("After the first repair, looks at the repaired image once more and repairs what that uncovered\u2014the "
              "small dust spots the model could not see until the dust around them was gone. One extra detection "
              "per Apply."),
        this));
    // This switch writes a store key and not a state property, so its value is followed by the
    // KeyWatch below and its row in refresh() calls rehealOn().
    reheal = toggle(body, this, "Re-heal long marks in sections",
                    [this](bool on) { s_->settings().store().set(rehealKey, on); });
    body->addWidget(caption(
        shown("Long scratches and hairs get a second, brush-style pass in short pieces. A little slower."), this));
    autoClean = toggle(body, this, "Auto-clean round trips", [s](bool on) { s->autoCleanOnOpen = on; });
    body->addWidget(caption(
        shown("When Lightroom or Photoshop hands images over (verified hand-offs only\u2014never files you open "
              "yourself): detect, repair, save back, and return automatically. Images the model isn't confident "
              "about are left open for your review instead."),
        this));

    // Both watchers are set up after the controls because their callbacks dereference them. They
    // are also declared after s_, so they are destroyed before the pane gives up its share of the
    // state.
    sub_ = s_->observe([this] { refresh(); });
    // The inspector and the bracket keys write the heal edge too.
    keys_ = std::make_unique<KeyWatch>(s_->settings().store(), std::vector<std::string>{healFeatherKey, rehealKey},
                                       this, [this] { refresh(); });
    refresh();
}

EditingPane::~EditingPane() = default;

int EditingPane::healFeather() const {
    return static_cast<int>(s_->settings().store().integer(healFeatherKey));
}

// A missing key means on. has() is needed to tell "not set yet" from a stored false: no key gives
// true, a stored false gives false and a stored true gives true.
bool EditingPane::rehealOn() const {
    const auto& store = s_->settings().store();
    return store.has(rehealKey) ? store.boolean(rehealKey) : true;
}

void EditingPane::refresh() {
    // Five rows read the state and the reheal row reads the store. A switch added to the
    // constructor needs a row here to show its stored value.
    const std::pair<QCheckBox*, bool> boxes[] = {
        {penPressure, s_->penPressureBrush.get()}, {separateSizes, s_->separateBrushSizes.get()},
        {hideMarks, s_->hideMarksOnRepair.get()},  {secondPass, s_->secondPass.get()},
        {reheal, rehealOn()},                      {autoClean, s_->autoCleanOnOpen.get()},
    };
    for (auto [box, on] : boxes) {
        // Without the blocker, showing a value could run the handler that stores it. For the
        // re-heal box that could turn the on-by-default reading into a stored choice the user had
        // not made.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }

    const int feather = healFeather();
    // A width of 3 reads "3 px soft". At 0 the text is set to "1 px soft" and then hidden, so the
    // space the hidden label keeps is measured from ordinary text and the row does not shift when
    // the edge softens to 1. QLocale writes the number in the user's own digits.
    healReadout->setText(QLocale().toString(std::max(feather, 1)) + shown(" px soft"));
    // Gone at a hard edge, yet holding its place.
    healReadout->setVisible(feather != 0);
    // The slider fetches its position through the getter given to bind(), so it needs a request to
    // update and no value.
    healEdge->update();
}

// A parent widget takes ownership of the new pane; with a null parent it belongs to the caller.
QWidget* makeEditingPane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new EditingPane(state, parent);
}

}  // namespace derodedo::settings
