#pragma once
// What long work is running and how far it has come, the status line, and
// the flags of the help, welcome, feedback, acknowledgements, terms and
// legal sheets.

#include "app/state/BusyProgress.h"
#include "app/state/Facet.h"
#include "app/state/StateTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace derodedo {

class ProgressFacet : public Facet<ProgressFacet> {
public:
    explicit ProgressFacet(ObservableObject& o);

    Published<bool> detecting;
    Published<bool> inpainting;
    Published<std::optional<std::string>> repairingDocID;
    Published<bool> batchRunning;  // starting a batch stops the second wave
    bool exportChecking = false;
    Published<bool> returnBar;

    const std::shared_ptr<BusyProgress> busy;
    Published<std::string> batchProgress;
    Published<std::int64_t> batchDone;
    Published<std::int64_t> batchTotal;
    Published<std::int64_t> detectDone;
    Published<std::int64_t> detectTotal;

    Published<std::string> statusMessage;
    // How many times the status line was set: a late result that would
    // speak only when nothing spoke since it began compares these.
    std::uint64_t statusSets() const { return statusSets_; }

    Published<bool> showHelp;
    Published<bool> showWelcome;
    Published<bool> showFeedback;
    Published<bool> showAcknowledgements;
    Published<bool> showTermsGate;
    Published<std::optional<LegalDoc>> showLegalDoc;
    std::function<void()> afterTermsAccepted;

    // The status line's count of an image's marks at a threshold, while it
    // is the text the line shows: a change of the sensitivity tells the
    // count at the new one in its place (tellMarks), as the inspector does.
    struct MarksTold {
        std::string id, text;
        float threshold = 0;
    };
    void tellMarks(const std::string& id, std::string text, float threshold);
    // The line's count still stands for image `id` at another threshold.
    bool marksToldAtOther(const std::string& id, float threshold) const;
    // The second look's word that it found nothing more on map `generation`
    // of image `id`: Detect's own count, when a loaded machine lands it
    // later, must not put the older news back over it.
    void tellLookedAgain(const std::string& id, std::string text, std::int64_t generation);
    bool lookedAgainAt(const std::string& id, std::int64_t generation) const;

    // The status line's first text.
    static const char* startPrompt;

private:
    std::optional<MarksTold> marksTold_;
    std::optional<std::pair<std::string, std::int64_t>> lookedAgain_;
    std::uint64_t statusSets_ = 0;
    Subscription statusCount_;
};

}  // namespace derodedo
