/*
 * Supplies the wording of each tour step and the id of the control it points at. The English texts
 * double as translation keys: titles and plain prompts are returned untranslated, while bodies
 * pass through the given translator. The card asks bodyText and promptText, which pick the variant
 * that fits the current settings and image and otherwise fall back to tourBody and tourPrompt.
 * Nothing here keeps state, so the same arguments and translator results give the same text.
 */
#include "onboarding/TourTexts.h"

namespace derodedo::onboarding {

// The ids must match those the controls are registered under, or the step finds no target. Steps
// without an id have no control to ring, and their card sits in the middle of the window.
std::optional<std::string> tourAnchorName(TourStep step) {
    switch (step) {
    case TourStep::filmstrip: return "filmstrip";
    case TourStep::detect: return "detect";
    case TourStep::sensitivity: return "sensitivity";
    case TourStep::brush: return "tool-Add";
    case TourStep::apply: return "apply";
    case TourStep::export_: return "export";
    case TourStep::tone: return "tone";
    case TourStep::welcome:
    case TourStep::hotFolder:
    // These steps are listed rather than covered by a default, so a compiler that checks enum
    // switches can point out a newly added step.
    case TourStep::contribute: break;
    }
    return std::nullopt;
}

// Returns the key, not the translation; the card translates it when it shows the step. A value
// outside the enum gives an empty title.
std::string tourTitle(TourStep step) {
    switch (step) {
    case TourStep::welcome: return "Welcome to Derodedo\u2122";
    case TourStep::filmstrip: return "Your scans line up here";
    case TourStep::detect: return "Detect the dust";
    case TourStep::sensitivity: return "Adjust sensitivity";
    case TourStep::brush: return "Fix by hand";
    case TourStep::apply: return "Apply the repair";
    case TourStep::export_: return "Export\u2014or send it back";
    case TourStep::hotFolder: return "The Hot Folder";
    case TourStep::tone: return "The Tone panel";
    case TourStep::contribute: return "Help Derodedo be better";
    }
    return {};
}

namespace {

// Two wordings for one step, chosen by whether detection runs by itself when an image opens. Both
// carry one %1 for the colour of the marks, and a translation has to keep it for the colour to
// appear.
constexpr const char* detectAuto =
    "Detect runs on its own as each image opens, and Settings turns that off. This button runs it again. Marks "
    "appear over every suspect in %1; the O key shows and hides them.";
constexpr const char* detectManual =
    "This button runs Detect. Settings can run it on its own as each image opens. Marks appear over every suspect "
    "in %1; the O key shows and hides them.";

// Without the inpainting model every mark, long ones too, is filled from
// the film beside it: the card says only what the repair will do.
constexpr const char* applyClassical =
    "This heals everything marked. Small dust spots fill from their surroundings with the grain rebuilt; long "
    "fibers are filled along their length from the film beside them. P flips before and after; Revert "
    "(\u21e7\u2318R) walks it back.";
constexpr const char* applyWithModel =
    "This heals everything marked. Small dust spots fill from their surroundings with the grain rebuilt; long "
    "fibers go to a model that reconstructs texture. P flips before and after; Revert (\u21e7\u2318R) walks it "
    "back.";

// An empty translator is allowed and leaves the English key as the text.
std::string translated(const Translate& tr, const std::string& key) { return tr ? tr(key) : key; }

// The text with its one "%1" replaced by the marks' colour, translated.
std::string withColour(std::string text, const std::string& colour, const Translate& tr) {
    if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, translated(tr, colour));
    return text;
}

}  // namespace

