// The second-look gate: asks the verifier model about every large mark of a
// frame's probability map, lets the confirm model overturn vetoes, and clears
// each remaining veto out of the map with its slopes and faint rim.

#include "detection/Verifier.h"
#include "detection/VerifierDetail.h"

#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "heal/LineBand.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace derodedo::Verifier {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, fraction dropped, so a step of 0.9 ms reports 0. The steady clock keeps a
// change of the system time out of the figure.
int millisSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// An unset variable and a different value both answer false; the comparison is exact, so "1 " does
// not match "1".
bool envIs(const char* name, std::string_view value) {
    const char* v = std::getenv(name);
    return v && std::string_view(v) == value;
}

// Enters the crash guard for one prediction and always leaves it.
struct InFlightScope {
    // The destructor also runs on an early return or an exception, which keeps the guard's depth
    // balanced. A copy would leave twice for one enter, hence the deleted copies.
    InFlightScope() { InFlight::enter(); }
    ~InFlightScope() { InFlight::leave(); }
    InFlightScope(const InFlightScope&) = delete;
    InFlightScope& operator=(const InFlightScope&) = delete;
};

// Vetoes the figures among the candidates (see figureBody): each body is
// recorded as a veto and cleared, and what is left of its mark goes on to
// the model like any other candidate, or not at all when it is small.
int clearFigures(std::vector<float>& prob, std::vector<Candidate>& found, int width, int height, Stats& stats) {
    int cleared = 0;
    std::vector<std::uint8_t> inBody;
    for (Candidate& c : found) {
        std::vector<int> body = figureBody(c, width, height);
        if (body.empty()) continue;
        // Remnants are looked up while the body still has its values in the map; the zeroing below
        // would take away what they are found by.
        const std::vector<int> remnants = plateauRemnants(prob, body, {c.x0, c.y0, c.x1, c.y1}, width, height);
        body.insert(body.end(), remnants.begin(), remnants.end());
        stats.figures += 1;
        stats.vetoed += 1;
        stats.vetoedBoxes.push_back({c.x0, c.y0, c.x1, c.y1});
        std::vector<float> values;
        values.reserve(body.size());
        // Taken before the zeroing, in the order of `body`, so the pixel list and the score list
        // of a veto stay parallel.
        for (int p : body) values.push_back(prob[static_cast<std::size_t>(p)]);
        // Started afresh for each figure, so a candidate loses only the pixels of its own body and
        // remnants.
        inBody.assign(prob.size(), 0);
        for (int p : body) {
            float& v = prob[static_cast<std::size_t>(p)];
            // A body can reach past its mark, onto pixels that are already zero; those are not
            // counted as cleared.
            if (v != 0.0f) ++cleared;
            v = 0.0f;
            inBody[static_cast<std::size_t>(p)] = 1;
        }
        std::erase_if(c.pixels, [&](int p) { return inBody[static_cast<std::size_t>(p)] != 0; });
        stats.vetoedPixels.push_back(std::move(body));
        stats.vetoedScores.push_back(std::move(values));
    }
    // Runs after the loop because erasing inside it would invalidate the iteration. A figure whose
    // leftover branches fall under minArea is dropped here and never reaches the model.
    std::erase_if(found, [](const Candidate& c) { return static_cast<int>(c.pixels.size()) < minArea; });
    stats.vetoedPx += cleared;
    return cleared;
}

}  // namespace

bool enabled() {
    // The environment wins over the stored setting, and any value other than "1", even an empty
    // one, switches the gate off. With neither present it is on.
    if (const char* v = std::getenv("DERODEDO_VERIFIER")) return std::string_view(v) == "1";
    if (auto stored = UserDefaults::standard().storedBool(defaultsKey)) return *stored;
    return true;
}

float threshold() {
    const char* v = std::getenv("DERODEDO_VERIFIER_THR");
    // strtof would skip leading blanks, so they are refused here. The cast matters because isspace
    // is undefined for negative char values.
    if (!v || !*v || std::isspace(static_cast<unsigned char>(v[0]))) return defaultThreshold;
    char* end = nullptr;
    const float t = std::strtof(v, &end);
    // The whole text must be a number: "0.7" is taken, while "0.7x" stops at the x and gives the
    // default.
    if (end == v || *end != '\0') return defaultThreshold;
    return t;
}

