// The probability map of a whole image by source kind: which detector
// reads it, a slide read twice and joined, catchlights protected, pinholes
// folded in on request, the second look's skipped marks turned into score
// planes and back, and the frame's map as Detect takes it.

#include "app/workflows/detect/DetectionFacet.h"

#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "detection/extras/CatchlightGuard.h"
#include "detection/extras/SpotsVisualizer.h"
#include "heal/LintRoller.h"
#include "imaging/EditsPayload.h"
#include "platform/DebugLog.h"
#include "rawdng/DNGRepair.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace derodedo {

namespace {

// Raises `a` to the larger of the two maps at every pixel.
void join(std::vector<float>& a, const std::vector<float>& b) {
    // Only the length both maps share is compared, so a shorter second map leaves the tail of the
    // first as it was, and the first never grows.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) a[i] = std::max(a[i], b[i]);
}

// One detector run reporting its own fraction p as base + p × span.
std::vector<float> run(DetectionEngine& e, std::span<const std::uint8_t> px, const DetectionFacet::MapRequest& r,
                       double base, double span) {
    DetectionEngine::Progress progress;
    // The closure holds the request by reference, so the request has to outlive the detector run.
    // With base 0.25 and span 0.25, a detector at p = 0.5 reports 0.375. Without a caller's
    // callback the engine gets an empty one.
    if (r.progress) progress = [&r, base, span](double p) { r.progress(base + p * span); };
    // Width and height come from the request, not from the span, so the pixels passed in must have
    // the same size as the request's own picture. The inverted copy of a slide meets this.
    return e.probabilityMap(px, r.w, r.h,
                            DetectionEngine::MapOptions{.fine = r.fine,
                                                        .cameraScan = r.cameraScan,
                                                        .sourceSpace = r.space,
                                                        .shouldContinue = r.shouldContinue,
                                                        .progress = progress,
                                                        .pictureSide = r.pictureSide});
}

}  // namespace

// The slide switches, the slide test and the inversion are the raw
// pipeline's own, so a file reads the same by hand as in the hot folder.
bool DetectionFacet::slideJoin() { return DNGRepair::slideJoin(); }

bool DetectionFacet::detectsAsSlide(const std::filesystem::path& url) { return DNGRepair::detectsAsSlide(url); }

std::vector<std::uint8_t> DetectionFacet::invertedForDetection(std::span<const std::uint8_t> rgba) {
    return DNGRepair::invertedForDetection(rgba);
}

std::vector<float> DetectionFacet::detectMapRaw(const MapRequest& r) {
    // Declared outside the slide branch because the span below may view it; the buffer must live
    // until the last detector run has read it.
    std::vector<std::uint8_t> inverted;
    std::span<const std::uint8_t> I = r.rgba;
    bool J = false;
    if (r.slide) {
        inverted = invertedForDetection(r.rgba);
        I = inverted;
        J = slideJoin();
    }
    // The film detector is dereferenced before the kind is looked at, so a request must carry one
    // even when only the digital detector ends up reading the picture.
    DetectionEngine& film = *r.film;
    // Kind 3 reads with both detectors and keeps the larger value at each pixel. When no digital
    // detector is held it falls through and the film detector reads alone.
    if (r.kind == 3 && r.digital) {
        if (r.slide && J) {
            // Four passes share the progress in quarters: film on the inverted pixels, film on the
            // scanned ones, then the digital detector on the same two. The bases 0, 0.25, 0.5 and
            // 0.75 keep the bar from running backwards between passes.
            auto m = run(film, I, r, 0, 0.25);
            join(m, run(film, r.rgba, r, 0.25, 0.25));
            dlog("slide: both readings joined");
            auto d = run(*r.digital, I, r, 0.5, 0.25);
            join(d, run(*r.digital, r.rgba, r, 0.75, 0.25));
            dlog("slide: both readings joined");
            join(m, d);
            return m;
        }
        // A slide whose readings are not joined is read from its inverted pixels alone; for other
        // pictures the span still views the caller's pixels.
        auto m = run(film, I, r, 0, 0.5);
        join(m, run(*r.digital, I, r, 0.5, 0.5));
        return m;
    }
    // Kind 2 takes the digital detector only when one is held; every other case here reads with
    // film.
    DetectionEngine& E = r.kind == 2 && r.digital ? *r.digital : film;
    if (r.slide && J) {
        auto m = run(E, I, r, 0, 0.5);
        join(m, run(E, r.rgba, r, 0.5, 0.5));
        dlog("slide: both readings joined");
        return m;
    }
    return run(E, I, r, 0, 1);
}

std::vector<float> DetectionFacet::detectMap(const MapRequest& r) {
    auto map = detectMapRaw(r);
    // The guard looks at the caller's own pixels, never the inverted copy.
    if (r.catchlights) CatchlightGuard::protect(map, r.rgba, r.w, r.h);
    return map;
}

