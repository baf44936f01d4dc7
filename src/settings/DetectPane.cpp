/*
 * Builds a settings pane of check boxes and one slider that edit detection defaults held in the
 * shared state. Each control writes its own property when used, and a subscription to the state
 * leads back to refresh(), which shows the stored values again with signals blocked. The
 * second-look switch also depends on a SecondLookModel passed to the constructor, which decides
 * whether the switch is shown, hidden or greyed out. That model can be replaced, so the pane can
 * be shown in each of those conditions without the real one.
 */
#include "settings/DetectPane.h"

#include "app/state/AppState.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"
#include "ui/kit/Tip.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/AccentSlider.h"
#include "ui/theme/TextStyles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace derodedo::settings {

// The two members differ in when they are read. Availability is wrapped in a function, so
// refresh() asks again each time and a model that appears while the pane is open is noticed; the
// crash flag is copied once, when this object is made.
SecondLookModel SecondLookModel::installed() {
    return {[] { return Verifier::isAvailable(); }, Verifier::offAfterCrashes()};
}

DetectPane::DetectPane(std::shared_ptr<AppState> state, QWidget* parent, SecondLookModel model)
    : QWidget(parent), s_(std::move(state)), model_(std::move(model)) {
    setObjectName("DetectPane");
    // The controls' callbacks capture this raw pointer. It stays valid while the pane lives
    // because s_ holds a share of the state.
    AppState* s = s_.get();
    auto* body = paneBody(this);

    body->addWidget(sectionHeader(shown("SENSITIVITY"), this));
    // The slider shows sensitivity; the state keeps a threshold, its mirror.
    // Its ends are the threshold floor and one less it, so the setter's
    // clamp never acts on a value from here.
    auto* group = new QWidget(this);
    auto* g = new QVBoxLayout(group);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(2);
    g->addWidget(ui::styledText(shown("New images start at"), TextStyle::caption, TextTone::body, group));
    sensitivity = new AccentSlider({0.05, DetectionEngine::sensitivityCeiling}, std::nullopt, std::nullopt, group);
    // Both directions use the same mirror, 1 - x. A slider at 0.3 stores a threshold of 0.7, which
    // reads back as 0.3; the low end, 0.05, stores 0.95. Changing one lambda without the other
    // would make the slider jump after each write.
    sensitivity->bind([s] { return 1 - s->defaultSensitivity.get(); }, [s](double v) { s->defaultSensitivity = 1 - v; });
    g->addWidget(sensitivity);
    g->addLayout(sliderEnds(shown("Minimum"), shown("Maximum"), group));
    body->addWidget(group);
    body->addWidget(caption(
        shown("Where the Sensitivity slider sits on an image that has never been detected. An image you have already "
              "reviewed keeps its own reading. If \u201cUse this sensitivity on new images\u201d is on in the panel, "
              "the slider you are working with carries over instead of this."),
        this));

    addDivider(body, this, 4);
    body->addWidget(sectionHeader(shown("DETECT"), this));
    // toggle() is given just the write. Showing the stored value is left to refresh(), so a new
    // switch needs a row in the table there as well, or it would not show what is stored.
    detectOnSelect = toggle(body, this, "Detect dust when an image opens", [s](bool on) { s->detectOnSelect = on; });
    body->addWidget(caption(shown("Marks appear and the Sensitivity slider goes live without pressing \u2318D, for the "
                                  "image you're on. Hide them anytime with the overlay toggle (O)."),
                            this));
    skipExamined =
        toggle(body, this, "Skip film you have already examined", [s](bool on) { s->detectSkipsExamined = on; });
    body->addWidget(caption(
        shown("On an image with your own marks or heals, Detect leaves out marks that fall mostly on film you have "
              "already looked at, and draws them hollow so you can take any of them with the brush. Off, Detect marks "
              "everything. Detect \u25B8 Detect Everywhere (\u2325\u2318D) marks everything either way. The first "
              "Detect over hand work asks."),
        this));
    scannerLines = toggle(body, this, "Remove scanner lines", [s](bool on) { s->removeScannerLines = on; });
    body->addWidget(caption(
        shown("Finds the thin horizontal or vertical lines a scanner lays across a whole image and levels them out "
              "during Apply. They're far too faint per-pixel for the detector to mark, so they're found by running the "
              "length of the line instead. Film borders are left alone. Off by default: turn it on if your scanner "
              "leaves lines, since on scans without them it can mistake long straight detail, like wood grain or a "
              "horizon, for a line."),
        this));

    addDivider(body, this, 4);
    body->addWidget(sectionHeader(shown("ADVANCED"), this));
    midPass = toggle(body, this, "Extra pass at 4,400 px on large scans", [s](bool on) { s->midPassDetect = on; });
    fine = toggle(body, this, "Full-resolution pass on large scans", [s](bool on) { s->fineDetect = on; });
    // This pane stores the three full-resolution switches independently: changing one here does
    // not write to the others or disable them. How they combine is not decided in this class.
    fineAuto =
        toggle(body, this, "Full-resolution pass on scans over 8,000 px", [s](bool on) { s->fineAutoDetect = on; });
    fineToggle = toggle(body, this, "Show the Full-res pass checkbox in the Detect panel",
                        [s](bool on) { s->showFineToggle = on; });
    body->addWidget(caption(
        shown("Scans wider than 4,400 px are detected at 3,600 px, so a dust spot a few pixels across can vanish to "
              "the model. The extra pass, on by default, also runs the model at 4,400 px and combines the two; turn "
              "it off if it marks grain or texture on your scans, then detect again. The full-resolution pass also "
              "runs the model at full size. Worth it on big, dusty lab scans and plates covered in fine dust spots, "
              "where it finds more of them. Leave it off for skin, water, foliage and visible grain, where it marks "
              "texture as dust. Scans over 8,000 px on the long side get it automatically, because their dust is lost "
              "at any smaller size; the 8,000 px switch turns that off. The Full-resolution switch sets it for every "
              "large image. The checkbox switch shows a Full-res pass checkbox in the Detect panel, so you can decide "
              "image by image; each image remembers. With the checkbox hidden, every image follows the "
              "Full-resolution switch. Both passes make big images slower; the full-resolution pass most (about a "
              "minute at 12,000 px)."),
        this));
    // The note and the switch below it are both created whatever the model's condition, and
    // refresh() decides which are visible. This lets the switch appear later without rebuilding
    // the pane.
    offNote = caption(shown("Off on this Mac: Derodedo closed unexpectedly twice during the second look. It will be "
                            "tried again after the next update."),
                      this);
    offNote->setObjectName("secondLookOff");
    body->addWidget(offNote);
    verifier = toggle(body, this, "Second look at large marks", [s](bool on) { s->verifierEnabled = on; });
    // The Hot Folder runs a second look of its own, under its own switch.
    ui::tip(verifier, "A second model checks each large mark and drops the ones that look like part of the picture, "
                      "such as letters, eyebrows, and highlights. It applies to images detected while it is on, in "
                      "Detect and Repair All; the Hot Folder has its own switch.");

    // The callback dereferences the controls, so the subscription waits until they all exist. The
    // explicit refresh() that follows gives them their first values.
    sub_ = s_->observe([this] { refresh(); });
    refresh();
}

