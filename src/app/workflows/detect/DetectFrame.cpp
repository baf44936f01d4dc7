// The detection of one frame: prepared on the main thread, the map, the
// second look and the quieting of examined film off it, and the landing
// back on the main thread with the summary and the save of the map.

#include "app/state/AppState.h"
#include "app/workflows/app/Timings.h"

#include "detection/DetectionEngine.h"
#include "heal/LintRoller.h"
#include "imaging/EditsPayload.h"
#include "imaging/ModelResolution.h"
#include "platform/DebugLog.h"
#include "platform/MainPhase.h"
#include "tone/MarkSummary.h"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace derodedo {

namespace {


// Carries one frame from its scan to a stored detection. detectFrame gathers on the main thread
// what the work needs into a Landing, the worker fills in its result, and land applies that to the
// document, so the worker leaves the document's marks alone. A missing result means canceled or
// failed and keeps the earlier detection. land then sends the counting off the main thread, and
// its answer is shown only if the mask version is still the expected one. detectLane is the way in
// for parallel lanes: it loads the scan if needed and calls detectFrame with the lane flag set.
gfx::Rect boxRect(const VetoedMark& m) {
    return gfx::Rect{static_cast<double>(m.box[0]), static_cast<double>(m.box[1]),
                     static_cast<double>(m.box[2] - m.box[0] + 1), static_cast<double>(m.box[3] - m.box[1] + 1)};
}

double intersectionArea(const gfx::Rect& a, const gfx::Rect& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

std::size_t componentCount(const std::vector<std::uint8_t>& mask, int w, int h) {
    return LintRoller::components(std::span<const std::uint8_t>(mask), w, h).size();
}

}  // namespace

// What the detection task hands to the main thread.
struct DetectionFacet::Landing {
    DocRef doc;
    std::shared_ptr<DetectionEngine> engine;
    ScanImage scan;
    bool lane = false;
    bool skipExamined = false;
    bool cameraScan = false;
    double started = 0;
    TaskHandle::Ticket ticket;
    Done done;
    // The result; none when the map failed or the task was cancelled.
    struct Result {
        // Shared and constant, so the document, the counting task and the writer can be given the
        // same map without a copy for each.
        std::shared_ptr<const std::vector<float>> map;
        ImageDoc::PixelSet quiet;
        std::optional<gfx::Rect> renderBounds;
        std::vector<VetoedMark> vetoes;
    };
    std::optional<Result> result;
};

// cancelsAtStart is the cancel count the caller saw before it began waiting; without one, as from
// detectLane, the comparison is skipped. done runs after the landing, also when no result came.
void DetectionFacet::detectFrame(const DocRef& doc, std::shared_ptr<DetectionEngine> engine, const ScanImage& scan,
                                 Priority priority, bool skipExamined, bool lane, Done done,
                                 std::optional<std::int64_t> cancelsAtStart) {
    auto& s = self();
    if (doc->width == 0) {
        doc->width = static_cast<std::int64_t>(scan.width);
        doc->height = static_cast<std::int64_t>(scan.height);
    }
    s.hydrateEdits(doc);
    auto l = std::make_shared<Landing>();
    l->doc = doc;
    l->engine = std::move(engine);
    l->scan = scan;  // shares the decoded buffers
    l->lane = lane;
    l->skipExamined = skipExamined;
    l->done = std::move(done);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    cameraScanOffMain(doc, [weak, l, priority, cancelsAtStart](bool cameraScan) {
        auto st = weak.lock();
        if (!st) return;
        auto& s = *st;
        auto& doc = l->doc;
        l->cameraScan = cameraScan;
        l->started = mainloop::now();
        // Starts at -1 so the first report passes the 0.03 step test even at 0.
        auto box = std::make_shared<std::atomic<double>>(-1.0);

        std::optional<std::vector<std::uint8_t>> examined;
        // Without hand work the grid is left out, and nothing is quieted even when skipping was
        // asked for.
        if (l->skipExamined && s.hasHandWork(*doc)) examined = doc->examined;
        // Taken out for this detection alone; a later one no longer sees these pixels as reopened.
        std::vector<std::int64_t> reopened = std::move(doc->reopenedForDetect);
        doc->reopenedForDetect.clear();
        const std::int64_t examinedW = doc->examinedW();
        const float threshold = static_cast<float>(doc->threshold);
        const std::optional<bool> fine = s.fineFor(*doc);

        TaskHandle fresh;
        l->ticket = fresh.start();
        // Lanes run side by side and keep their handles by document id, so a cancel can stop each
        // one; a single run has one slot.
        if (l->lane)
            s.detectLaneWork[doc->id] = fresh;
        else
            s.detectWorkTask = fresh;
        // A cancel during the wait found no handle of this run, so its ticket is stopped here,
        // before the worker starts. The worker then ends without a result and land reports the
        // cancel.
        if (cancelsAtStart && *cancelsAtStart != s.DetectionFacet::detectCancels_) l->ticket.stop.requestStop();

        dispatch::async(priority, [weak, l, box, examined = std::move(examined), reopened = std::move(reopened),
                                   examinedW, threshold, fine] {
            const auto ticket = l->ticket;
            auto shouldContinue = [ticket] { return !ticket.cancelled(); };
            DetectionFacet::Progress progress;
            // Lanes leave this empty: their bar moves by finished frames, set in
            // LaneRun::awaitResult, and per-frame figures would make it jump.
            if (!l->lane)
                progress = [weak, box](double x) {
                    const double last = box->load();
                    // Lets through steps of at least 0.03 and the end, which keeps the main loop
                    // from being flooded: after 0.10 a report of 0.12 is dropped and 0.14 is
                    // posted.
                    if (x >= 1 || x - last >= 0.03) {
                        box->store(x);
                        mainloop::post([weak, x] {
                            if (auto st = weak.lock()) st->busy->detect = st->batchFraction(x);
                        });
                    }
                };
            const ScanImage& scan = l->scan;
            const int w = static_cast<int>(scan.width), h = static_cast<int>(scan.height);
            const std::span<const std::uint8_t> rgba(*scan.rgba);
            try {
                MapRequest r;
                r.kind = 1;
                r.film = l->engine.get();
                r.cameraScan = l->cameraScan;
                r.rgba = rgba;
                r.w = w;
                r.h = h;
                r.space = scan.colorSpace;
                r.fine = fine;
                r.catchlights = true;
                r.shouldContinue = shouldContinue;
                r.progress = progress;
                auto frame = DetectionFacet::judgedMapForFrame(l->doc->url, std::move(r));
                if (!ticket.cancelled()) {
                    auto& map = frame.map;
                    std::vector<VetoedMark> vetoes = std::move(frame.vetoes);
                    ImageDoc::PixelSet quiet;
                    if (examined) {
                        // A component on film the user has examined (half
                        // its pixels or more, reopened pixels not counted)
                        // is kept quiet rather than marked.
                        std::vector<std::uint8_t> marked(map.size(), 0);
                        for (std::size_t i = 0; i < map.size(); ++i) marked[i] = map[i] > threshold ? 1 : 0;
                        std::vector<std::uint8_t> open(map.size(), 0);
                        for (auto p : reopened)
                            if (p >= 0 && static_cast<std::size_t>(p) < open.size()) open[p] = 1;
                        const auto& grid = *examined;
                        for (const auto& comp : LintRoller::components(std::span<const std::uint8_t>(marked), w, h)) {
                            // Two of five pixels seen leave the component marked, as 4 is less
                            // than 5; three of five quiet it.
                            std::size_t seen = 0;
                            for (int p : comp) {
                                // The grid has one cell per examinedScale pixels each way. Say the
                                // scale is 4, w is 100 and examinedW is 25: pixel 1010 is row 10,
                                // column 10, so cell 2 * 25 + 2 = 52.
                                const std::int64_t cell = (p / w) / ImageDoc::examinedScale * examinedW +
                                                          (p % w) / ImageDoc::examinedScale;
                                if (cell >= 0 && static_cast<std::size_t>(cell) < grid.size() && grid[cell] != 0 &&
                                    !open[p])
                                    ++seen;
                            }
                            if (2 * seen >= comp.size())
                                for (int p : comp) {
                                    // Zeroed so the pixel no longer passes the threshold, and
                                    // noted in quiet so the landing can still count and store it.
                                    map[p] = 0;
                                    quiet.insert(p);
                                }
                        }
                    }
                    // Asked again because quieting takes time too; a cancel in between leaves the
                    // result empty.
                    if (!ticket.cancelled())
                        l->result = Landing::Result{std::make_shared<const std::vector<float>>(std::move(map)),
                                                    std::move(quiet), frame.renderBounds, std::move(vetoes)};
                }
            } catch (...) {
                // An error ends the same way as a cancel, without a result; land tells them apart
                // by the ticket.
                l->result.reset();
            }
            mainloop::post([weak, l] {
                if (auto st = weak.lock()) st->land(l);
            });
        });
    });
}

void DetectionFacet::land(const std::shared_ptr<Landing>& l) {
    auto& s = self();
    MainPhase::enter("detect landing");
    auto& doc = l->doc;
    const std::string name = doc->name();
    auto finish = [l] {
        if (l->done) l->done();
    };
    if (l->lane) {
        s.detectLaneWork.erase(doc->id);
    } else {
        s.detectWorkTask = TaskHandle{};
        // Must fall before finish: the done callback of a one-by-one batch calls detectAndWait for
        // the next frame, and the busy guard would turn it away. A lane leaves the flag to
        // LaneRun::end.
        s.detecting = false;
        s.returnHeapBeyondBudget();
    }
    if (!l->result) {
        const bool cancelled = l->ticket.cancelled();
        dlog("detectAndWait " + name + ": map nil, canceled=" + (cancelled ? "true" : "false"));
        s.statusMessage = (cancelled ? "Detection canceled: " : "Detection failed: ") + name;
        return finish();
    }
    auto& result = *l->result;
    auto map = result.map;
    doc->detectSeconds = mainloop::now() - l->started;
    Timings::record(s.settings().store(), Timings::Kind::detect, doc->detectSeconds,
                    static_cast<std::int64_t>(doc->width) * static_cast<std::int64_t>(doc->height));

    // Answers the user gave to skipped marks follow the marks they match.
    std::vector<VetoedMark> kept;
    // Only answered marks with a full box can be matched by place; the others are dropped with the
    // old detection.
    for (const auto& m : doc->vetoed.get())
        if (m.confirmed && m.box.size() == 4) kept.push_back(m);
    if (!kept.empty()) {
        // The landed map is constant and shared, so a copy is made, and only when the first score
        // has to be raised.
        std::shared_ptr<std::vector<float>> raised;
        std::size_t carried = 0;
        for (auto& m : result.vetoes) {
            if (m.box.size() != 4) continue;
            const auto a = boxRect(m);
            for (const auto& k : kept) {
                const auto b = boxRect(k);
                const double inter = intersectionArea(a, b);
                // Boxes match when they share at least half of the smaller one. A 10 by 10 box and
                // a 20 by 20 box sharing 50 pixels match, as 100 is not over 100; sharing 40 they
                // do not.
                if (inter <= 0 || std::min(a.width * a.height, b.width * b.height) > 2 * inter) continue;
                m.confirmed = k.confirmed;
                m.laidRim = k.laidRim;
                ++carried;
                if (*k.confirmed == false) {
                    if (!raised) raised = std::make_shared<std::vector<float>>(*map);
                    // A verdict of false puts the skipped mark's own scores, divided by 255, back
                    // into the map. The larger value wins, so a pixel can be raised here but not
                    // lowered.
                    for (std::size_t j = 0; j < m.px.size() && j < m.sc.size(); ++j) {
                        const std::int64_t p = m.px[j];
                        if (p >= 0 && static_cast<std::size_t>(p) < raised->size())
                            (*raised)[p] = std::max((*raised)[p], EditsPayload::probAsStored(m.sc[j] / 255.0f));
                    }
                }
                // The first answer that matches wins, so carried counts new marks, and one old
                // answer can serve several of them.
                break;
            }
        }
        // Swapped in before the map is set, counted and written, so all three use the raised one.
        if (raised) map = std::move(raised);
        dlog("verifier: " + std::to_string(carried) + " of " + std::to_string(kept.size()) +
             " ring verdict(s) carried through the new detection of " + name);
    }

    doc->setProbMap(map);
    doc->repairLacksDetection = false;
    doc->quietPx = result.quiet;
    doc->vetoed = result.vetoes;
    doc->detachRepairMarkUndo();
    const auto key = SessionStore::key(doc->url);
    const auto sw = static_cast<std::int64_t>(l->scan.width), sh = static_cast<std::int64_t>(l->scan.height);
    SessionStore::saveVetoed(doc->vetoed.get(), sw, sh, key);

    // The crop is placed only where none has been set: untouched, not placed before, no
    // straightening and no rectangle.
    if (result.renderBounds && !doc->cropTouched.get() && !doc->rawCropPlaced && doc->straighten.get() == 0 &&
        !doc->cropRect.get()) {
        const auto& b = *result.renderBounds;
        // Bounds are fractions of the frame and are clipped to it: an x of -0.02 with width 0.9
        // becomes 0 to 0.88. A strip of a tenth or less either way is ignored.
        const double x0 = std::max(0.0, b.x), y0 = std::max(0.0, b.y);
        const double x1 = std::min(1.0, b.x + b.width), y1 = std::min(1.0, b.y + b.height);
        if (x1 - x0 > 0.1 && y1 - y0 > 0.1) {
            doc->cropRect = gfx::Rect{x0, y0, x1 - x0, y1 - y0};
            // Keeps a later detection from placing the crop again, even after the rectangle is
            // removed.
            doc->rawCropPlaced = true;
            char line[256];
            std::snprintf(line, sizeof line, " crop set to the render's place on the sensor, x %.1f-%.1f%% y %.1f-%.1f%%",
                          x0 * 100, x1 * 100, y0 * 100, y1 * 100);
            dlog("rendermap: " + name + line);
            s.scheduleSessionSave();
        }
    }
    if (l->skipExamined)
        dlog("detectquiet: " + name + " " + std::to_string(result.quiet.size()) + " px kept quiet on examined film");
    const auto fineOnly = l->engine->lastFineOnly;
    const bool hint = fineOnly.largest > 999;
    if (fineOnly.px >= 1)
        dlog("fineonly: " + name + " " + std::to_string(fineOnly.px) + " px marked by the full-res pass alone, " +
             "largest run " + std::to_string(fineOnly.largest) + " px" + (hint ? " -> hint" : ""));

    // The summary counts off the main thread and shows only while the
    // marks are still the ones this detection landed. It counts as the
    // inspector does (the hand marks with the map, touching marks as one),
    // so the two figures agree.
    const std::int64_t version = doc->maskVersion + 1;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    {
        const int w = static_cast<int>(doc->width), h = static_cast<int>(doc->height);
        const float thr = static_cast<float>(doc->threshold);
        // The worker reads a copy, as the user may go on marking while it counts.
        auto user = doc->userMask ? s.copyMarks(*doc->userMask) : nullptr;
        dispatch::async(Priority::utility, [weak, map, user, quiet = result.quiet, name, w, h, thr, id = doc->id,
                                            version, hint] {
            std::size_t marked = 0, marks = 0, quietMarks = 0;
            if (map->size() == static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
                for (float p : *map) marked += p > thr;
                if (const auto count =
                        countMarks(std::span<const float>(*map),
                                   user ? std::optional<std::span<const std::uint8_t>>(*user) : std::nullopt,
                                   static_cast<std::size_t>(w), static_cast<std::size_t>(h), thr, 1))
                    marks = count->found();
                // The worker zeroed quiet pixels in the map, so they are counted from a mask of
                // their own.
                if (!quiet.empty()) {
                    std::vector<std::uint8_t> m(map->size(), 0);
                    for (auto p : quiet)
                        if (p >= 0 && static_cast<std::size_t>(p) < m.size()) m[p] = 1;
                    quietMarks = componentCount(m, w, h);
                }
            }
            dlog("detect: " + name + " map replaced, " + std::to_string(marked) + " px over threshold in " +
                 std::to_string(marks) + " marks" +
                 (quietMarks ? ", " + std::to_string(quietMarks) + " kept quiet" : std::string()));
            // A picture the detector does not read is not said to be clean.
            std::optional<std::string> unread = DetectionEngine::tooThin(name, w, h);
            mainloop::post([weak, id, version, map, name, marks, quietMarks, hint, thr, unread = std::move(unread)] {
                auto st = weak.lock();
                if (!st) return;
                auto doc = st->openDoc(id);
                // The answer is dropped when the document is closed, another is on show, or the
                // mask version has moved on since; its figures would be about other marks.
                if (!doc || st->currentID.get() != id || doc->maskVersion != version) return;
                // The second look raises the map without a new version and
                // tells its own figures, or that it found nothing more; on a
                // loaded machine it can land before this count, which must
                // not then overwrite them.
                const auto generation = doc->probGeneration(map);
                if (!generation || st->lookedAgainAt(id, *generation)) return;
                if (!st->showOverlay.get() && !st->repairingDocID.get() && !st->autoCleaning.get()) {
                    dlog("overlay: marks turned on for the detection that just landed");
                    st->showOverlay = true;
                    st->scheduleOverlayRefresh(__FILE__, __LINE__);
                }
                const std::string found =
                    marks == 1 ? name + ": 1 mark found" : name + ": " + std::to_string(marks) + " marks found";
                if (hint) {
                    st->statusMessage = found +
                                        ". A large area was marked only by the full-res pass\u2014if it is picture, "
                                        "not dust, set Full-res pass to Off for this image and detect again.";
                } else if (quietMarks == 0 && marks >= 1) {
                    st->tellMarks(id, found + "\u2014review, then Repair.", thr);
                } else if (quietMarks == 0) {
                    st->statusMessage = unread ? *unread + "." : name + ": nothing found at this sensitivity.";
                } else {
                    st->statusMessage =
                        (marks == 1 ? name + ": 1 new mark" : name + ": " + std::to_string(marks) + " new marks") +
                        ", " + std::to_string(quietMarks) +
                        " kept quiet where you have worked (hollow)\u2014brush one to take it, or Detect Everywhere.";
                }
            });
        });
    }

    doc->hasDetection = true;
    s.tourNote(TourStep::detect);
    doc->detectModel = ModelResolution::resolvedModel();
    // Brings the version to the number the count above waits for. A further raise before the count
    // arrives makes the summary drop its figures.
    doc->maskVersion += 1;
    dlog("maskversion: " + name + " " + std::to_string(doc->maskVersion) + " (re-detect)");
    s.buildDisplayProb(*doc);
    const bool isCurrent = s.currentID.get() == doc->id;
    if (isCurrent) {
        s.statusMessage = name + ": detection done\u2014review, then Repair.";
        s.scheduleOverlayRefresh(__FILE__, __LINE__);
    }

    // The map and its quiet pixels go through the one serial writer of the
    // image's files, so an older map never lands over a newer one.
    s.writeMap(doc, map, result.quiet);
    s.scheduleSessionSave();
    // The follow-up look is for the one image on show; a lane or an image no longer current goes
    // without.
    if (!l->lane && isCurrent) s.startSecondWave(doc, 1, l->engine, nullptr, l->cameraScan, l->scan);
    s.rehealOnRestore(doc);
    // Last, because it may start the next frame or release this one's pixels.
    finish();
}

// Each way out calls done, or the lane and its bytes would stay taken and the run would not end.
// The exception is a vanished app state, where there is no run left to serve.
void DetectionFacet::detectLane(const std::string& id, int lane, bool skipExamined, Done done) {
    auto& s = self();
    auto finish = [done] {
        if (done) done();
    };
    auto doc = s.openDoc(id);
    if (!doc || lane < 0 || static_cast<std::size_t>(lane) >= s.detectLaneEngines.size()) return finish();
    auto engine = s.detectLaneEngines[lane];
    // Copied so the check after loading asks about the run that started this frame, even if the
    // member has since been reset or replaced.
    const auto runTicket = laneTicket_;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto proceed = [weak, doc, engine, skipExamined, finish, runTicket](const ScanImage& scan) {
        auto st = weak.lock();
        if (!st) return;
        if (runTicket && runTicket->cancelled()) return finish();
        char line[512];
        const auto fine = st->fineFor(*doc);
        std::snprintf(line, sizeof line, " thr %.2f, fine %s", doc->threshold,
                      fine ? (*fine ? "Optional(true)" : "Optional(false)") : "nil");
        dlog("detectAll: " + doc->name() + line);
        std::weak_ptr<AppState> w2 = weak;
        st->detectFrame(doc, engine, scan, Priority::userInitiated, skipExamined, true, [w2, doc, finish] {
            // Pixels of frames the user is not looking at do not pile up.
            if (auto st = w2.lock()) st->releaseOffScreen(doc);
            finish();
        });
    };
    if (doc->scan) return proceed(*doc->scan);
    const auto url = doc->url;
    dispatch::async(Priority::userInitiated, [weak, doc, url, proceed, finish] {
        std::optional<ScanImage> loaded;
        try {
            loaded = ScanImage::load(url);
        } catch (...) {
        }
        mainloop::post([weak, doc, loaded = std::move(loaded), proceed, finish]() mutable {
            auto st = weak.lock();
            if (!st) return;
            // The frame counts as finished without a detection, which frees the lane for the next.
            if (!loaded) {
                dlog("detectAll: " + doc->name() + " failed to load");
                return finish();
            }
            // The document may have got its scan while this one loaded; that one is kept and the
            // new one dropped, so buffers in use are not replaced.
            if (!doc->scan) {
                doc->scan = std::move(*loaded);
                st->adoptRawView(*doc->scan, doc);
                doc->loadedFingerprint = SessionStore::fingerprint(doc->url);
                doc->width = static_cast<std::int64_t>(doc->scan->width);
                doc->height = static_cast<std::int64_t>(doc->scan->height);
            }
            proceed(*doc->scan);
        });
    });
}

}  // namespace derodedo
