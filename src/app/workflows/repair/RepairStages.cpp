// The stages of one Repair, in order: mask build, refinement, bridging,
// dilation, the first fill, the section re-heal, the second detection pass
// and its fill, and composing with the touch-ups laid back.

#include "app/state/AppState.h"

#include "detection/DetectionEngine.h"
#include "detection/extras/SpotsVisualizer.h"
#include "heal/LintRoller.h"
#include "imaging/EditsPayload.h"
#include "models/lama/LamaEngine.h"
#include "platform/DebugLog.h"
#include "repair/core/Inpainter.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/RepairMask.h"
#include "repair/core/RepairLog.h"
#include "repair/core/TouchUps.h"
#include "repair/matching/SectionReheal.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace derodedo {

namespace {

using Clock = std::chrono::steady_clock;
using Mask = Inpainter::Mask;

// Turns a scan, a detection map and hand marks into a repaired picture by passing one StageRun
// through a fixed series of functions. Each function reads what earlier ones left in the seed,
// mask, result and output, so their order cannot be changed freely. runStages() goes through the
// whole series, while lookAgain() enters at the second pass with a fill and mask made elsewhere.
// Cancelling during mask building yields no output at all; later on it is passed into the fills
// and the detection as a question they ask while working.
bool knobIsOne(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// None when the variable is unset, empty or has anything after the number: "0.3" gives 0.3 and
// "0.3x" gives none. A plain "0" is a real value and differs from none.
std::optional<float> floatKnob(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const float f = std::strtof(v, &end);
    if (*end) return std::nullopt;
    return f;
}

std::size_t countSet(const Mask& m) {
    std::size_t n = 0;
    for (auto b : m) n += b != 0;
    return n;
}

// One run of the stages: what they are given and what they build up.
struct StageRun {
    using Input = RepairFacet::RepairInput;
    using Hooks = RepairFacet::StageHooks;

    // Members are set in the order they are declared, not as listed here, so ground must stay
    // declared ahead of hand, rgba and rgba16, which point into it. Hand marks or a map whose size
    // is not W times H are treated as absent. The input must hold an 8-bit picture, since it is
    // dereferenced at once.
    StageRun(const Input& in, const Hooks& hooks)
        : in(in), hooks(hooks), W(in.width), H(in.height), N(static_cast<std::size_t>(W) * static_cast<std::size_t>(H)),
          ground(Inpainter::healedGround(in.touchUps, *in.rgba, in.rgba16.get(),
                                         in.userMask ? &*in.userMask : nullptr, W, H)),
          hand(ground && !ground->user.empty()            ? &ground->user
               : in.userMask && in.userMask->size() == N ? &*in.userMask
                                                         : nullptr),
          user(hand ? hand->data() : nullptr), map(in.map && in.map->size() == N ? in.map.get() : nullptr),
          T(in.threshold), rgba(ground ? ground->rgba : *in.rgba),
          rgba16(ground ? (ground->rgba16 ? &*ground->rgba16 : nullptr) : in.rgba16.get()), prepStart(Clock::now()),
          last(prepStart) {}

    // Held by reference, as the hooks are, so both must outlive the run.
    const Input& in;
    const Hooks& hooks;
    const int W, H;
    const std::size_t N;
    // The scan with the hand heals laid in and the marks they healed
    // erased, when the image holds touch-ups: what the stages read.
    const std::optional<Inpainter::HealedGround> ground;
    const std::vector<std::uint8_t>* const hand;  // the hand marks, when they fit the scan
    const std::uint8_t* const user;
    // Null when there is no map or its size does not fit the scan; the stages then work from the
    // hand marks alone.
    const std::vector<float>* const map;
    const float T;
    const ScanImage::Bytes& rgba;
    const ScanImage::Words* const rgba16;
    const Clock::time_point prepStart;
    Clock::time_point last;

    RepairFacet::RepairOutput out;
    std::string dumpStem;
    Mask seed;
    // The working mask. It begins as the prepared first mask and grows by the second fill's
    // pixels, so at the end it covers both fills.
    Mask mask;
    Mask brush;
    int R = 1;  // the dilation radius of both fills' masks
    // Empty until a fill succeeds. The later stages dereference it, so they may run only once it
    // is set.
    std::optional<Inpainter::Result> result;

    bool cancelled() const { return hooks.cancelled && hooks.cancelled(); }
    // The fills stop on false, so the cancel question is turned round here. The returned function
    // keeps a pointer to this run and must not outlive it.
    Inpainter::ShouldContinue keepOn() const {
        return [this] { return !cancelled(); };
    }
    // Collects pixels that a fill took in beyond its mask. Every fill gets the same collector, so
    // the set spans all of them, and a pixel reported twice counts once.
    Inpainter::PixelsOut absorb() {
        return [this](const Inpainter::PixelSet& px) {
            for (int p : px) out.absorbed.insert(p);
        };
    }
    void progress(double x) const {
        if (hooks.progress) hooks.progress(x);
    }
    // Only stages of 80 ms or more are logged, but the clock moves on each time, so a short stage
    // is not added to the next one's figure.
    void stamp(const std::string& stage) {
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (ms >= 80) dlog("repairprep: " + stage + " " + std::to_string(ms) + " ms");
        last = now;
    }
    // Measures from the start of the run, unlike stamp(), so the log shows how long a cancel took
    // to be noticed.
    bool bailed(const std::string& stage) const {
        if (!cancelled()) return false;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - prepStart).count();
        dlog("repaircancel: noticed in " + stage + " after " + std::to_string(ms) + " ms of prep");
        return true;
    }
    void starts(const std::string& stage, const std::string& status) const {
        if (hooks.stageStarts) hooks.stageStarts(stage, status);
    }
};

// a. The seed: brushed pixels and pixels above the threshold.
void buildSeed(StageRun& r) {
    // The hysteresis floor stays unset unless its environment variable holds a readable number.
    r.seed = Inpainter::repairSeed(
        r.W, r.H, {.map = r.map, .user = r.hand, .threshold = r.T, .hysteresisFloor = floatKnob("DERODEDO_HYST")});
    r.stamp("mask build");
}

void dumpSeed(StageRun& r) {
    // The stem is set even when nothing is dumped, and it gives the seed and mask pictures of one
    // run a common name.
    r.dumpStem = "repair-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    if (Inpainter::dumpDir()) Inpainter::dumpMask(r.seed, r.W, r.H, r.dumpStem + "-detect");
}

// b–d. Refinement, growth, bridging and the margin, as every road builds
// its mask; then the brush split.
void prepareMask(StageRun& r) {
    // Reads the healed ground rather than the raw scan, so spots already fixed by hand do not look
    // like dust again.
    const Inpainter::MaskOptions options{.rgba = &r.rgba, .map = r.map, .user = r.hand, .shouldContinue = r.keepOn()};
    Inpainter::PreparedMask prepared = Inpainter::prepareRepairMask(r.seed, r.W, r.H, options);
    r.mask = std::move(prepared.mask);
    // Remembers the radius that was really used, so the second fill widens its marks by the same
    // amount.
    r.R = options.stages.dilate;
    // Pixels that refinement added count as absorbed, which lets later code explain why they were
    // repaired though no mark covers them.
    for (auto p : prepared.grown) r.out.absorbed.insert(p);
    if (!prepared.grown.empty())
        dlog("refine: " + std::to_string(prepared.grown.size()) + " grown px claimed with the absorbed set");
    r.out.bridged = std::move(prepared.bridged);
    r.stamp("mask prep");
}

void splitBrush(StageRun& r) {
    // Stays all zero without hand marks. Otherwise only brushed pixels are set, so the fill can
    // tell them from detected ones.
    r.brush.assign(r.N, 0);
    if (r.user)
        for (std::size_t i = 0; i < r.N; ++i) r.brush[i] = r.user[i] == Inpainter::userBrushed;
    if (Inpainter::dumpDir()) {
        Inpainter::dumpMask(r.mask, r.W, r.H, r.dumpStem + "-mask");
        // Seven is the length of "repair-", so the log shows just the time part of the stem.
        dlog("repairdump: " + r.dumpStem.substr(7) + " detect and mask PNGs written, " +
             std::to_string(countSet(r.mask)) + " px in the final mask");
    }
}

// e. The first fill.
void firstFill(StageRun& r) {
    // The bar leaves room for what follows. With a second pass the first fill ends at 0.70,
    // detection at 0.82 and the second fill at 0.97; without one the first fill runs to 0.97
    // itself. Half a fill thus shows 0.35 or 0.485.
    const double fillShare = r.in.secondPassEngine ? 0.7 : 0.97;
    r.result = Inpainter::inpaint(r.rgba, r.rgba16, r.W, r.H, r.mask,
                                  {.brushMask = &r.brush,
                                   .lama = r.in.lama.get(),
                                   .destripe = r.in.removeScannerLines,
                                   .shouldContinue = r.keepOn(),
                                   .absorbedOut = r.absorb(),
                                   .progress = [&r, fillShare](double p) { r.progress(p * fillShare); }});
    r.stamp("pass 1 fill");
}

// f. Long marks re-healed section by section.
void rehealLongMarks(StageRun& r) {
    if (!Inpainter::rehealSections() || r.cancelled()) return;
    r.starts("Re-healing long marks", ": re-healing long marks in sections\u2026");
    // Works on the result in place, with the unrepaired ground passed alongside. It comes before
    // the second pass, so detection looks at the re-healed picture.
    Inpainter::rehealLongMarksIfOn(r.result->rgba, r.result->rgba16 ? &*r.result->rgba16 : nullptr, r.rgba,
                                   r.rgba16, r.W, r.H, r.mask, "apply",
                                   {.lama = r.in.lama.get(),
                                    .shouldContinue = r.keepOn(),
                                    .erased = r.hand,
                                    .absorbedOut = r.absorb()});
    r.stamp("section reheal");
}

// g. The second detection pass on the repaired picture: its map, none when
// it failed.
std::optional<std::vector<float>> detectAgain(StageRun& r) {
    r.starts("Second pass", ": second pass\u2014looking again at the repaired image\u2026");
    std::optional<std::vector<float>> map2;
    // Any exception here leaves the map empty. The second pass is an extra, so its failure must
    // not cost the user the first fill.
    try {
        DetectionFacet::MapRequest q;
        q.kind = r.in.kind;
        q.film = r.in.secondPassEngine.get();
        q.digital = r.in.digitalEngine.get();
        q.cameraScan = r.in.cameraScan;
        // Detection gets the 8-bit version of the result, even when the fill also carries 16-bit
        // values.
        q.rgba = r.result->rgba;
        q.w = r.W;
        q.h = r.H;
        q.space = r.in.space;
        q.fine = std::nullopt;
        q.catchlights = true;
        q.slide = r.in.slide;
        q.shouldContinue = r.keepOn();
        q.progress = [&r](double p) { r.progress(0.7 + p * 0.12); };
        map2 = DetectionFacet::detectMap(q);
    } catch (...) {
    }
    r.stamp("pass 2 detect");
    return map2;
}

// The marks the second pass found outside the first fill's mask (and, with
// the knob, the pinholes it scored too low), noted in the output.
Mask freshMarks(StageRun& r, const std::vector<float>& map2) {
    const std::size_t N = r.N;
    const auto* user = r.user;
    // The first mask is widened by 3 pixels, so traces along the rim of a filled mark are not
    // taken for new dust.
    const auto covered = Inpainter::dilate(r.mask, r.W, r.H, 3);
    Mask zone(N, 0);
    bool anyZone = false;
    // Marks the second look chose to skip are widened by 8 pixels and left alone. Without this
    // zone the pass would find them again and repair what had been spared.
    for (const auto& m : r.in.skipped)
        for (auto p : m.px)
            if (p >= 0 && static_cast<std::size_t>(p) < N) zone[p] = 1, anyZone = true;
    if (anyZone) zone = Inpainter::dilate(zone, r.W, r.H, 8);
    Mask fresh(N, 0);
    std::size_t leftAlone = 0;
    for (std::size_t i = 0; i < N; ++i) {
        // The score must lie strictly above the threshold: at 0.50 a score of 0.50 is passed over
        // and 0.51 counts. Writing it as a negated comparison also turns away a NaN. Pixels with
        // hand value 2 are left out whatever they score.
        if (!(map2[i] > r.T) || covered[i] || (user && user[i] == 2)) continue;
        if (zone[i]) {
            ++leftAlone;
            continue;
        }
        fresh[i] = 1;
        // Each fresh pixel is noted with its score, which raiseMap() needs later. The mask and
        // this list must stay in step, since secondPass() judges by the list whether there is
        // anything to fill.
        r.out.secondPass.emplace_back(static_cast<std::int64_t>(i), map2[i]);
    }
    if (knobIsOne("DERODEDO_PASS2_PINHOLES")) {
        std::size_t pins = 0;
        for (const auto& hole : SpotsVisualizer::pinholes(r.result->rgba, r.W, r.H))
            for (int p : hole) {
                if (p < 0 || static_cast<std::size_t>(p) >= N) continue;
                // The test on fresh keeps a pixel found by both ways from entering the list twice.
                if (covered[p] || (user && user[p] == 2) || fresh[p]) continue;
                fresh[p] = 1;
                ++pins;
                // These pixels get the full score of 1, since the model's own score was too low to
                // carry them over the threshold in the map.
                r.out.secondPass.emplace_back(p, 1.0f);
            }
        if (pins) dlog("pass2: +" + std::to_string(pins) + " px of pinholes the model scored below threshold");
    }
    if (leftAlone)
        dlog("pass2: " + std::to_string(leftAlone) + " px left alone, on " + std::to_string(r.in.skipped.size()) +
             " mark(s) the second look skipped");
    return fresh;
}

// h. The second fill, over the fresh marks; a failed one drops them.
void secondFill(StageRun& r, const Mask& fresh) {
    const std::size_t N = r.N;
    // Refined against the repaired picture, because that is where these marks were found.
    auto m2 = Inpainter::refineMask(fresh, r.result->rgba, r.W, r.H);
    if (r.R >= 1) m2 = Inpainter::dilate(m2, r.W, r.H, r.R);
    const auto marks = LintRoller::components(std::span<const std::uint8_t>(m2), r.W, r.H).size();
    const std::size_t px = countSet(m2);
    // An empty brush mask: the fresh marks all come from detection, none from the user's hand.
    const Mask none(N, 0);
    // Starts from the first result, not from the scan, so the new picture contains both fills.
    auto result2 = Inpainter::inpaint(r.result->rgba, r.result->rgba16 ? &*r.result->rgba16 : nullptr, r.W, r.H, m2,
                                      {.brushMask = &none,
                                       .lama = r.in.lama.get(),
                                       .shouldContinue = r.keepOn(),
                                       .absorbedOut = r.absorb(),
                                       .progress = [&r](double p) { r.progress(0.82 + p * 0.15); }});
    if (result2) {
        // Only a successful fill widens the mask. The statistics and the settling of touch-ups
        // both rely on it to say what was repaired.
        for (std::size_t i = 0; i < N; ++i)
            if (m2[i]) r.mask[i] = 1;
        r.result = std::move(result2);
        dlog("pass2: " + std::to_string(marks) + " new marks outside the first pass (" + std::to_string(px) +
             " px), repaired");
    } else {
        // The first fill stays as the result. The list is emptied so that raiseMap() does not
        // raise scores for marks that were not repaired.
        r.out.secondPass.clear();
    }
    r.stamp("pass 2 fill");
}

// g, h. The second look and its fill.
void secondPass(StageRun& r) {
    if (!r.in.secondPassEngine || r.cancelled()) return;
    const std::optional<std::vector<float>> map2 = detectAgain(r);
    // freshMarks() reads the map by pixel index, so a map of another size has to be turned away
    // here.
    if (!map2 || map2->size() != r.N || r.cancelled()) return;
    const Mask fresh = freshMarks(r, *map2);
    if (r.out.secondPass.empty()) {
        dlog("pass2: nothing new outside the first pass");
        return;
    }
    secondFill(r, fresh);
}

// The developer's statistics line of the repair.
void logStatistics(const StageRun& r) {
    RepairFacet::StatisticsInput st;
    st.width = r.W, st.height = r.H;
    st.mask = &r.mask;
    // The comparison starts from the scan as given, not from the ground with the hand heals laid
    // in.
    st.before8 = r.in.rgba.get();
    st.before16 = r.in.rgba16.get();
    st.after8 = &r.result->rgba;
    st.after16 = r.result->rgba16 ? &*r.result->rgba16 : nullptr;
    st.threshold = r.in.threshold;
    st.fileName = r.in.fileName;
    st.hadEngine = r.in.lama != nullptr;
    st.stamp = RepairFacet::isoStampNow();
    RepairFacet::logRepairStatistics(st);
}

// i. Composing, with the hand touch-ups of the previous fill laid back.
void compose(StageRun& r) {
    r.starts("Composing the repair", ": composing the repair\u2026");
    r.progress(0.97);
    // Logged before the touch-ups are laid back, so the figures describe the fills alone.
    if (r.result && r.in.devDirectMode) logStatistics(r);
    // Without a fill the output keeps its pixel sets but has no picture, and the caller has to
    // check for that.
    if (!r.result) return;
    RepairFacet::RepairOutput& out = r.out;
    const auto& result = r.result;
    // A 16-bit result is composed as 16-bit, so the depth is not lost on the way out.
    out.repaired = result->rgba16 ? ScanImage::makeCGImage16(*result->rgba16, r.W, r.H, r.in.space)
                                  : ScanImage::makeCGImage(result->rgba, r.W, r.H, r.in.space);
    if (!out.repaired || r.in.touchUps.isEmpty()) return;
    // The touch-ups were made over the marks as they were; where this fill
    // repaired a mark beneath one, the mark's share goes too.
    Mask repaired = r.mask;
    for (std::int64_t i : out.absorbed)
        if (i >= 0 && static_cast<std::size_t>(i) < r.N) repaired[static_cast<std::size_t>(i)] = 1;
    // Runs after the absorbed pixels were added, so a pixel with hand value 2 ends up as not
    // repaired even if a fill had absorbed it.
    if (r.user)
        for (std::size_t i = 0; i < r.N; ++i)
            if (r.user[i] == 2) repaired[i] = 0;
    // Uses the raw scan and not the healed ground, which already contains the touch-ups that are
    // being weighed here.
    const RepairPixelPatch settled =
        Inpainter::settleTouchUps(r.in.touchUps, *r.in.rgba, r.in.rgba16.get(), result->rgba,
                                  result->rgba16 ? &*result->rgba16 : nullptr, repaired, r.W, r.H,
                                  r.user ? std::span<const std::uint8_t>(r.user, r.N) : std::span<const std::uint8_t>());
    // If laying them back fails, the filled picture stands as it is.
    if (auto laid = RepairPatch::composite(out.repaired, settled)) out.repaired = laid->image;
}

// The detector's map with the second pass's scores raised into it.
void raiseMap(StageRun& r) {
    if (r.out.secondPass.empty() || !r.map) return;
    // The input map is shared and read-only, so the scores are raised in a copy.
    std::vector<float> copy = *r.map;
    std::int64_t raised = 0;
    // Scores are first brought to the form they are stored in and then compared, and they only
    // ever go up. A map value of 0.20 with a second score of 0.70 is raised and counted; one of
    // 0.80 stays.
    for (const auto& [i, score] : r.out.secondPass)
        if (const float s = EditsPayload::probAsStored(score); s > copy[i]) copy[i] = s, ++raised;
    r.out.raisedMap = std::make_pair(std::move(copy), raised);
}

}  // namespace

