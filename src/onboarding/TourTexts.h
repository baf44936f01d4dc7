#pragma once
// What each step of the guided tour says and points at. Texts are the keys
// of the translation table (English, with the Mac's key glyphs); the card
// shows them translated and in this platform's words.

#include "app/state/StateTypes.h"

#include <functional>
#include <optional>
#include <string>

namespace derodedo::onboarding {

// The anchor name of the control a step points at, if it points at one.
std::optional<std::string> tourAnchorName(TourStep step);
std::string tourTitle(TourStep step);
std::optional<std::string> tourPrompt(TourStep step);

// Looks a text up in the translation table; the identity by default.
using Translate = std::function<std::string(const std::string& key)>;

// The body under the title, each of its pieces translated on its own (the
// brush step's three sentences, the hot folder's text before its full stop).
std::string tourBody(TourStep step, const Translate& tr = {});
// What the card's words depend on.
struct TourFacts {
    bool detectOnSelect = false;  // Detect runs by itself as images open
    std::string markColour;       // the marks' colour, an English word the table translates
    bool repairModel = false;     // the inpainting model is there for Repair
};
// The body as the card shows it: the detect step says whether Detect runs
// by itself and names the marks' colour; the repair step speaks of the
// inpainting model only when Repair has it.
std::string bodyText(TourStep step, const TourFacts& facts, const Translate& tr = {});
// The prompt as the card shows it, translated: on the detect step, an image
// that already has its marks is told so (in their colour) instead of being
// asked to detect.
std::optional<std::string> promptText(TourStep step, bool currentHasDetection, const std::string& markColour,
                                      const Translate& tr = {});

}  // namespace derodedo::onboarding
