/*
 * Repairs one frame from a snapshot, so the long work needs nothing more from its open document.
 * The two gathering functions read the state and document into that snapshot beforehand; the
 * repair then loads the scan, takes or detects a map, builds the mask, fills it, and re-heals and
 * looks again on the same result. The pixels travel in one fill result, while the mask and the
 * absorbed pixels together tell what was repaired. Hand touch-ups go on last, before the store is
 * written. Failures leave as exceptions, and cancellation is polled between and within stages.
 */
#include "app/workflows/repair/BatchFrame.h"

#include "app/state/AppState.h"
#include "app/workflows/detect/BatchVetoes.h"
#include "app/workflows/repair/RepairFacet.h"
#include "platform/MainLoop.h"
#include "contribute/DevCorpus.h"
#include "detection/DetectionEngine.h"
#include "imaging/EditsPayload.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "repair/core/Inpainter.h"
#include "repair/core/MaskOps.h"
#include "repair/core/RepairMask.h"
#include "repair/core/TouchUps.h"
#include "repair/live/LiveHeal.h"
#include "repair/matching/SectionReheal.h"
#include "storage/RepairPatch.h"
#include "storage/SessionStore.h"

#include <algorithm>

namespace derodedo::BatchFrame {

// The hand marks are given to both steps: the seed takes painted pixels in, and the preparation,
// which grows and dilates, must still know the erased ones to keep them clear. The map must hold
// width times height values, which the caller checks.
Inpainter::PreparedMask repairMask(const std::vector<float>& map, const std::optional<std::vector<std::uint8_t>>& user,
                                   float threshold, int width, int height, const std::vector<std::uint8_t>* rgba) {
    const std::vector<std::uint8_t>* hand = user ? &*user : nullptr;
    const Inpainter::Mask seed = Inpainter::repairSeed(width, height, {.map = &map, .user = hand, .threshold = threshold});
    return Inpainter::prepareRepairMask(seed, width, height, {.rgba = rgba, .map = &map, .user = hand});
}

namespace {

// The developer corpus wins over the corrections store when both are wanted. The sample only
// points at the pixels, map and masks, so whatever it refers to has to live until the write
// returns.
void captureTraining(const Snapshot& in, const std::vector<std::uint8_t>& rgba, int w, int h,
                     const std::vector<float>& map, const std::optional<std::vector<std::uint8_t>>& user) {
    const auto& t = in.training;
    if (!t.corpus && !t.contribute) return;
    // Declared out here and not in the branch below because the sample keeps a pointer to it.
    std::optional<std::vector<std::uint8_t>> zeros;
    if (!user) {
        // This flag was decided from the document's own marks, so a frame whose marks were dropped
        // for their size is not taken for a levelled one and gives no sample.
        if (!t.leveledOnly) return;
        zeros.emplace(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    }
    CorrectionStore::Sample sample;
    sample.sourceURL = in.url;
    sample.rgba = &rgba;
    sample.width = w;
    sample.height = h;
    sample.prob = &map;
    sample.userMask = user ? &*user : &*zeros;
    sample.threshold = in.threshold;
    // The examined plane carries its own width and height, which need not be those of the scan.
    if (t.examined) {
        sample.examined = &*t.examined;
        sample.examinedW = t.examinedW;
        sample.examinedH = t.examinedH;
    }
    sample.sweeps = t.sweeps;
    sample.leveled = t.leveled;
    sample.verdicts = t.verdicts;
    if (t.corpus) {
        if (DevCorpus::writeDevPair(*t.corpus, sample, in.kind == 2) && t.wroteToCorpus) t.wroteToCorpus();
    } else {
        // Its result is not the run's to report: the count refreshes at the end.
        (void)CorrectionStore::save(sample);
    }
}

}  // namespace

Snapshot::Training trainingOf(AppState& s, const ImageDoc& doc, bool contribute) {
    Snapshot::Training t;
    t.contribute = contribute;
    t.corpus = s.devCorpusURL();
    t.examined = doc.examined;
    t.examinedW = static_cast<int>(doc.examinedW());
    t.examinedH = static_cast<int>(doc.examinedH());
    if (auto it = s.lintSweeps.find(doc.id); it != s.lintSweeps.end()) t.sweeps = it->second;
    t.leveled.assign(doc.leveledPx.begin(), doc.leveledPx.end());
    // Sorted so that the sample lists the pixels in ascending order, whatever order the document's
    // container yields.
    std::sort(t.leveled.begin(), t.leveled.end());
    t.verdicts = doc.vetoed.get();
    // All three conditions count: a mask file in the store rules the frame out even when the
    // document holds no marks at the moment.
    t.leveledOnly = !doc.userMask && !doc.leveledPx.empty() && !SessionStore::hasMaskFile(SessionStore::key(doc.url));
    if (t.corpus) {
        // The callback is called from the run's thread, so it only posts; the state is locked and
        // used on the main thread. The weak pointer lets the state go while a frame is still in
        // work, and the URL is copied because the document is not held.
        std::weak_ptr<AppState> weak = s.weak_from_this();
        t.wroteToCorpus = [weak, url = doc.url] {
            mainloop::post([weak, url] {
                if (auto st = weak.lock()) st->noteWrittenToCorpus(url);
            });
        };
    }
    return t;
}

void secondPassOf(AppState& s, const ImageDoc& doc, Snapshot& snap) {
    snap.secondPass = s.secondPass.get();
    snap.slide = DetectionFacet::detectsAsSlide(doc.url);
    // Cleared first so that filling the same snapshot again does not list a mark twice.
    snap.skipped.clear();
    // Of three marks with no answer, an answer of true and an answer of false, the first two are
    // kept and the third is left out, so the second pass is free to repair it.
    for (const auto& m : doc.vetoed.get())
        if (!m.confirmed || *m.confirmed) snap.skipped.push_back(m);
}

namespace {

// The second detection pass over the first fill, with the lane's detector;
// the mask grows by what it repaired, and a map detected here is raised by
// the second pass's scores as Repair raises the image's map.
void lookAgain(const Snapshot& in, const ScanImage& scan, std::vector<VetoedMark> skipped, Inpainter::Result& fixed,
               std::vector<std::uint8_t>& mask, const std::optional<std::vector<std::uint8_t>>& user,
               Inpainter::PixelSet& absorbed, std::optional<std::vector<float>>& detectedHere,
               const std::function<bool()>& goOn) {
    // Without the setting or the film engine the fill, mask and map stay as the first fill left
    // them.
    if (!in.secondPass || !in.film) return;
    RepairFacet::RepairInput r;
    r.width = static_cast<int>(scan.width);
    r.height = static_cast<int>(scan.height);
    // These are the pixels as scanned; the filled ones go separately in the result, which the call
    // may change in place along with the mask.
    r.rgba = scan.rgba;
    r.rgba16 = scan.rgba16;
    r.space = scan.colorSpace;
    r.userMask = user;
    r.threshold = in.threshold;
    r.skipped = std::move(skipped);
    r.secondPassEngine = in.film;
    r.digitalEngine = in.digital;
    r.kind = in.kind;
    r.cameraScan = in.cameraScan;
    r.slide = in.slide;
    r.lama = in.lama;
    RepairFacet::StageHooks hooks;
    // The hook asks the opposite question of goOn, hence the negation.
    hooks.cancelled = [goOn] { return !goOn(); };
    RepairFacet::RepairOutput out;
    RepairFacet::lookAgain(r, hooks, fixed, mask, out);
    for (auto p : out.absorbed) absorbed.insert(static_cast<int>(p));
    // Set only for a frame detected in this run, so a map that came with the snapshot is not
    // raised. Scores only lift a value: 0.3 against a stored score of 0.8 becomes 0.8, while 0.9
    // against 0.6 stays.
    if (detectedHere)
        for (const auto& [i, score] : out.secondPass)
            if (i >= 0 && static_cast<std::size_t>(i) < detectedHere->size())
                (*detectedHere)[static_cast<std::size_t>(i)] =
                    std::max((*detectedHere)[static_cast<std::size_t>(i)], EditsPayload::probAsStored(score));
}

}  // namespace

Outcome repair(const Snapshot& in, const Policy& policy) {
    // A snapshot without a cancel object runs to the end.
    auto goOn = [cancel = in.cancel] { return !cancel || !cancel->isSet(); };
    const ScanImage scan = ScanImage::load(in.url);
    const int w = static_cast<int>(scan.width), h = static_cast<int>(scan.height);
    const std::size_t n = scan.width * scan.height;
    Outcome out;
    out.width = w;
    out.height = h;

    // A map or hand marks of another size than the scan (the file changed
    // since) are not used: the frame is detected again, without hand marks.
    std::vector<float> map;
    std::vector<VetoedMark> skipped = in.skipped;
    if (in.map && in.map->size() == n) {
        map = *in.map;
    } else {
        DetectionFacet::MapRequest r;
        r.kind = in.kind;
        r.film = in.film.get();
        r.digital = in.digital.get();
        r.cameraScan = in.cameraScan;
        r.rgba = *scan.rgba;
        r.w = w;
        r.h = h;
        r.space = scan.colorSpace;
        r.fine = in.fine;
        r.catchlights = true;
        r.shouldContinue = goOn;
        auto found = DetectionFacet::judgedMapForFrame(in.url, r);
        // The stages below index the map by pixel, so a 6000 by 4000 scan needs exactly 24,000,000
        // values.
        if (found.map.size() != n) throw DustError::save("detection gave no map of this image's size");
        map = std::move(found.map);
        // The snapshot's skipped marks belong to the detection just replaced. Fresh ones take
        // their place only when the detection was gated; otherwise the list stays empty.
        skipped.clear();
        if (found.gated) {
            // Stored before the move on the next line, which gives the list away.
            BatchVetoes::put(in.id, found.vetoes);
            skipped = std::move(found.vetoes);
        }
        // A copy for the caller, which the second pass may raise later; the local map stays as the
        // mask was made from it.
        out.map = map;
    }
    std::optional<std::vector<std::uint8_t>> user;
    if (in.userMask && in.userMask->size() == n) user = in.userMask;

    // A census frame starts its census export and teaches nothing else;
    // another frame's hand fixes (or, levelled only, an all-zero mask)
    // become a training sample.
    if (in.startCensus) {
        in.startCensus();
    } else {
        // Done before the healed ground below can replace the hand marks, so the sample pairs the
        // untouched scan with the marks as the user left them.
        captureTraining(in, *scan.rgba, static_cast<int>(w), static_cast<int>(h), map, user);
    }

    // The hand heals are part of the picture the repair starts from: the
    // marks are refined and filled on the scan with them laid in, and the
    // hand marks they healed are not filled again.
    const bool ledgerFits = in.ledgerW == 0 || (in.ledgerW == w && in.ledgerH == h);
    // A ledger width of 0 counts as fitting. With any other size that differs from the scan there
    // is no ground: the heals stay out of the starting picture and are only relaid at the end,
    // where their own size is passed along.
    std::optional<Inpainter::HealedGround> ground;
    if (ledgerFits)
        ground = Inpainter::healedGround(in.touchUps, *scan.rgba, scan.rgba16.get(), user ? &*user : nullptr, w, h);
    if (ground && !ground->user.empty()) user = std::move(ground->user);
    // Both refer into the ground or the scan without copying, so neither may be moved or reset
    // before the last use below. The 16-bit pointer is null when there is no 16-bit plane.
    const Inpainter::Bytes& base = ground ? ground->rgba : *scan.rgba;
    const Inpainter::Words* base16 = ground ? (ground->rgba16 ? &*ground->rgba16 : nullptr) : scan.rgba16.get();

    Inpainter::PreparedMask prepared = repairMask(map, user, in.threshold, w, h, &base);
    auto mask = std::move(prepared.mask);
    // Only painted pixels count as brush: marks of 0, 1, 2 give 0, 1, 0.
    std::vector<std::uint8_t> brush(n, 0);
    if (user)
        for (std::size_t i = 0; i < n; ++i) brush[i] = (*user)[i] == 1 ? 1 : 0;

    Inpainter::PixelSet absorbed;
    // This fill assigns the absorbed set and the re-heal after it inserts into it, so swapping the
    // two would lose what the re-heal reported.
    auto fixed = Inpainter::inpaint(base, base16, w, h, mask,
                                    {.brushMask = &brush,
                                     .lama = in.lama.get(),
                                     .shouldContinue = goOn,
                                     .absorbedOut = [&](const Inpainter::PixelSet& p) { absorbed = p; }});
    if (!fixed) throw DustError::save("inpaint failed");
    Inpainter::rehealLongMarksIfOn(
        fixed->rgba, fixed->rgba16 ? &*fixed->rgba16 : nullptr, base, base16, w, h, mask,
        policy.context,
        {.lama = in.lama.get(),
         .shouldContinue = goOn,
         .erased = user ? &*user : nullptr,
         .absorbedOut = [&](const Inpainter::PixelSet& p) { absorbed.insert(p.begin(), p.end()); }});
    // What the mask's growth took is repaired as the fill's own absorption is.
    for (auto p : prepared.grown) absorbed.insert(static_cast<int>(p));
    if (goOn()) lookAgain(in, scan, std::move(skipped), *fixed, mask, user, absorbed, out.map, goOn);
    // Summed after the second pass, so its marks count too; absorbed pixels outside the mask do
    // not.
    for (auto m : mask) out.masked += m;
    // The touch-ups were made over the marks as they were; where this fill
    // repaired a mark beneath one, the mark's share goes too.
    std::vector<std::uint8_t> repaired = mask;
    for (std::int64_t i : absorbed)
        if (i >= 0 && static_cast<std::size_t>(i) < repaired.size()) repaired[static_cast<std::size_t>(i)] = 1;
    // Erased pixels are cleared last, so absorption cannot claim them. With mask 1, 0, 0, absorbed
    // pixels 1 and 2 and marks 0, 0, 2, the result is 1, 1, 0.
    if (user)
        for (std::size_t i = 0; i < repaired.size() && i < user->size(); ++i)
            if ((*user)[i] == 2) repaired[i] = 0;
    // Settling compares pixel by pixel and needs heals at the scan's size; others go on as they
    // are.
    const RepairPixelPatch touchUps =
        !ledgerFits
            ? in.touchUps
            : Inpainter::settleTouchUps(in.touchUps, *scan.rgba, scan.rgba16.get(), fixed->rgba,
                                        fixed->rgba16 ? &*fixed->rgba16 : nullptr, repaired, w, h,
                                        user ? std::span<const std::uint8_t>(*user) : std::span<const std::uint8_t>());
    AppState::relayTouchUps(touchUps, in.ledgerW, in.ledgerH, fixed->rgba, fixed->rgba16 ? &*fixed->rgba16 : nullptr,
                            w, h, policy.context);
    // The last point where a cancel counts: it comes before the claims, patch and user file, so a
    // canceled frame stores none of them.
    if (!goOn()) throw DustError::save("canceled");

    const std::string key = SessionStore::key(in.url);
    SessionStore::IndexSet claims(absorbed.begin(), absorbed.end());
    SessionStore::IndexSet bridged(prepared.bridged.begin(), prepared.bridged.end());
    SessionStore::saveClaims(bridged, claims, key, w, h);
    gfx::ImageRef picture = fixed->rgba16 ? ScanImage::makeCGImage16(*fixed->rgba16, scan.width, scan.height, scan.colorSpace)
                                          : ScanImage::makeCGImage(fixed->rgba, scan.width, scan.height, scan.colorSpace);
    if (!picture) throw DustError::save("image encode failed");
    const std::string name = in.url.filename().string();
    out.patchStored = RepairPatch::write(&scan, in.url, picture, key, name).has_value();
    // When the patch is not fatal the run goes on, and the outcome's flag tells the caller that
    // nothing was stored.
    if (!out.patchStored) {
        if (policy.patchFatal) throw DustError::save("the repair could not be saved");
        dlog("batch: " + name + " repair patch not written\u2014kept in memory");
    }
    if (policy.writeTo) {
        // Copied because the policy is const and the grey profile differs from scan to scan.
        ExportFacet::UserFileArgs args = policy.writeArgs;
        args.grayProfile = scan.grayProfile();
        out.written = ExportFacet::writeUserFile(picture, *policy.writeTo, args);
        out.picture = picture;
    }
    return out;
}

}  // namespace derodedo::BatchFrame
