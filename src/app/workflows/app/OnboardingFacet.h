#pragma once
// The first run and the notes the user sends: the sample scan with the
// guided tour over the real controls (the welcome sheet stands in when the
// sample is missing), the Send Feedback note with the folder of notes that
// wait for the server, and the state's side of the usage share.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

// The step of a raw value 0…9; none for any other value.
std::optional<TourStep> tourStepFromRaw(int raw);
// The step's case name as the log writes it ("welcome", "export", "hotFolder").
std::string tourStepName(TourStep step);

class OnboardingFacet : public Facet<OnboardingFacet> {
public:
    // ---- The tour.
    // Set once the tour was finished or skipped, or the welcome sheet closed;
    // never cleared.
    static constexpr const char* seenKey = "hasSeenWelcome";

    // At start-up, once the terms are accepted: the sample and the tour
    // until the user has seen them.
    void showWelcomeIfFirstRun();
    // Opens the sample scan, or re-selects it when it is open, and with
    // `startTour` starts the tour at its first step. Without a sample among
    // the resources it opens nothing and, with `startTour`, shows the welcome
    // sheet instead.
    void openSampleScan(bool startTour);
    // Help's "Getting Started".
    void startTour();
    void advanceTour();
    void backTour();
    void skipTour();
    // A feature reports that the user did what `step` asks; the tour moves
    // on only when that step shows and the current image is the sample.
    void tourNote(TourStep step);
    // The welcome sheet closed.
    void dismissWelcome();
    // The sample is the tour's picture, not a frame of the user's roll: once
    // the user's own images are open and no tour runs over it, it leaves the
    // filmstrip, so that counts, Select All and the batches take only the
    // user's images (Help's "Open Sample Scan" brings it back). True when it
    // left.
    bool sampleLeavesTheRoll();

private:
    // A finished or skipped tour lets the sample go when the user's own
    // images are open, and says so.
    void tourEnded();

public:

    // The sample scan among the resources ("SampleScan.jpg"); none when missing.
    static std::optional<std::filesystem::path> sampleScanResource();
    // Where the sample is opened from: a copy in the caches folder, so an
    // export over the original can never replace the shipped file. Made
    // again when missing or of another size; none when it cannot be made.
    static std::optional<std::filesystem::path> sampleScanCopy(const std::filesystem::path& resource);

    // ---- Feedback.
    // The sheet's Send: the note goes to the drop, or waits in the folder of
    // held notes when the server does not take it.
    void sendFeedback();
    // Sends the held notes one after another; returns at once. A flush asked
    // for while one runs follows it, so no note goes twice.
    void flushPendingFeedback();
    // "pending-feedback" in the application's data folder, made when missing.
    static std::filesystem::path pendingFeedbackDir();
    // Keeps a note that could not be sent under its upload name, with the
    // sheet's outcome on the status line; false when it could not be saved.
    bool hold(const std::vector<std::uint8_t>& bytes, const std::string& name);

    // The note's "text": trimmed, its first 4,000 user-perceived characters.
    static std::string feedbackNoteText(const std::string& typed);
    // The note's "log": the last 120 non-empty lines of the debug log at
    // `log`, each redacted, joined by line feeds, its last 4,000
    // user-perceived characters; none when the file cannot be read or is
    // not UTF-8.
    static std::optional<std::string> feedbackLogTail(const std::filesystem::path& log);
    // Whether a flush is under way.
    bool flushingFeedback() const { return flushing_; }

    // ---- The usage share.
    // Hands the usage numbers to the weekly share (unforced: only after the
    // terms are accepted, and only once a week). Forced, the outcome goes to
    // the status line. `done` gets whether the numbers were accepted.
    void shareUsageNow(bool force = true, std::function<void(bool)> done = {});

private:
    void finishFeedbackSend(const std::vector<std::uint8_t>& note, const std::string& name, long status);
    void flushNext(std::vector<std::filesystem::path> notes, std::size_t delivered);
    bool flushing_ = false;
    bool flushAgain_ = false;
};

}  // namespace derodedo
