// The second detection wave: a draft repair in memory of what is marked,
// the film detector once more over it, and the map raised where it finds
// specks well away from what was repaired and from skipped marks.

#include "app/state/AppState.h"

#include "detection/DetectionEngine.h"
#include "imaging/EditsPayload.h"
#include "models/lama/LamaEngine.h"
#include "platform/DebugLog.h"
#include "repair/core/Inpainter.h"
#include "repair/core/MaskOps.h"
#include "tone/MarkSummary.h"

#include <cstdio>
#include <mutex>

namespace derodedo {

// Going from 5 marks to 5 gives "the second look widened marks already found, 5 in all"; from 5 to
// 8 gives "3 more marks found on a second look, 8 in all". The count can also fall, when finds
// join two marks into one, so that case is taken before the unsigned subtraction, which would
// wrap.
std::string SecondWaveFacet::lookFigures(std::size_t before, std::size_t after) {
    const std::string all = ", " + std::to_string(after) + " in all";
    if (after <= before) return "the second look widened marks already found" + all;
    const std::size_t more = after - before;
    return (more == 1 ? std::string("1 more mark") : std::to_string(more) + " more marks") + " found on a second look" +
           all;
}

bool SecondWaveFacet::secondWaveAtDetect() const { return prefs().boolOr("secondWaveAtDetect", true); }

// Cancelling the task stops the worker at its next check; bumping the token turns away a result
// already posted to the main loop. The busy flag is cleared here because waveDropped and
// adoptSecondWave return on an outdated token before they reach it.
void SecondWaveFacet::cancelSecondWave() {
    auto& s = self();
    s.secondWaveTask.cancel();
    s.secondWaveToken.bump();
    s.busy->secondLook = false;
}

std::shared_ptr<DetectionEngine> SecondWaveFacet::engineForWave(const DetectionEngine& like,
                                                                const WaveEngineMaker& make) {
    static std::mutex lock;
    static std::shared_ptr<DetectionEngine> held;
    // Held across the load, so two waves never load the model twice.
    std::lock_guard guard(lock);
    // One slot serves all waves and is matched by model URL. A different model replaces it, while
    // a wave still using the old engine keeps it alive through its own shared pointer.
    if (held && held->modelURL() == like.modelURL()) return held;
    std::shared_ptr<DetectionEngine> made;
    try {
        made = make ? make(like) : std::make_shared<DetectionEngine>(like.modelURL());
        // The same judge of blots as the detection it looks after, so the
        // look again reads the picture as Detect and the command line do.
        if (made) made->setJudge(like.judge());
    } catch (...) {
    }
    // A failed load stores null, so the next wave tries again instead of reusing the failure. The
    // caller gets null, which ends the look without finds.
    held = made;
    return made;
}

void SecondWaveFacet::startSecondWave(const DocRef& doc, int kind, const std::shared_ptr<DetectionEngine>& film,
                                      const std::shared_ptr<DetectionEngine>& digital, bool cameraScan,
                                      const ScanImage& scan) {
    auto& s = self();
    // Comes before the conditions below, so a call that starts no new wave still ends the one
    // before it.
    cancelSecondWave();
    if (!secondWaveAtDetect() || !s.secondPass.get() || s.inpainting.get() || s.batchRunning.get() || digital ||
        kind == 2 || kind == 3 || !film)
        return;
    auto map = doc->probMap();
    // Map and scan are read with the same pixel index, so their sizes must agree.
    if (!map || map->size() != scan.width * scan.height) return;

    // Everything the worker reads, gathered before it starts. The worker reads neither the
    // document nor the app state, both of which may change meanwhile; it reaches the state again
    // through the posts to the main loop.
    struct Snapshot {
        int w, h;
        std::shared_ptr<const ScanImage::Bytes> rgba;
        gfx::ColorSpaceRef space;
        std::shared_ptr<const std::vector<float>> map;
        float threshold;
        std::optional<std::vector<std::uint8_t>> userMask;
        std::int64_t version;
        std::vector<VetoedMark> vetoed;
        std::shared_ptr<LamaEngine> lama;
        bool lamaFailed;
        std::string name, id;
        double t0;
        bool camera, slide;
        int kind;
        std::shared_ptr<DetectionEngine> film;
        std::int64_t token;
        WaveEngineMaker make;
        EnginesFacet::LamaLoader loadLama;
    };
    auto snap = std::make_shared<Snapshot>();
    snap->w = static_cast<int>(scan.width);
    snap->h = static_cast<int>(scan.height);
    snap->rgba = scan.rgba;
    snap->space = scan.colorSpace;
    snap->map = map;
    snap->threshold = static_cast<float>(doc->threshold);
    snap->userMask = doc->userMask;
    // adoptSecondWave compares this with the document's version then, and drops the finds if the
    // marks have changed.
    snap->version = doc->maskVersion;
    // Unanswered marks and those answered "not dust" are kept out of the finds. Marks the user
    // asked to repair (confirmed is false) are left out of this list, so specks beside them may be
    // found.
    for (const auto& m : doc->vetoed.get())
        if (!m.confirmed || *m.confirmed) snap->vetoed.push_back(m);
    snap->lama = s.lamaEngine;
    snap->lamaFailed = s.lamaLoadFailed;
    snap->name = doc->name();
    snap->id = doc->id;
    snap->t0 = mainloop::now();
    snap->camera = cameraScan || ScanImage::isRaw(doc->url);
    snap->slide = DetectionFacet::detectsAsSlide(doc->url);
    snap->kind = kind;
    snap->film = film;
    // Taken after cancelSecondWave has moved the token on, so this wave's number is the current
    // one until the next cancel or start.
    snap->token = s.secondWaveToken.next();
    snap->make = makeWaveEngine;
    snap->loadLama = s.loadLama;
    s.busy->secondLook = true;
    const auto ticket = s.secondWaveTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();

    dispatch::async(dispatch::Priority::userInitiated, [weak, snap, ticket] {
        std::shared_ptr<LamaEngine> lama;
        bool acquired = false;
        std::shared_ptr<DetectionEngine> engine;
        const std::size_t N = static_cast<std::size_t>(snap->w) * static_cast<std::size_t>(snap->h);
        Look look;
        look.w = snap->w;
        look.h = snap->h;
        look.rgba = snap->rgba.get();
        look.space = snap->space;
        look.map = *snap->map;
        look.threshold = snap->threshold;
        // A hand mask of another size can't be indexed by these pixels and is treated as no mask.
        look.user = snap->userMask && snap->userMask->size() == N ? snap->userMask->data() : nullptr;
        look.vetoed = snap->vetoed;
        look.kind = snap->kind;
        look.camera = snap->camera;
        look.slide = snap->slide;
        // Called by look() once something is marked. The engine is kept in the outer variable so
        // that both endings below can hand it to the main loop for caching.
        look.lama = [&] {
            lama = EnginesFacet::acquireLama(snap->lama, snap->lamaFailed, snap->loadLama);
            acquired = true;
            return lama.get();
        };
        look.detector = [&] {
            engine = SecondWaveFacet::engineForWave(*snap->film, snap->make);
            return engine.get();
        };
        look.shouldContinue = [ticket] { return !ticket.cancelled(); };
        std::optional<Finds> finds = SecondWaveFacet::look(look);
        // A cancel can arrive after look() made its last check, so finished finds are tested once
        // more.
        if (!finds || ticket.cancelled()) {
            mainloop::post([weak, snap, lama, acquired] {
                if (auto st = weak.lock())
                    st->waveDropped(snap->token, snap->name, acquired ? lama : nullptr, snap->lama != nullptr);
            });
            return;
        }
        mainloop::post([weak, snap, finds = std::move(*finds), lama, W = snap->w, H = snap->h]() mutable {
            if (auto st = weak.lock())
                st->adoptSecondWave(snap->token, snap->id, snap->name, snap->version, std::move(finds), lama,
                                    snap->lama != nullptr, snap->t0, W, H);
        });
    });
}

// Marks, draft repair, second detection and filter run in that order, with a check for a stop
// between the costly steps. Those steps also get the check themselves, so a cancel needn't wait
// for them to finish.
std::optional<SecondWaveFacet::Finds> SecondWaveFacet::look(const Look& in) {
    auto stopped = [&in] { return in.shouldContinue && !in.shouldContinue(); };
    const int W = in.w, H = in.h;
    const std::size_t N = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    if (in.map.size() != N || !in.rgba || in.rgba->size() < N * 4) return std::nullopt;
    const Inpainter::Bytes& rgba = *in.rgba;
    const std::uint8_t* user = in.user;
    Inpainter::Mask marked(N, 0);
    bool any = false;
    for (std::size_t k = 0; k < N; ++k) {
        const std::uint8_t u = user ? user[k] : 0;
        // Hand marks win over the map. With a threshold of 0.5, a pixel at 0.7 that was erased (2)
        // isn't marked, while one at 0.1 that was added (1) is.
        if (u == 1 || (in.map[k] > in.threshold && u != 2)) marked[k] = 1, any = true;
    }
    if (!any || stopped()) return std::nullopt;
    LamaEngine* lama = in.lama ? in.lama() : nullptr;
    auto mask = Inpainter::dilate(Inpainter::refineMask(marked, rgba, W, H), W, H, 1);
    // Refining and growing the mask can spread it onto erased pixels, so they are cleared again
    // and the draft leaves them as they are.
    if (user)
        for (std::size_t k = 0; k < N; ++k)
            if (user[k] == 2) mask[k] = 0;
    // The hand-added pixels are already in the mask; none is passed to the fill as a brush mark.
    const Inpainter::Mask brush(N, 0);
    if (stopped()) return std::nullopt;
    auto keepOn = [&stopped] { return !stopped(); };
    auto repaired =
        Inpainter::inpaint(rgba, nullptr, W, H, mask, {.brushMask = &brush, .lama = lama, .draft = true, .shouldContinue = keepOn});
    if (!repaired || stopped()) return std::nullopt;
    DetectionEngine* engine = in.detector ? in.detector() : nullptr;
    if (!engine) return std::nullopt;
    std::vector<float> again;
    // An exception from the detector ends the look with no result instead of leaving the worker's
    // task.
    try {
        DetectionFacet::MapRequest r;
        r.kind = in.kind;
        r.film = engine;
        r.cameraScan = in.camera;
        // The detector reads the repaired pixels, not the scan. The marks of the first pass are
        // filled in there, so what it reports now is mostly what they left behind.
        r.rgba = repaired->rgba;
        r.w = W;
        r.h = H;
        r.space = in.space;
        r.fine = std::nullopt;
        r.catchlights = true;
        r.slide = in.slide;
        r.shouldContinue = keepOn;
        again = DetectionFacet::detectMap(r);
    } catch (...) {
        return std::nullopt;
    }
    if (stopped() || again.size() != N) return std::nullopt;
    // The repaired area grown by 3 pixels. Finds inside it may be traces of the fill itself and
    // are ignored.
    const auto near = Inpainter::dilate(mask, W, H, 3);
    // Skipped marks get a wider margin of 8 pixels, so the second look doesn't bring back their
    // edges. Without such marks it stays empty and the pass is saved.
    std::optional<Inpainter::Mask> vetoed;
    if (!in.vetoed.empty()) {
        Inpainter::Mask v(N, 0);
        for (const auto& m : in.vetoed)
            for (auto p : m.px)
                if (p >= 0 && static_cast<std::size_t>(p) < N) v[p] = 1;
        vetoed = Inpainter::dilate(v, W, H, 8);
    }
    // Done before the threshold test, so the values compared are the same ones that go into the
    // finds and from there into the map.
    EditsPayload::probAsStored(again);
    Finds finds;
    for (std::size_t k = 0; k < N; ++k)
        if (again[k] > in.threshold && !near[k] && !(user && user[k] == 2) && !(vetoed && (*vetoed)[k]))
            finds.emplace_back(static_cast<std::int64_t>(k), again[k]);
    // An empty list is a result too: the look ran to its end and found nothing. A null result
    // means it didn't.
    return finds;
}

// Values only go up. A find of 0.8 over 0.2 is written and counted; a find of 0.6 over 0.9 leaves
// the map alone. Indices outside the map are passed over.
std::int64_t SecondWaveFacet::raise(std::vector<float>& map, const Finds& finds) {
    std::int64_t count = 0;
    for (const auto& [k, p] : finds)
        if (k >= 0 && static_cast<std::size_t>(k) < map.size() && p > map[k]) {
            map[k] = p;
            ++count;
        }
    return count;
}

void SecondWaveFacet::waveDropped(std::int64_t token, const std::string& name, std::shared_ptr<LamaEngine> lama,
                                  bool lamaWasCached) {
    auto& s = self();
    // Comes before the token check: a loaded engine is worth keeping even when the wave that
    // loaded it is outdated.
    if (lama) s.cacheLama(std::move(lama), lamaWasCached);
    if (!s.secondWaveToken.isCurrent(token)) return;  // whoever moved it owns the flag
    s.busy->secondLook = false;
    dlog("secondwave: " + name + " dropped (canceled, or the marks changed while it ran)");
}

// The finds are taken up if three things still hold: the token is current, the document is open,
// and its mask version is the one the wave started from. Otherwise the map stays as it was.
void SecondWaveFacet::adoptSecondWave(std::int64_t token, const std::string& id, const std::string& name,
                                      std::int64_t version, std::optional<Finds> found, std::shared_ptr<LamaEngine> lama,
                                      bool lamaWasCached, double t0, std::int64_t width, std::int64_t height) {
    auto& s = self();
    if (lama) s.cacheLama(std::move(lama), lamaWasCached);
    if (!s.secondWaveToken.isCurrent(token)) return;
    s.busy->secondLook = false;
    auto doc = s.openDoc(id);
    auto held = doc && doc->maskVersion == version ? doc->probMap() : nullptr;
    if (!found || !held) {
        dlog("secondwave: " + name + " dropped (canceled, or the marks changed while it ran)");
        return;
    }
    // The map in use is shared and read-only, so a copy is raised and put in its place. The old
    // one is still needed for the count of marks before the look.
    auto raised = std::make_shared<std::vector<float>>(*held);
    const std::int64_t count = raise(*raised, *found);
    char line[512];
    std::snprintf(line, sizeof line, " %zu px in the second wave, %lld raised in the detection map, %.1f s",
                  found->size(), static_cast<long long>(count), mainloop::now() - t0);
    dlog("secondwave: " + name + line);
    const bool isCurrent = s.currentID.get() == id;
    // Nothing was raised, so the map isn't replaced or written. The message is for the image on
    // screen and carries the generation of the map that was looked at.
    if (count == 0) {
        const auto generation = doc->probGeneration(held);
        if (isCurrent && generation)
            s.tellLookedAgain(id, name + ": looked again, nothing more found\u2014review, then Repair.", *generation);
        return;
    }
    std::shared_ptr<const std::vector<float>> map = raised;
    doc->setProbMap(map);
    // Follows setProbMap, so the display version is built from the raised map. It is needed for an
    // image off screen too; the overlay refreshes below are not.
    s.buildDisplayProb(*doc);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    if (isCurrent) {
        s.scheduleOverlayRefresh(__FILE__, __LINE__);
        // A detail overlay under way, and the key of the last one built, belong to the old map;
        // both are dropped before a new one is scheduled.
        s.detailTask.cancel();
        s.detailBuiltKey.clear();
        s.scheduleDetailOverlayRefresh();
        // The marks before and after, counted as the status line counted
        // them after Detect and as the inspector counts them: finds that
        // grow or join marks already there are no new marks.
        auto user = doc->userMask ? s.copyMarks(*doc->userMask) : nullptr;
        const float thr = static_cast<float>(doc->threshold);
        // Counting goes through both maps in full, so it runs off the main loop. The lambda holds
        // both maps and its own copy of the hand marks, so later edits don't disturb the count.
        dispatch::async(dispatch::Priority::userInitiated, [weak, id, name, held, map, user, thr,
                                                            w = static_cast<std::size_t>(width),
                                                            h = static_cast<std::size_t>(height)] {
            const auto users = user ? std::optional<std::span<const std::uint8_t>>(*user) : std::nullopt;
            const auto before = countMarks(std::span<const float>(*held), users, w, h, thr, 1);
            const auto after = countMarks(std::span<const float>(*map), users, w, h, thr, 1);
            if (!before || !after) return;
            mainloop::post([weak, id, name, thr, before = before->total, after = after->total] {
                auto st = weak.lock();
                // The user may have moved to another image during the count; its status line is
                // then left alone.
                if (!st || st->currentID.get() != id) return;
                st->tellMarks(id, name + ": " + lookFigures(before, after) + "\u2014review, then Repair.", thr);
            });
        });
    }
    // Through the image's one serial writer, like every map write.
    s.writeMap(doc, map, doc->quietPx);
}

}  // namespace derodedo
