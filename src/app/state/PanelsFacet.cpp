/*
 * Sets up the panel state from the settings and ties side effects to its fields. The constructor
 * reads the corpus folder once into a constant, so a later change of that setting does not reach
 * this object. Its didSet hooks then turn drags and the capture switch into preview updates,
 * renders, stored settings and status text. devCorpusURL() combines the fixed folder with the live
 * switch.
 */
#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Paths.h"

namespace derodedo {

std::optional<std::filesystem::path> PanelsFacet::corpusBase(const Settings& s) {
    if (!s.typedBool("devDirectMode")) return std::nullopt;
    auto path = s.text("devCorpusPath");
    if (!path || path->empty()) return std::nullopt;
    // Expands the user's own home and leaves other names alone: with home /home/u, "~/scans"
    // becomes /home/u/scans and "~" becomes /home/u, while "~bob/scans" stays as written.
    if ((*path)[0] == '~' && (path->size() == 1 || (*path)[1] == '/'))
        return std::filesystem::path(paths::home().string() + path->substr(1));
    return std::filesystem::path(*path);
}

PanelsFacet::PanelsFacet(ObservableObject& o, const Settings& s)
    : levelsDragging(false),
      toneDragging(false),
      devCorpusBase(corpusBase(s)),
      corpusStems(o),
      devCaptureEnabled(o, s.boolOr("devCaptureEnabled", true)),
      showContributeAsk(o, false),
      contributeAskAdded(o, 0),
      contributeAskErased(o, 0),
      correctionCount(o, ContributeFacet::correctionStoreCount()),
      tourStep(o),
      panelsHidden(o, false),
      feedbackText(o),
      feedbackIncludeLog(o, false),
      sendingFeedback(o, false) {
    levelsDragging.didSet([this](const bool&) { self().updateClipPreview(); });
    toneDragging.didSet([this](const bool& old) {
        // Passes on the change from true to false; setting false again, or starting a drag, does
        // nothing here.
        if (!(old && !toneDragging.get())) return;
        auto& s = self();
        s.scheduleAdjustedRefresh("PanelsFacet", __LINE__);
        auto doc = s.current();
        if (!doc || !doc->grayColorPending) return;
        std::weak_ptr<AppState> weakState = s.weak_from_this();
        std::weak_ptr<ImageDoc> weakDoc = doc;
        // Held weakly, since the state or the document may be gone by the time the posted block
        // runs; the question is then dropped.
        mainloop::post([weakState, weakDoc] {
            auto state = weakState.lock();
            auto d = weakDoc.lock();
            if (state && d) state->askPendingGrayColor(d);
        });
    });
    devCaptureEnabled.didSet([this](const bool&) {
        prefs().write("devCaptureEnabled", devCaptureEnabled.get());
        self().statusMessage = devCaptureEnabled.get() ? "DEV\u2014corrections capture ON."
                                                       : "DEV\u2014corrections capture PAUSED (nothing goes to corpus).";
    });
}

void PanelsFacet::togglePanels() {
    auto& s = self();
    if (tourStep.get() || s.gridMode.get()) return;
    panelsHidden = !panelsHidden.get();
    dlog(std::string("panels: ") + (panelsHidden.get() ? "hidden" : "shown") + " by Tab or the View menu");
    s.statusMessage = panelsHidden.get() ? "Panels hidden. Press Tab to show them." : "Panels shown.";
}

std::optional<std::filesystem::path> PanelsFacet::devCorpusURL() const {
    // While capture is paused this gives none, though devMode() stays true because it looks at
    // devCorpusBase alone.
    if (devCaptureEnabled.get()) return devCorpusBase;
    return std::nullopt;
}

}  // namespace derodedo
