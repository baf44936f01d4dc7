/*
 * Holds the progress fields and remembers what the status line last said about marks. The tell
 * methods set the line and record its subject; the matching queries let a later caller check
 * whether that record still applies.
 */
#include "app/state/AppState.h"

namespace derodedo {

const char* ProgressFacet::startPrompt = "Open scans to begin (\u2318O)\u2014or drop files here";

ProgressFacet::ProgressFacet(ObservableObject& o)
    : detecting(o, false),
      inpainting(o, false),
      repairingDocID(o),
      batchRunning(o, false),
      returnBar(o, false),
      busy(std::make_shared<BusyProgress>()),
      batchProgress(o),
      batchDone(o, 0),
      batchTotal(o, 0),
      detectDone(o, 0),
      detectTotal(o, 0),
      statusMessage(o, startPrompt),
      showHelp(o, false),
      showWelcome(o, false),
      showFeedback(o, false),
      showAcknowledgements(o, false),
      showTermsGate(o, false),
      showLegalDoc(o) {
    // Counts through the line itself, so direct assignments elsewhere count as well as the tell
    // methods.
    statusCount_ = statusMessage.sink([this](const std::string&) { ++statusSets_; });
    // No second detection wave runs during a batch.
    batchRunning.didSet([this](const bool& old) {
        // Acts when a batch starts, not when true is set again, and when a second wave task
        // exists.
        if (batchRunning.get() && !old && !self().secondWaveTask.empty()) self().cancelSecondWave();
    });
}

void ProgressFacet::tellMarks(const std::string& id, std::string text, float threshold) {
    // Copies the text before the next line moves it; in the other order the line would be set from
    // a moved-from string.
    statusMessage = text;
    marksTold_ = MarksTold{id, std::move(text), threshold};
}

void ProgressFacet::tellLookedAgain(const std::string& id, std::string text, std::int64_t generation) {
    statusMessage = std::move(text);
    lookedAgain_ = std::pair{id, generation};
}

bool ProgressFacet::lookedAgainAt(const std::string& id, std::int64_t generation) const {
    return lookedAgain_ && lookedAgain_->first == id && lookedAgain_->second == generation;
}

bool ProgressFacet::marksToldAtOther(const std::string& id, float threshold) const {
    // Told at 0.5 and asked at 0.3, this is true while the line still shows that text; once
    // another message replaces it, the count is stale and the answer is false.
    return marksTold_ && marksTold_->id == id && marksTold_->threshold != threshold &&
           marksTold_->text == statusMessage.get();
}

}  // namespace derodedo
