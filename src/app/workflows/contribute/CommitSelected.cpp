// Committing the hand corrections of chosen images as training samples:
// the choice and its question on the main thread, then one image at a time,
// loading what is missing and writing the sample off the main thread, the
// decoded pixels of every image but the current one let go after it.

#include "app/state/AppState.h"

#include "contribute/DevCorpus.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace derodedo {

namespace fs = std::filesystem;

// The state of one commit run, shared by the main thread steps and the worker closures that hand
// it on. The lists and counters change on the main thread; the worker reads the corpus path and
// nothing else from it.
struct ContributeFacet::CommitRun {
    std::vector<DocRef> list;
    // Set: developer pairs go to this folder. Empty: samples go to the contribution queue. It is
    // settled once at the start, so one run has one destination.
    std::optional<fs::path> corpus;
    std::function<void()> completion;
    // Index of the image to take next. It is raised as an image is picked, so during the work it
    // equals that image's position counted from one.
    std::size_t next = 0;
    // An image with a detection whose map could not be loaded counts as unreadable; the other
    // failures are named in notSaved.
    std::int64_t committed = 0, tooLarge = 0, unreadable = 0;
    std::vector<std::string> notSaved;
};

// ---- The store as the state sees it.

std::int64_t ContributeFacet::correctionStoreCount() { return CorrectionStore::count(); }

bool ContributeFacet::correctionIsPending(const fs::path& sourceURL) { return CorrectionStore::isPending(sourceURL); }

bool ContributeFacet::discardCorrection(const fs::path& sourceURL) { return CorrectionStore::discard(sourceURL); }

bool ContributeFacet::writeDevPair(const fs::path& corpus, const CorrectionStore::Sample& sample, bool digital) {
    return DevCorpus::writeDevPair(corpus, sample, digital);
}

// ---- One image's material.

CorrectionStore::Sample ContributeFacet::SampleMaterial::sample(const std::string& kind) const {
    // The sample borrows: its rgba, prob, userMask and examined pointers look into this material,
    // so the material must outlive it. commitLoaded keeps the material in a shared pointer held by
    // the worker for the whole write.
    CorrectionStore::Sample s;
    s.sourceURL = url;
    s.rgba = rgba.get();
    s.width = width, s.height = height;
    s.prob = prob ? &*prob : nullptr;
    s.userMask = &user;
    s.threshold = threshold;
    s.kind = kind;
    s.examined = examined ? &*examined : nullptr;
    s.examinedW = examinedW, s.examinedH = examinedH;
    s.sweeps = sweeps;
    s.leveled = leveled;
    s.verdicts = verdicts;
    return s;
}

ContributeFacet::SampleMaterial ContributeFacet::gatherSample(ImageDoc& doc, std::vector<std::uint8_t> marks) {
    auto& s = self();
    SampleMaterial m;
    m.url = doc.url;
    if (doc.scan) {
        // Shares the pixel buffer instead of copying it, so the worker still has its pixels if the
        // document lets go of its own.
        m.rgba = doc.scan->rgba;
        m.width = static_cast<int>(doc.scan->width), m.height = static_cast<int>(doc.scan->height);
    }
    m.threshold = static_cast<float>(doc.threshold);
    // A copy of the map, because it is moved into foldVerdicts; the document's own map stays as it
    // is.
    std::optional<std::vector<float>> prob;
    if (auto map = doc.probMap()) prob = *map;
    const auto& vetoed = doc.vetoed.get();
    std::tie(m.user, m.prob) = RepairFacet::foldVerdicts(vetoed, std::move(marks), std::move(prob));
    // The test asks whether the mark has been answered, not what the answer was. Unanswered marks
    // are left out.
    for (const auto& v : vetoed)
        if (v.confirmed) m.verdicts.push_back(v);
    doc.verdictsUnsent = false;
    m.digital = s.effectiveKind(doc) == 2;
    m.examined = doc.examined;
    m.examinedW = static_cast<int>(doc.examinedW()), m.examinedH = static_cast<int>(doc.examinedH());
    // Looked up with find, so an image without sweeps adds no empty entry to the table.
    if (auto it = s.lintSweeps.find(doc.id); it != s.lintSweeps.end()) m.sweeps = it->second;
    m.leveled.assign(doc.leveledPx.begin(), doc.leveledPx.end());
    // Sorted so that the sample lists the pixels in ascending order, whatever order the document
    // holds them in.
    std::sort(m.leveled.begin(), m.leveled.end());
    return m;
}

