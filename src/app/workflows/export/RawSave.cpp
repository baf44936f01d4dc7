// Saving a repaired raw: never over the raw itself, but as a repaired DNG at
// the path the host asked for or at a free copy name beside it; a JPEG XL
// raw, which can be read but not written in its own compression, asks
// whether to write a larger DNG or a plain TIFF.

#include "app/state/AppState.h"

#include "app/workflows/opening/Handoff.h"
#include "hotfolder/FileTrouble.h"
#include "hotfolder/HandExports.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "rawdng/RawScan.h"
#include "storage/EditsIndex.h"
#include "storage/LastRun.h"
#include "storage/RepairPatch.h"

#include <sys/stat.h>

#include <algorithm>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// The refusal when a host's copy path holds a file that is not the repaired
// copy of this raw: perhaps another original, never ours to replace.
std::string notOurs(const fs::path& to, const fs::path& raw) {
    return "Nothing was saved\u2014the editor asked for the repaired raw at " + to.filename().string() +
           ", but another file is there (not a repaired copy of " + raw.filename().string() +
           "); it was left as it is.";
}

void logNotOurs(const fs::path& raw, const fs::path& to) {
    dlog("dng: save refused " + raw.filename().string() + "\u2014" + to.string() +
         " is already there and is not a repaired copy of it");
}

// Whether the repaired raw may take the host's copy path over the file that
// stands there: only over a repaired copy of this same raw (an earlier Save &
// Return, in this run or another), never over any other file, whatever path
// the hand-off named. A file judged once is not read again while it stays the
// same file with the same size and time.
class CopyPathGuard {
public:
    explicit CopyPathGuard(fs::path raw) : raw_(std::move(raw)) {}

    bool mayReplace(const fs::path& there) {
        struct stat st {};
        if (::lstat(there.c_str(), &st) != 0) return false;
        if (approved_ && same(st, *approved_)) return true;
        const bool ours = Handoff::isReturnOf(there, raw_) || DNGRepair::isRepairOf(there, raw_);
        if (ours) approved_ = st;
        return ours;
    }

private:
    static bool same(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
    }

    fs::path raw_;
    std::optional<struct stat> approved_;
};

}  // namespace

struct OpeningFacet::RawTarget {
    gfx::ImageRef repaired;
    fs::path to;  // the name it is meant to take, shown while it is written
    std::optional<fs::path> asked;
    std::optional<DNGRepair::Crop> crop;
};



std::optional<OpeningFacet::JXLSave> OpeningFacet::jxlSaveFrom(const std::string& text) {
    if (text == "ask") return JXLSave::ask;
    if (text == "tiff") return JXLSave::tiff;
    if (text == "dng") return JXLSave::dng;
    return std::nullopt;
}

std::string OpeningFacet::rawValue(JXLSave choice) {
    switch (choice) {
        case JXLSave::tiff: return "tiff";
        case JXLSave::dng: return "dng";
        case JXLSave::ask: break;
    }
    return "ask";
}

void OpeningFacet::jxlSaveChoice(const DocRef& doc, std::function<void(std::optional<JXLSave>)> answer) {
    auto& s = self();
    if (!RawScan::isJPEGXL(doc->url) || Handoff::copy(doc->url)) return answer(JXLSave::dng);
    const auto stored = jxlSaveFrom(s.settings().textOr(jxlSaveKey, "")).value_or(JXLSave::ask);
    if (stored != JXLSave::ask) return answer(stored);
    if (jxlAnswerThisLaunch) return answer(*jxlAnswerThisLaunch);
    const std::string name = doc->name();
    Alert alert;
    alert.message = "Save " + name + " as a TIFF or a DNG?";
    alert.informativeText =
        "This DNG uses JPEG XL, which Derodedo can read but not write. Saving as DNG stays raw but is 3 to 4 times "
        "larger. Saving as TIFF is a regular TIFF, without the raw data.";
    alert.buttons = {"Save as TIFF", "Save as DNG", "Cancel"};
    alert.suppressionCheckbox = "Don't ask again";
    s.alerts().present(alert, [weak = s.weak_from_this(), answer, name](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || (a.button != 0 && a.button != 1)) return answer(std::nullopt);
        const JXLSave choice = a.button == 0 ? JXLSave::tiff : JXLSave::dng;
        if (a.suppressed)
            st->settings().write(jxlSaveKey, rawValue(choice));
        else
            jxlAnswerThisLaunch = choice;
        dlog("dng: " + name + " is JPEG XL; saves as " + rawValue(choice));
        answer(choice);
    });
}

