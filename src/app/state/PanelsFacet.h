#pragma once
// Tone drags, developer capture, the contribute prompt, the guided tour,
// hidden panels and the feedback sheet.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace derodedo {

class Settings;

class PanelsFacet : public Facet<PanelsFacet> {
public:
    PanelsFacet(ObservableObject& o, const Settings& s);

    bool clipArmed = false;
    Field<bool> levelsDragging;  // every set: the clip preview re-evaluated
    Field<bool> toneDragging;    // the end of a drag: render, held question

    const std::optional<std::filesystem::path> devCorpusBase;
    Published<std::set<std::string>> corpusStems;
    Published<bool> devCaptureEnabled;

    Published<bool> showContributeAsk;
    Published<std::int64_t> contributeAskAdded;
    Published<std::int64_t> contributeAskErased;
    Published<std::int64_t> correctionCount;

    Published<std::optional<TourStep>> tourStep;
    Published<bool> panelsHidden;

    Published<std::string> feedbackText;
    Published<bool> feedbackIncludeLog;
    Published<bool> sendingFeedback;

    // Hides or shows the panels; nothing during the tour or in the grid.
    void togglePanels();

    // The developer corpus while capture is on; every corpus write goes
    // through it.
    std::optional<std::filesystem::path> devCorpusURL() const;
    bool devMode() const { return devCorpusBase.has_value(); }

private:
    static std::optional<std::filesystem::path> corpusBase(const Settings& s);
};

}  // namespace derodedo