DetectPane::~DetectPane() = default;

void DetectPane::refresh() {
    // The values are read into the table before the first box is changed, so one pass shows a
    // single reading of the state.
    const std::pair<QCheckBox*, bool> boxes[] = {
        {detectOnSelect, s_->detectOnSelect.get()}, {skipExamined, s_->detectSkipsExamined.get()},
        {scannerLines, s_->removeScannerLines.get()}, {midPass, s_->midPassDetect.get()},
        {fine, s_->fineDetect.get()},               {fineAuto, s_->fineAutoDetect.get()},
        {fineToggle, s_->showFineToggle.get()},     {verifier, s_->verifierEnabled.get()},
    };
    for (auto [box, on] : boxes) {
        // setChecked() emits toggled when the value changes. Blocking it keeps a redraw from being
        // taken for a user's choice and written back. The blocker lives for one turn of the loop,
        // so each box is connected again as soon as it is set.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    // Calling an empty std::function throws, so it is tested first. A model constructed without
    // the function counts as not installed.
    const bool available = model_.available && model_.available();
    // Three outcomes follow from these lines. With no model, both note and switch are hidden, even
    // if the crash flag is set. With a model and no crashes, the switch shows alone and can be
    // used. With a model and the crash flag, the note appears above a greyed-out switch.
    offNote->setVisible(available && model_.offAfterCrashes);
    verifier->setVisible(available);
    // Kept as stored while it cannot be changed.
    verifier->setEnabled(!model_.offAfterCrashes);
    // No value is passed because the slider already has its getter from bind(); asking it to
    // update is enough.
    sensitivity->update();
}

// No model is given, so the default argument calls SecondLookModel::installed() afresh for each
// pane made here.
QWidget* makeDetectPane(const std::shared_ptr<AppState>& state, QWidget* parent) {
    return new DetectPane(state, parent);
}

}  // namespace derodedo::settings