// Gives the body for a step when nothing is known about settings or image. Detect then assumes
// automatic detection and orange marks, and apply assumes no repair model; bodyText replaces those
// assumptions with facts.
std::string tourBody(TourStep step, const Translate& tr) {
    auto t = [&tr](const std::string& key) { return translated(tr, key); };
    switch (step) {
    case TourStep::welcome:
        return t("This is a sample scan\u2014a filthy one, on purpose. Nothing you do to it touches a file you own. The "
               "next few steps walk the whole flow on the real controls: detect, correct, repair, export.");
    case TourStep::filmstrip:
        return t("Drag files or a whole folder anywhere in the filmstrip window, or press \u2318O. Every image lines up "
               "in the filmstrip; arrow keys move between images, and each keeps its own detection, sensitivity and "
               "brushwork. The filmstrip can sit at the left, right, top or bottom of the window (via View menu).");
    case TourStep::detect: return withColour(t(detectAuto), "orange", tr);
    case TourStep::sensitivity:
        return t("Left flags only the obvious; right pushes the detector as far as it goes. The marks track the slider "
               "live, so tune it per image by eye.");
    case TourStep::brush:
        // Three separate keys, each translated by itself and joined with spaces. Merging them or
        // moving words between them changes the keys that are looked up.
        return t("B paints marks over dust it missed, E erases marks it shouldn't have made, J heals on the spot, L is "
                 "the Dedu Rariv (the Lasso button) for fine dust, K levels a scratch, and S clones film from a spot you \u2318-click.") +
               " " + t("C crops and straightens the image.") + " " +
               t("[ and ] resize the brush. The full list of keyboard shortcuts is in the Help menu.");
    case TourStep::apply: return t(applyClassical);
    case TourStep::export_:
        return t("Export saves a repaired copy\u2014originals are never overwritten, and 16-bit stays 16-bit in a TIFF. "
               "From Photoshop or Lightroom, images come in through the host app and Save & Return (\u2318S) sends "
               "them back.");
    case TourStep::hotFolder:
        // The key ends without its full stop, which is added after translation. A translation that
        // brings its own would show two.
        return t("The Hot Folder repairs scans as they land, without opening them. Choose the folder your "
                           "scanner saves to and a folder for the results. Each new scan is detected, repaired, and "
                           "saved to the results folder as a repaired copy, in the same folder structure, and the "
                           "original moves to a _completed folder. Open that original later and it comes back with "
                           "its marks and repair in place, ready to touch up. It keeps going while you work by hand") +
               ".";
    case TourStep::tone:
        return t("The Tone panel adjusts levels, contrast and color on the way out and previews them on the image\u2014"
               "the scan itself is never changed.");
    case TourStep::contribute:
        return t("Derodedo can learn from the dust you fix\u2014your corrections are exactly where the model was wrong. "
               "Only what you choose leaves this Mac: a copy of each image you correct, with your marks (downscaled "
               "if it's large), once in a while a borderline image you accepted, and your Sensitivity number. Off "
               "until you turn it on; turn it off any time.");
    }
    return {};
}

// Returns an untranslated key for the steps that ask the user to do something. The others give no
// value, which makes the card hide its prompt row rather than show an empty one.
std::optional<std::string> tourPrompt(TourStep step) {
    switch (step) {
    case TourStep::detect: return "Press \u2318D, or click the button, and the tour moves on when the marks land.";
    case TourStep::sensitivity: return "Drag it and watch the marks change, then Continue.";
    case TourStep::brush: return "Pick B and paint over a dust spot the detector missed. One mark moves the tour on.";
    case TourStep::apply: return "Press \u2318R, or click the button.";
    case TourStep::export_: return "Nothing to save from the sample\u2014Continue when you've seen where it lives.";
    default: break;
    }
    return std::nullopt;
}

// Only two steps depend on the facts. Detect follows the automatic setting and the actual mark
// colour, and apply changes only when the repair model is available; without it, tourBody already
// has the matching text.
std::string bodyText(TourStep step, const TourFacts& facts, const Translate& tr) {
    if (step == TourStep::detect)
        return withColour(translated(tr, facts.detectOnSelect ? detectAuto : detectManual), facts.markColour, tr);
    if (step == TourStep::apply && facts.repairModel) return translated(tr, applyWithModel);
    return tourBody(step, tr);
}

std::optional<std::string> promptText(TourStep step, bool currentHasDetection, const std::string& markColour,
                                      const Translate& tr) {
    // The ordinary detect prompt tells the user to wait for marks to land. When the image already
    // has a detection they are there, so this wording names their colour and points to Continue
    // instead.
    if (step == TourStep::detect && currentHasDetection)
        return withColour(translated(tr, "It already ran on this image\u2014the %1 marks are its suspects. Press "
                                         "\u2318D any time to run it again, then Continue."),
                          markColour, tr);
    const auto prompt = tourPrompt(step);
    // No prompt must stay distinct from an empty one, so the missing value is passed on before
    // anything is translated.
    if (!prompt) return std::nullopt;
    return translated(tr, *prompt);
}

}  // namespace derodedo::onboarding