void RepairFacet::lookAgain(const RepairInput& in, const StageHooks& hooks, Inpainter::Result& fill, Mask& mask,
                            RepairOutput& out) {
    if (!in.secondPassEngine) return;
    StageRun r(in, hooks);
    // The early returns come before anything is moved, so the caller's fill, mask and output are
    // untouched when the sizes do not fit.
    if (mask.size() != r.N || fill.rgba.size() != r.N * 4) return;
    // prepareMask() does not run on this road, so the radius is taken from the knobs directly.
    r.R = Inpainter::maskKnobs().dilate;
    r.result = std::move(fill);
    r.mask = std::move(mask);
    r.out = std::move(out);
    secondPass(r);
    // The result is still set here, because secondFill() replaces it only with a successful one.
    // Mask and output go back the same way, grown by what the pass found.
    fill = std::move(*r.result);
    mask = std::move(r.mask);
    out = std::move(r.out);
}

std::optional<RepairFacet::RepairOutput> RepairFacet::runStages(const RepairInput& in, const StageHooks& hooks) {
    StageRun r(in, hooks);
    buildSeed(r);
    // The two bail points are the only ways to return none. From the first fill on, a cancelled
    // run still returns an output.
    if (r.bailed("mask build")) return std::nullopt;
    dumpSeed(r);
    prepareMask(r);
    if (r.bailed("mask prep")) return std::nullopt;
    splitBrush(r);
    firstFill(r);
    // Both stages dereference the result, so they are skipped when the first fill gave none.
    if (r.result) {
        rehealLongMarks(r);
        secondPass(r);
    }
    compose(r);
    raiseMap(r);
    // A member is not moved on return by itself; without the explicit move the maps and pixel sets
    // would be copied.
    return std::move(r.out);
}

}  // namespace derodedo