DetectionFacet::FrameMap DetectionFacet::judgedMapForFrame(const std::filesystem::path& url, MapRequest r) {
    // The span and the sizes are copied out because the request is moved into the next call but
    // needed again afterwards. The span owns nothing, so the caller's pixels must stay alive until
    // this returns.
    const std::span<const std::uint8_t> rgba = r.rgba;
    const int w = r.w, h = r.h;
    const ShouldContinue goOn = r.shouldContinue;
    FrameMap frame = detectMapForFrame(url, std::move(r));
    // After a stop the map goes back as it stands, without the second look, the pinholes or the
    // stored rounding, so a caller has to ask its own stop test before using it.
    if (goOn && !goOn()) return frame;
    if (!frame.gated)
        if (auto stats = Verifier::gate(frame.map, rgba, w, h, false, goOn)) {
            // A look that yields no result leaves the marks empty and the flag false, which is how
            // the caller learns that the map was not judged.
            frame.vetoes = VetoedMark::from(*stats);
            frame.gated = true;
        }
    // Pinholes come after the second look, so that it cannot judge them, and before the
    // conversion, so that they pass through the same stored values as the rest.
    foldPinholes(frame.map, rgba, w, h);
    EditsPayload::probAsStored(frame.map);
    return frame;
}

void DetectionFacet::foldPinholes(std::vector<float>& into, std::span<const std::uint8_t> rgba, int w, int h) {
    const char* knob = std::getenv("DERODEDO_DETECT_PINHOLES");
    // Only the exact text 1 turns this on; unset or any other value leaves the map alone.
    if (!knob || std::strcmp(knob, "1") != 0) return;
    if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) != into.size()) return;
    const auto t0 = std::chrono::steady_clock::now();
    const auto holes = SpotsVisualizer::pinholes(rgba, w, h);
    std::int64_t set = 0;
    for (const auto& hole : holes)
        for (int p : hole)
            if (p >= 0 && static_cast<std::size_t>(p) < into.size() && into[p] < 1) {
                // Pixels already at 1 are passed over, so a pixel lying in two spots is counted
                // once.
                into[p] = 1;
                ++set;
            }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    dlog("pinholes at detect: " + std::to_string(holes.size()) + " spots, " + std::to_string(set) + " px marked in " +
         std::to_string(ms.count()) + " ms");
}

std::optional<std::vector<float>> DetectionFacet::vetoScores(const std::vector<VetoedMark>& marks, std::size_t count) {
    // No marks gives no plane rather than one full of zeros, which spares the callers a pointless
    // resample.
    if (marks.empty()) return std::nullopt;
    std::vector<float> out(count, 0.0f);
    for (const auto& m : marks)
        for (std::size_t j = 0; j < m.px.size(); ++j) {
            const std::int64_t k = m.px[j];
            // Score bytes become fractions: 204 turns into 0.8. Pixels outside the plane or
            // without a score are skipped, and where two marks share a pixel the later one wins.
            if (k >= 0 && static_cast<std::size_t>(k) < count && j < m.sc.size()) out[k] = m.sc[j] / 255.0f;
        }
    return out;
}

// Merges the skipped marks of both looks into one score plane, splits it into connected groups,
// and keeps a group only where the joined map still stays low over enough of it.
std::vector<VetoedMark> DetectionFacet::standingVetoes(std::span<const float> final_, int w, int h,
                                                       const std::vector<VetoedMark>& here,
                                                       const std::optional<std::vector<float>>& there,
                                                       const std::string& name) {
    if (!there && here.empty()) return {};
    if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) != final_.size()) return {};
    // Both planes are compared index by index, so the other look's scores must already lie in this
    // map's grid.
    if (there && there->size() != final_.size()) return {};
    std::vector<float> V = there ? *there : std::vector<float>(final_.size(), 0.0f);
    for (const auto& m : here)
        for (std::size_t j = 0; j < m.px.size(); ++j) {
            const std::int64_t k = m.px[j];
            if (k >= 0 && static_cast<std::size_t>(k) < V.size() && j < m.sc.size())
                V[k] = std::max(V[k], m.sc[j] / 255.0f);
        }
    // Scores of 0.05 or less do not count as marked: a byte of 12 (0.047) stays out, 13 (0.051)
    // gets in.
    std::vector<std::uint8_t> mask(V.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < V.size(); ++i)
        if (V[i] > 0.05f) mask[i] = 1, any = true;
    if (!any) return {};
    std::vector<VetoedMark> standing;
    std::int64_t dropped = 0;
    for (const auto& comp : LintRoller::components(std::span<const std::uint8_t>(mask), w, h)) {
        // Gathers the pixels where the joined map is under half the skipped score. At a score of
        // 0.8, a map value of 0.3 still counts as skipped, while 0.5 means the other look put the
        // pixel back.
        std::vector<int> S;
        for (int p : comp)
            if (final_[p] < 0.5f * V[p]) S.push_back(p);
        // A group stands with at least six such pixels that make up at least half of it: 10 of 20
        // pass, 9 of 20 do not.
        if (S.size() > 5 && comp.size() <= 2 * S.size()) {
            VetoedMark m;
            std::int64_t x0 = w, y0 = h, x1 = -1, y1 = -1;
            for (int p : S) {
                // Indexes run row by row: at width 100, pixel 250 is column 50 of row 2.
                const std::int64_t x = p % w, y = p / w;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                m.px.push_back(p);
                m.sc.push_back(VetoedMark::scoreByte(V[p]));
            }
            // The box holds the last column and row inside the mark, not one past them, and covers
            // only the pixels kept, not the whole group.
            m.box = {x0, y0, x1, y1};
            m.whole = true;
            standing.push_back(std::move(m));
        } else {
            ++dropped;
        }
    }
    dlog("verifier: " + name + ": " + std::to_string(standing.size()) +
         " skipped mark(s) stand on the frame after its two looks were joined; " + std::to_string(dropped) +
         " put back by the other look or too slight");
    return standing;
}


}  // namespace derodedo