// ---- The entry.

void ContributeFacet::contributeSelected(const std::optional<std::set<std::string>>& ids,
                                         std::function<void()> completion) {
    auto& s = self();
    // Refers to the parameter, so it is for returns made inside this call. The closures that run
    // later carry their own copy of completion.
    auto done = [&completion] {
        if (completion) completion();
    };
    const bool contributing = s.contributeTrainingData.get();
    // Either destination is enough to go on: the contribution setting or a developer corpus.
    if (!contributing && !s.devCorpusURL()) {
        dlog("commit: refused\u2014contribute off and no dev corpus");
        s.statusMessage = displayText("Turn on \u201CContribute Corrections\u201D in Settings (\u2318,) first.");
        return done();
    }
    // While a run is going, a new request ends here at once; its images are not added to that run.
    if (s.committingCorrections.get()) return done();

    std::set<std::string> chosen;
    if (ids) {
        chosen = *ids;
    } else if (auto inView = s.selectionInView(); inView.size() < 2) {
        // With none or one image selected in view, the current image is taken; with no current
        // image the choice stays empty.
        if (auto cur = s.currentID.get()) chosen.insert(*cur);
    } else {
        chosen = std::move(inView);
    }
    // Sample images are struck out even when the caller named their ids.
    for (const auto& d : s.docs.get())
        if (d->isSample) chosen.erase(d->id);

    // Walking the documents puts both lists in document order. A chosen image without edits lands
    // in neither, though the log line below still counts it among the selected.
    std::vector<DocRef> already, list;
    for (const auto& d : s.docs.get()) {
        if (!chosen.contains(d->id) || !d->hasEdits) continue;
        (d->editsCommitted ? already : list).push_back(d);
    }
    if (!already.empty()) dlog("commit: skipping " + std::to_string(already.size()) + " frame(s) already committed");
    const bool dev = s.devCorpusURL().has_value();
    dlog("commit: " + std::to_string(list.size()) + " of " + std::to_string(chosen.size()) +
         " selected have uncommitted edits; dev=" + (dev ? "true" : "false") +
         " contribute=" + (contributing ? "true" : "false"));

    // Owns the list and the completion by value, because it may run long after this call has
    // returned, when the question is answered.
    auto start = [weak = s.weak_from_this(), list, completion] {
        auto st = weak.lock();
        if (!st) return;
        if (list.empty()) {
            st->statusMessage = "No brush-edited images in the selection\u2014corrections are your added/erased marks.";
            if (completion) completion();
            return;
        }
        // Stays set until commitSummary clears it. Each branch of the steps that follow must
        // therefore lead back to commitNext, or every later commit would be turned away as busy.
        st->committingCorrections = true;
        auto run = std::make_shared<CommitRun>();
        run->list = list;
        run->corpus = st->devCorpusURL();
        run->completion = completion;
        dlog(std::string("commit: destination ") + (run->corpus ? "dev corpus" : "contribution queue"));
        mainloop::post([weak, run] {
            if (auto again = weak.lock()) again->commitNext(run);
        });
    };
    // Ids given by the caller and lists of fewer than two images go ahead without a question. An
    // empty list goes through start as well, which reports that there is nothing to commit.
    if (ids || list.size() < 2) return start();

    const std::string n = std::to_string(list.size());
    Alert alert;
    alert.message = "Commit " + n + " images for training?";
    alert.informativeText = "This sends the corrections from " + n + " selected images";
    if (already.size() == 1)
        alert.informativeText += " (1 already-committed image will be skipped)";
    else if (already.size() > 1)
        alert.informativeText += " (" + std::to_string(already.size()) + " already-committed images will be skipped)";
    alert.informativeText += ". Only the current image is committed if you select just it.";
    alert.buttons = {"Commit " + n, "Cancel"};
    s.alerts().present(alert, [weak = s.weak_from_this(), start, completion](const AlertAnswer& answer) {
        auto st = weak.lock();
        if (!st) return;
        // Button 0 is the first entry of alert.buttons, the commit button; changing the order
        // there changes the meaning here.
        if (answer.button == 0) return start();
        st->statusMessage = "Nothing committed.";
        if (completion) completion();
    });
}