bool OpeningFacet::writeJXLAsTIFF(const DocRef& doc) {
    auto& s = self();
    const std::string name = doc->name();
    gfx::ImageRef repaired = doc->ensureCleaned();
    if (!repaired) {
        s.statusMessage = "Nothing was saved\u2014the repair of " + name + " could not be read back.";
        return false;
    }
    // The free copy name keeps the TIFF clear of existing repaired DNGs.
    const fs::path copy = DNGRepair::copyURL(doc->url);
    const fs::path base = copy.parent_path() / copy.stem();
    fs::path target = base.string() + ".tif";
    std::error_code ec;
    for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) target = base.string() + "-" + std::to_string(n) + ".tif";

    ExportFacet::UserFileArgs args;
    args.sourceURL = doc->url;
    args.adjust = doc->adjust;
    if (doc->scan) args.grayProfile = doc->scan->grayProfile();
    args.turn = s.exportTurn(*doc);
    args.straighten = doc->straighten.get();
    args.crop = doc->cropPixels();
    if (doc->hasDetection.get()) args.detectionModel = doc->detectModel;
    args.keepRaw = false;
    // A file that appeared at the name meanwhile is not replaced.
    args.replace = false;
    try {
        ExportFacet::writeUserFile(repaired, target, args);
    } catch (const std::exception& e) {
        dlog("dng: TIFF save FAILED on " + name + "\u2014" + e.what());
        s.statusMessage = e.what();
        return false;
    }
    doc->setExportedURL(target);
    dlog("dng: " + name + " saved as TIFF " + target.filename().string());
    return true;
}

void OpeningFacet::rememberRawWork(const DocRef& doc) {
    auto& s = self();
    if (!doc->scan) return;
    if (doc->hasRepair.get() && !doc->repairOnDisk) s.flushRepairToDisk(doc);
    std::optional<double> threshold;
    if (doc->hasDetection.get()) threshold = doc->repairThreshold ? *doc->repairThreshold : doc->threshold;
    EditsIndex::rememberBeforeOverwrite(doc->url, static_cast<std::int64_t>(doc->scan->width),
                                        static_cast<std::int64_t>(doc->scan->height), threshold,
                                        RepairPatch::pixelDigest(*doc->scan));
    if (doc->repairOnDisk) EditsIndex::noteRepair(doc->url, doc->repairThreshold);
}

std::string OpeningFacet::rawStageName(const std::string& stage) {
    if (stage == "Reading the raw") return "reading the raw";
    if (stage == "Carrying the repair back") return "carrying the repair back";
    if (stage == "Writing") return "writing";
    return "written";
}

// The repair read back, the destination the host asked for (else the free
// copy name as it stands now) and the host's crop; none, with the refusal said,
// when the repair cannot be read back.
std::optional<OpeningFacet::RawTarget> OpeningFacet::rawTarget(const DocRef& doc) {
    auto& s = self();
    RawTarget t;
    t.repaired = doc->ensureCleaned();
    if (!t.repaired) {
        const std::string name = doc->name();
        dlog("dng: save refused " + name + "\u2014the repair could not be read back");
        s.statusMessage = "Nothing was saved\u2014the repair of " + name + " could not be read back.";
        return std::nullopt;
    }
    t.asked = Handoff::copy(doc->url);
    t.to = t.asked ? *t.asked : DNGRepair::copyURL(doc->url);
    t.crop = Handoff::crop(doc->url);
    return t;
}

// The repaired raw through the one writer of raw copies: the name is taken
// by the finished file alone (the host's path, else the free copy name), so
// a kill during the write leaves nothing under it. At the host's path it
// replaces only a repaired copy of the same raw, as that file is when the
// name is taken; any other file there is refused before the render starts.
fs::path OpeningFacet::writeRaw(const fs::path& raw, const RawTarget& t,
                                const std::function<void(const std::string&, double)>& progress) {
    auto guard = std::make_shared<CopyPathGuard>(raw);
    std::error_code ec;
    if (t.asked && fs::exists(fs::symlink_status(*t.asked, ec)) && !guard->mayReplace(*t.asked)) {
        logNotOurs(raw, *t.asked);
        throw std::runtime_error(notOurs(*t.asked, raw));
    }
    try {
        const fs::path to =
            DNGRepair::writeCopy({.source = raw,
                                  .chosen = t.asked,
                                  .mayReplace = [guard](const fs::path& there) { return guard->mayReplace(there); }},
                                 [&](const fs::path& temporary) {
                                     return DNGRepair::render(raw, t.repaired, temporary, t.crop, progress);
                                 })
                .to;
        if (t.asked) Handoff::noteReturnWritten(to, raw);
        return to;
    } catch (const DNGRepair::NameTaken& taken) {
        logNotOurs(raw, taken.to);
        throw std::runtime_error(notOurs(taken.to, raw));
    } catch (const std::exception& e) {
        throw std::runtime_error(FileTrouble::savingFailure(
            e.what(), t.to, t.repaired ? FileTrouble::mostPictureBytes(t.repaired->width(), t.repaired->height()) : 0));
    }
}

