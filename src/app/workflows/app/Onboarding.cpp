// The first run: the sample scan and the guided tour over it, the welcome
// sheet in its place when the sample is missing.

#include "app/state/AppState.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/Resources.h"

#include <fstream>
#include <set>
#include <iterator>

namespace fs = std::filesystem;

namespace derodedo {

namespace {

// Larger than any sample the application ships; a bigger file is not copied.
constexpr std::uintmax_t sampleCopyLimit = std::uintmax_t{64} << 20;

// The first in list order, or null when no sample is open.
DocRef firstSample(const std::vector<DocRef>& docs) {
    for (const auto& d : docs)
        if (d->isSample) return d;
    return nullptr;
}

}  // namespace

// The range check is also how the tour finds its end: advanceTour asks for the step after the
// last, raw value 10, and gets none.
std::optional<TourStep> tourStepFromRaw(int raw) {
    if (raw < 0 || raw >= tourStepCount) return std::nullopt;
    return static_cast<TourStep>(raw);
}

std::string tourStepName(TourStep step) {
    // Indexed by the step's raw value, so the names must stand in the order of the enumeration,
    // and a new step needs its name at the same place.
    static const char* const names[] = {"welcome", "filmstrip", "detect",    "sensitivity", "brush",
                                        "apply",   "export",    "hotFolder", "tone",        "contribute"};
    return names[static_cast<int>(step)];
}

std::optional<fs::path> OnboardingFacet::sampleScanResource() { return resources::url("SampleScan", "jpg"); }

std::optional<fs::path> OnboardingFacet::sampleScanCopy(const fs::path& resource) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(resource, ec);
    if (ec || size > sampleCopyLimit) return std::nullopt;
    const fs::path folder = paths::caches() / "sample";
    const fs::path copy = folder / resource.filename();
    std::error_code cec;
    // A copy of the same size is taken as it stands, without comparing contents.
    if (fs::is_regular_file(copy, cec) && fs::file_size(copy, cec) == size && !cec) return copy;
    if (!paths::ensureDirectory(folder)) return std::nullopt;
    std::ifstream in(resource, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A resource that could not be opened has its fail bit set without end of file, and ends here.
    if (!in.good() && !in.eof()) return std::nullopt;
    // The size is compared again, so a short read never becomes the copy.
    if (bytes.size() != size || !atomicfile::write(copy, bytes)) return std::nullopt;
    return copy;
}

// The key is written when the tour ends or is skipped, or the sheet is closed. A tour broken off
// by quitting therefore starts again at the next launch.
void OnboardingFacet::showWelcomeIfFirstRun() {
    if (self().settings().boolOr(seenKey, false)) return;
    openSampleScan(true);
}

void OnboardingFacet::openSampleScan(bool startTour) {
    auto& s = self();
    const auto resource = sampleScanResource();
    if (!resource) {
        dlog("tour: SampleScan.jpg missing from the bundle -- sheet fallback");
        if (startTour) s.showWelcome = true;
        return;
    }
    // An open sample is selected again instead of being added twice.
    if (const DocRef open = firstSample(s.docs.get())) {
        s.select(open->id, false);
    } else {
        // Exports in Overwrite Mode write over the file they opened: the
        // sample opens from a copy of its own, never from the resources.
        auto url = sampleScanCopy(*resource);
        if (!url) {
            dlog("tour: the sample could not be copied to the caches folder -- opened in place");
            url = resource;
        }
        s.add({*url}, false, {});
        // The flag is set by matching the path after the add, and both the selection below and the
        // tour's notes depend on it.
        for (const auto& d : s.docs.get())
            if (d->url == *url) d->isSample = true;
        if (const DocRef sample = firstSample(s.docs.get())) s.select(sample->id, false);
    }
    // Asked for in the middle of a tour, this goes back to the first step.
    if (startTour) {
        s.tourStep = TourStep::welcome;
        dlog("tour: started on the sample scan");
    }
}

void OnboardingFacet::startTour() { openSampleScan(true); }

void OnboardingFacet::advanceTour() {
    auto& s = self();
    const auto step = s.tourStep.get();
    if (!step) return;
    const auto next = tourStepFromRaw(static_cast<int>(*step) + 1);
    if (!next) {
        // The last step asked whether to contribute: whatever the box says
        // now is the answer, and the question is not asked again.
        s.settings().write("contributeAsked", true);
        // Cleared before tourEnded, since sampleLeavesTheRoll refuses while a step is set.
        s.tourStep = std::nullopt;
        s.settings().write(seenKey, true);
        tourEnded();
        return;
    }
    s.tourStep = *next;
    dlog("tour: step " + tourStepName(*next));
}

void OnboardingFacet::backTour() {
    auto& s = self();
    const auto step = s.tourStep.get();
    // Stopping at the first step keeps the raw value below from reaching -1, which would give no
    // step and close the tour.
    if (!step || *step == TourStep::welcome) return;
    s.tourStep = tourStepFromRaw(static_cast<int>(*step) - 1);
}

void OnboardingFacet::skipTour() {
    auto& s = self();
    const auto step = s.tourStep.get();
    dlog("tour: skipped at " + (step ? tourStepName(*step) : std::string("no step")));
    // Only a skip on the last step counts as an answer to the contribute question; skipped
    // earlier, nothing is recorded for it. With no step set the comparison is false.
    if (step == TourStep::contribute) s.settings().write("contributeAsked", true);
    s.tourStep = std::nullopt;
    s.settings().write(seenKey, true);
    tourEnded();
}

void OnboardingFacet::tourEnded() {
    if (sampleLeavesTheRoll())
        self().statusMessage = "Sample scan closed\u2014Help \u25B8 Open Sample Scan brings it back.";
}

// The sample goes only when no tour, detection, batch or automatic cleaning runs and another image
// is open: beside three of the user's images it leaves, alone it stays.
bool OnboardingFacet::sampleLeavesTheRoll() {
    auto& s = self();
    if (s.tourStep.get() || s.detecting.get() || s.batchRunning.get() || s.autoCleaning.get()) return false;
    // The identifiers are gathered first, so the list is not changed while it is being walked.
    std::set<std::string> samples;
    bool own = false;
    for (const auto& d : s.docs.get()) {
        if (d->isSample)
            samples.insert(d->id);
        else
            own = true;
    }
    if (samples.empty() || !own) return false;
    dlog("tour: the sample left the filmstrip beside the user's own images");
    s.dropFromList(samples);
    return true;
}

void OnboardingFacet::tourNote(TourStep step) {
    auto& s = self();
    // With no tour running the optional is empty and equals no step, so features may report at any
    // time.
    if (s.tourStep.get() != step) return;
    const DocRef doc = s.current();
    if (!doc || !doc->isSample) return;
    advanceTour();
}

void OnboardingFacet::dismissWelcome() {
    auto& s = self();
    // Recorded as seen, so neither the sheet nor the tour opens by itself at the next start.
    s.settings().write(seenKey, true);
    s.showWelcome = false;
}

}  // namespace derodedo