// ---- The run, one image at a time.

void ContributeFacet::commitNext(const std::shared_ptr<CommitRun>& run) {
    auto& s = self();
    // Reached after the last image has been dealt with, whether it was saved or not.
    if (run->next >= run->list.size()) return commitSummary(run);
    const DocRef doc = run->list[run->next++];
    // The index has already moved on, so the first of three images shows as 1/3.
    s.statusMessage = "Committing corrections\u2026 " + std::to_string(run->next) + "/" + std::to_string(run->list.size());

    // Noted before any reload and handed on, so commitLoaded compares the loaded map with what the
    // document claimed when it was picked.
    const bool hadDetection = doc->hasDetection.get();
    const bool mapMissing = hadDetection && !doc->probMap();
    // The document says it has edits but their mask is not in memory, so it has to be fetched from
    // the session store.
    const bool marksMissing = doc->hasEdits && !doc->userMask;
    // With everything in memory no worker is needed for loading, and the image goes straight on.
    if (!mapMissing && !marksMissing && doc->scan) return commitLoaded(run, doc, hadDetection);

    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, run, doc, hadDetection, mapMissing, marksMissing] {
        std::optional<LoadingFacet::LoadedDoc> loaded;
        try {
            // Asks for the map and the marks only where they are missing; an image that lacks just
            // its scan passes false for both.
            loaded = LoadingFacet::loadEverything(doc->url, SessionStore::key(doc->url), mapMissing, marksMissing,
                                                  EnginesFacet::displayMaxDim, std::nullopt);
        } catch (...) {
        }
        // Held by shared pointer so the main thread can move the loaded data out of it into adopt
        // instead of copying it.
        auto shared = std::make_shared<std::optional<LoadingFacet::LoadedDoc>>(std::move(loaded));
        mainloop::post([weak, run, doc, hadDetection, shared] {
            auto st = weak.lock();
            if (!st) return;
            // Empty when the load threw. The image is named in the summary and the run goes on
            // with the next one.
            if (!*shared) {
                run->notSaved.push_back(doc->name() + ": the file could not be reopened");
                dlog("commit: " + doc->name() + " skipped\u2014reload failed");
                return st->commitNext(run);
            }
            // Has to come first, since commitLoaded reads the map, the mask and the scan from the
            // document.
            st->adopt(std::move(**shared), doc);
            st->commitLoaded(run, doc, hadDetection);
        });
    });
}

void ContributeFacet::commitLoaded(const std::shared_ptr<CommitRun>& run, const DocRef& doc, bool hadDetection) {
    auto& s = self();
    const bool current = s.currentID.get() == doc->id;
    // A detection whose map is still missing is not sent, as the sample would go out without the
    // probabilities it should carry. It gets its own count because the advice differs: detect
    // again.
    if (hadDetection && !doc->probMap()) {
        ++run->unreadable;
        if (!current) doc->evictPixels();
        return commitNext(run);
    }
    const auto& vetoed = doc->vetoed.get();
    const bool answered = std::any_of(vetoed.begin(), vetoed.end(), [](const VetoedMark& m) { return m.confirmed.has_value(); });
    std::optional<std::vector<std::uint8_t>> marks;
    if (doc->scan) {
        const auto n = static_cast<std::size_t>(doc->width * doc->height);
        // Without painted marks, a blank layer stands in if there are levelled pixels or answered
        // marks to send. A mask file on disk rules that out: marks exist there which did not load,
        // and zeros would misstate them.
        if (doc->userMask)
            marks = *doc->userMask;
        else if ((!doc->leveledPx.empty() || answered) && !SessionStore::hasMaskFile(SessionStore::key(doc->url)))
            marks = std::vector<std::uint8_t>(n, 0);
        // A mark layer of another size than the scan is no layer to send.
        if (marks && marks->size() != n) marks.reset();
    }
    // Census frames go out through the census export and are not written as samples; they add to
    // none of the run's counters.
    if (marks && s.isCensusFrame(*doc)) {
        s.exportCensus(doc);
        return commitNext(run);
    }
    if (!marks) {
        run->notSaved.push_back(doc->name() + ": no edits to send");
        dlog("commit: " + doc->name() + " skipped\u2014scan=" + (doc->scan ? "true" : "false") +
             " userMask=" + (doc->userMask ? "true" : "false"));
        return commitNext(run);
    }

    // Gathered on the main thread before the worker starts, so the worker does not read the
    // document's pixels or marks while they may change.
    auto material = std::make_shared<SampleMaterial>(gatherSample(*doc, std::move(*marks)));
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, run, doc, material] {
        CorrectionStore::SaveResult result;
        if (!run->corpus) {
            result = CorrectionStore::save(material->sample("correction"));
        } else if (writeDevPair(*run->corpus, material->sample(), material->digital)) {
            result = {CorrectionStore::Saved::saved};
            mainloop::post([weak, url = doc->url] {
                if (auto st = weak.lock()) st->noteWrittenToCorpus(url);
            });
        }
        mainloop::post([weak, run, doc, result] {
            if (auto st = weak.lock()) st->commitSaved(run, doc, result);
        });
    });
}