std::string Stats::line() const {
    char thr[32];
    std::snprintf(thr, sizeof thr, "%.2f", static_cast<double>(threshold));
    std::string s = "verifier: " + std::to_string(candidates) + " large candidates (" + std::to_string(straightKept) +
                    " straight lines kept unasked), " + std::to_string(vetoed) + " vetoed";
    if (networksKept >= 1)
        s += ", " + std::to_string(networksKept) + (networksKept == 1 ? " network" : " networks") +
             " of thin lines kept unasked";
    if (confirmKept >= 1) s += ", " + std::to_string(confirmKept) + " kept on the second opinion";
    s += std::string(" (thr ") + thr + ") in " + std::to_string(ms) + " ms" + " (components " +
         std::to_string(findMs) + " ms";
    if (loadMs >= 1) s += ", model load " + std::to_string(loadMs) + " ms first";
    s += "), " + std::to_string(vetoedPx) + " px cleared";
    return s;
}

std::optional<Stats> gate(std::vector<float>& prob, std::span<const std::uint8_t> rgba, int width, int height,
                          bool force, const ShouldContinue& shouldContinue) {
    if (!force && !enabled()) return std::nullopt;
    // Must come before the casts: a negative size would turn into a huge unsigned one.
    if (width < 0 || height < 0) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The map must match the frame exactly, the image may be longer: 100 x 50 needs 5000 floats
    // and at least 20000 bytes.
    if (prob.size() != n || rgba.size() < 4 * n) return std::nullopt;
    const auto keepGoing = [&] { return !shouldContinue || shouldContinue(); };

    Stats stats;
    // Only a call that loads the model reports its load: on a busy machine
    // even the cached lookup can wait past the few milliseconds allowed.
    const bool loadedBefore = modelLoaded();
    const auto loadStart = Clock::now();
    const ModelRef main = model();
    if (!main) return std::nullopt;
    const int loadTook = millisSince(loadStart);
    stats.loadMs = !loadedBefore && loadTook > 4 ? loadTook : 0;

    const auto work = Clock::now();
    // Read once, so both opinions and the reported figure use the same threshold.
    const float thr = threshold();
    stats.threshold = thr;

    std::vector<Candidate> found = largeComponents(prob, width, height, shouldContinue);
    const int figurePx = clearFigures(prob, found, width, height, stats);
    const bool askLines = envIs("DERODEDO_VERIFIER_LINES", "1");
    std::vector<Candidate> asked;
    asked.reserve(found.size());
    for (Candidate& c : found) {
        // With askLines set, a straight line skips this test but can still be kept unasked by the
        // thin network test below.
        if (!askLines && Inpainter::isLineBand(c.pixels, width, 0)) {
            ++stats.straightKept;
        } else if (isThinNetwork(c, width, height)) {
            ++stats.networksKept;
        } else {
            asked.push_back(std::move(c));
        }
    }
    // Counts the marks kept unasked too; the moved-from entries still count towards the size. With
    // 10 found, 3 straight and 2 networks, 5 are asked and 10 reported.
    stats.candidates = static_cast<int>(found.size());
    stats.findMs = millisSince(work);

    if (!asked.empty()) {
        // First opinion.
        const HalfFrame half(width, height);
        std::vector<char> flags(asked.size(), 0);
        detail::CropBuffer buffer;
        const char* dumpTo = std::getenv("DERODEDO_VERIFIER_DUMP");
        for (std::size_t next = 0; next < asked.size();) {
            if (!keepGoing()) return std::nullopt;
            // At least one per round, or the loop would not advance. With 70 marks and a limit of
            // 32 the batches are 32, 32 and 6. The limit is read after model() because loading
            // sets it.
            const std::size_t take =
                std::min(static_cast<std::size_t>(std::max(1, batchLimit())), asked.size() - next);
            const std::span<const Candidate> batch(asked.data() + next, take);
            std::optional<std::vector<float>> scores;
            {
                // The inner block ends the guard right after the prediction, so logging and
                // dumping run outside it.
                InFlightScope inFlight;
                scores = detail::predictBody(*main, batch, rgba, half, buffer);
            }
            if (!scores) {
                dlog("verifier: prediction failed; this frame keeps every mark");
                return std::nullopt;
            }
            for (std::size_t k = 0; k < take; ++k)
                if ((*scores)[k] >= thr) flags[next + k] = 1;
            if (dumpTo && *dumpTo) detail::dump(batch, *scores, rgba, half, dumpTo);
            next += take;
        }

        // Second opinion on the vetoes.
        std::vector<std::size_t> flagged;
        for (std::size_t i = 0; i < flags.size(); ++i)
            if (flags[i]) flagged.push_back(i);
        if (!flagged.empty()) {
            // The second model is requested only when there is a veto to check; without it the
            // vetoes stand.
            if (const ModelRef confirm = confirmModel()) {
                std::vector<Candidate> batch;
                for (std::size_t next = 0; next < flagged.size();) {
                    if (!keepGoing()) return std::nullopt;
                    const std::size_t take =
                        std::min(static_cast<std::size_t>(std::max(1, confirmBatchLimit())), flagged.size() - next);
                    // The confirm batch borrows the candidates' pixel lists for the call.
                    batch.resize(take);
                    // Flagged marks may be scattered, say at 1, 4 and 7, but predictBody needs
                    // them side by side. Swapping avoids copying their pixel lists.
                    for (std::size_t k = 0; k < take; ++k) std::swap(batch[k], asked[flagged[next + k]]);
                    std::optional<std::vector<float>> scores;
                    {
                        InFlightScope inFlight;
                        scores = detail::predictBody(*confirm, batch, rgba, half, buffer);
                    }
                    // Swapped back before the failure check, since the veto step below reads
                    // `asked` even when this prediction failed.
                    for (std::size_t k = 0; k < take; ++k) std::swap(batch[k], asked[flagged[next + k]]);
                    if (!scores) {
                        dlog("verifier: the second opinion failed; the first model's vetoes stand");
                        // Vetoes overturned by earlier batches stay overturned; only the unchecked
                        // rest keep the first verdict.
                        break;
                    }
                    for (std::size_t k = 0; k < take; ++k) {
                        // The exact opposite of the first test: at a threshold of 0.5, a second
                        // score of 0.5 upholds the veto and 0.49 lifts it.
                        if ((*scores)[k] < thr) {
                            flags[flagged[next + k]] = 0;
                            stats.confirmKept += 1;
                        }
                    }
                    next += take;
                }
            }
        }

        // Veto: record everything first, then clear; each veto's remnants
        // are found on the map as the model read it, before any clearing
        // cuts the plateau they stand on.
        std::vector<std::vector<int>> seeds(asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (!flags[i]) continue;
            const Candidate& c = asked[i];
            seeds[i] = c.pixels;
            const std::vector<int> remnants = plateauRemnants(prob, c.pixels, {c.x0, c.y0, c.x1, c.y1}, width, height);
            seeds[i].insert(seeds[i].end(), remnants.begin(), remnants.end());
            stats.vetoed += 1;
            stats.vetoedBoxes.push_back({c.x0, c.y0, c.x1, c.y1});
            stats.vetoedPixels.push_back(seeds[i]);
            std::vector<float> values;
            values.reserve(seeds[i].size());
            // Read before any mark of this loop is cleared, one value per seed in the same order.
            for (int p : seeds[i]) values.push_back(prob[static_cast<std::size_t>(p)]);
            stats.vetoedScores.push_back(std::move(values));
        }
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (!flags[i]) continue;
            const Candidate& c = asked[i];
            const std::vector<int> box{c.x0, c.y0, c.x1, c.y1};
            // Adds to the figures' pixels already counted. What clearFaintRim changes afterwards
            // is not part of the total.
            stats.vetoedPx += clearMark(prob, seeds[i], box, width, height);
            clearFaintRim(prob, seeds[i], box, width, height);
        }
    }

    // Covers the component search as well, but not the model load, which ended before `work` was
    // taken.
    stats.ms = millisSince(work);
    dlog(stats.line());
    if (stats.figures >= 1)
        dlog("verifier: " + std::to_string(stats.figures) + " figure(s) taken for blots vetoed unasked, " +
             std::to_string(figurePx) + " px cleared");
    return stats;
}

}  // namespace derodedo::Verifier