void OpeningFacet::writeRawCopy(const DocRef& doc, std::function<void(bool)> done) {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    jxlSaveChoice(doc, [weak, doc, done](std::optional<JXLSave> choice) {
        auto st = weak.lock();
        if (!st || !choice) return done(false);
        if (*choice == JXLSave::tiff) return done(st->writeJXLAsTIFF(doc));
        auto target = st->rawTarget(doc);
        if (!target) return done(false);
        st->rememberRawWork(doc);
        fs::path written;
        LastRun::saveBegan(doc->url, target->to);
        try {
            written = writeRaw(doc->url, *target);
        } catch (const std::exception& e) {
            LastRun::saveEnded(doc->url);
            dlog("dng: save FAILED on " + doc->name() + "\u2014" + e.what());
            st->statusMessage = e.what();
            return done(false);
        }
        LastRun::saveEnded(doc->url);
        HandExports::record(written);
        doc->setExportedURL(written);
        done(true);
    });
}

// The render off the main thread; progress and the end come back to it.
void OpeningFacet::runRawSave(const DocRef& doc, const RawTarget& target, bool withBar, std::function<void(bool)> done) {
    auto& s = self();
    s.rawSaveRunning = true;
    // Until it ends, the next launch would tell a kill and clear what it left.
    LastRun::saveBegan(doc->url, target.to);
    const std::string shown = target.to.filename().string();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, doc, target, shown, withBar, done] {
        std::string error;
        fs::path written;
        try {
            written = writeRaw(doc->url, target, [weak, shown, withBar](const std::string& stage, double) {
                if (!withBar) return;
                mainloop::post([weak, shown, stage] {
                    if (auto st = weak.lock()) st->batchProgress = shown + ": " + rawStageName(stage);
                });
            });
            HandExports::record(written);
        } catch (const std::exception& e) {
            error = e.what();
        }
        mainloop::post([weak, doc, written, error, done] {
            LastRun::saveEnded(doc->url);
            auto st = weak.lock();
            if (!st) return;
            if (!error.empty()) {
                dlog("dng: save FAILED on " + doc->name() + "\u2014" + error);
                st->statusMessage = error;
            } else {
                doc->setExportedURL(written);
            }
            st->rawSaveRunning = false;
            done(error.empty());
        });
    });
}

void OpeningFacet::saveRawAndReturn(const DocRef& doc) {
    auto& s = self();
    if (s.rawSaveRunning) return;
    // What ends a saved raw, with the name of the file written.
    auto saved = [weak = s.weak_from_this(), doc](const std::string& shown) {
        auto st = weak.lock();
        if (!st) return;
        if (st->closeAfterSaveBack.get() && doc->viaOpenEvent && st->returnMayEndRoundTrip()) {
            const bool left = std::any_of(st->docs->begin(), st->docs->end(),
                                          [&](const DocRef& d) { return st->isStillToReturn(*d); });
            if (!left)
                st->finishRoundTrip(shown, false);
            else
                st->statusMessage = st->stillOpenStatus(shown);
            return;
        }
        st->statusMessage = st->closeAfterSaveBack.get() && doc->viaOpenEvent
                                ? "Saved " + shown + "\u2014your other work is open, so Derodedo stayed running."
                                : "Saved " + shown + "\u2014the original raw is untouched.";
    };
    // A JPEG XL raw is asked about here too, as every raw save asks: a DNG
    // written without the question would be several times the size the user
    // may have declined.
    jxlSaveChoice(doc, [weak = s.weak_from_this(), doc, saved](std::optional<JXLSave> choice) {
        auto st = weak.lock();
        if (!st || !choice || st->rawSaveRunning) return;
        if (*choice == JXLSave::tiff) {
            if (st->writeJXLAsTIFF(doc)) saved(doc->exportedURL()->filename().string());
            return;
        }
        auto target = st->rawTarget(doc);
        if (!target) return;
        st->rememberRawWork(doc);
        const std::string shown = target->to.filename().string();
        st->statusMessage = "Saving " + shown + "\u2026";
        st->returnBar = true;
        st->batchTotal = 1;
        st->batchDone = 0;
        st->batchProgress = shown;
        st->runRawSave(doc, *target, true, [weak = st->weak_from_this(), doc, saved](bool ok) {
            auto st2 = weak.lock();
            if (!st2) return;
            st2->batchDone = 1;
            st2->returnBar = false;
            // The name the file took: another save may have taken the one shown.
            if (ok) saved(doc->exportedURL()->filename().string());
        });
    });
}

void OpeningFacet::writeBackThen(const DocRef& doc, std::function<void(bool)> done) {
    if (ScanImage::isRaw(doc->url)) return writeRawCopy(doc, std::move(done));
    done(writeBack(doc));
}

void OpeningFacet::writeBackAsync(const DocRef& doc, std::function<void(bool)> done) {
    if (!ScanImage::isRaw(doc->url)) return done(writeBack(doc));
    std::weak_ptr<AppState> weak = self().weak_from_this();
    jxlSaveChoice(doc, [weak, doc, done](std::optional<JXLSave> choice) {
        auto st = weak.lock();
        if (!st || !choice) return done(false);
        if (*choice == JXLSave::tiff) return done(st->writeJXLAsTIFF(doc));
        auto target = st->rawTarget(doc);
        if (!target) return done(false);
        st->rememberRawWork(doc);
        st->runRawSave(doc, *target, false, done);
    });
}

}  // namespace derodedo