// Books the outcome on the main thread, then goes on to the next image. Saved and too large both
// mark the edits as committed, so a later commit skips the frame while that flag stands; the other
// outcomes leave it open to another try.
void ContributeFacet::commitSaved(const std::shared_ptr<CommitRun>& run, const DocRef& doc,
                                  CorrectionStore::SaveResult result) {
    auto& s = self();
    using S = CorrectionStore::Saved;
    const std::string name = doc->name();
    auto notSaved = [&](const std::string& why, const char* kase) {
        run->notSaved.push_back(name + ": " + why);
        dlog("commit: " + name + " not saved\u2014" + kase);
    };
    switch (result.kind) {
    case S::saved:
        ++run->committed;
        doc->editsCommitted = true;
        doc->lastCommitSaved = true;
        break;
    case S::skippedTooLarge: {
        ++run->tooLarge;
        doc->editsCommitted = true;
        char pct[32];
        // Coverage is a fraction: 0.125 is logged as 12.5%.
        std::snprintf(pct, sizeof pct, "%.1f", result.coverage * 100);
        dlog("commit: " + name + " skipped\u2014brushed coverage " + pct + "% too large");
        break;
    }
    case S::skippedLowDisk: notSaved("not enough free disk space", "skippedLowDisk"); break;
    case S::noSignal: notSaved("no added marks and nothing erased over dust", "noSignal"); break;
    case S::failed: notSaved("could not be written", "failed"); break;
    }
    // The write is over by now, so the pixels can go. Letting them go image by image keeps a long
    // run from holding every decoded scan at once; the current image keeps its own.
    if (s.currentID.get() != doc->id) doc->evictPixels();
    commitNext(run);
}

void ContributeFacet::commitSummary(const std::shared_ptr<CommitRun>& run) {
    auto& s = self();
    std::string message;
    if (!run->corpus) {
        // Read again from the store once all samples are written, ahead of the upload.
        s.correctionCount = CorrectionStore::count();
        s.uploadCorrections(false);
        message = run->committed == 1 ? std::string("Committed 1 correction for training\u2014uploading. Nothing "
                                                    "written to your files.")
                                      : "Committed " + std::to_string(run->committed) +
                                            " corrections for training\u2014uploading. Nothing written to your files.";
        if (run->tooLarge > 0)
            message += " (" + std::to_string(run->tooLarge) + " skipped: brushed area too large to be dust.)";
        if (run->unreadable > 0)
            message += " (" + std::to_string(run->unreadable) +
                       " skipped: the saved detection couldn't be read\u2014re-run Detect and commit again.)";
        if (!run->notSaved.empty()) {
            message += " Not saved: ";
            // The separator goes before every entry but the first, so two entries read "a; b."
            // with the full stop added below.
            for (std::size_t i = 0; i < run->notSaved.size(); ++i) message += (i ? "; " : "") + run->notSaved[i];
            message += ".";
        }
    } else {
        message = "DEV\u2014" + std::to_string(run->committed) + " full-res pair" + (run->committed == 1 ? "" : "s") +
                  " \u2192 corpus.";
        if (run->unreadable >= 1)
            message += " " + std::to_string(run->unreadable) + " SKIPPED\u2014detection unreadable, re-Detect first.";
    }
    // Set after the upload call, so this text replaces any status line written during that call.
    s.statusMessage = message;
    s.scheduleSessionSave();
    if (run->completion) run->completion();
    // Releases the flag that start set; from here contributeSelected accepts another run.
    s.committingCorrections = false;
}

}  // namespace derodedo
