// The per-file pipeline: one scan from In to a repaired output, a frame set
// aside for review, a frame held for a later pass, or a failure, with nobody
// at the controls. It never throws: every failure becomes a result.
//
// The road, in order: camera-scan test, turn decision, load, detection,
// catchlight guard, the file's crop, coverage, second look, preview,
// judgement; then mask preparation, repair, re-heal, tone, turn, print size,
// write (to Out, or over the original), check, claim, log, and the original
// archived, removed or left.

#include "hotfolder/HotFolderEngine.h"

#include "hotfolder/FileTrouble.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "detection/extras/CatchlightGuard.h"
#include "imaging/PictureGeometry.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/GuardedDelete.h"
#include "platform/MainLoop.h"
#include "platform/graphics/ImageFile.h"
#include "platform/graphics/ImageThumbnail.h"
#include "rawdng/DNGRepair.h"
#include "rawdng/RawScan.h"
#include "repair/core/Inpainter.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/RepairMask.h"
#include "repair/live/LiveHeal.h"
#include "repair/matching/SectionReheal.h"
#include "tone/AdjustmentState.h"
#include "tone/Adjustments.h"
#include "detection/extras/OrientationDetector.h"
#include "detection/extras/RollLines.h"
#include "storage/VetoedMark.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

using Outcome = HotFolderEngine::Outcome;
using Result = HotFolderEngine::ProcessResult;

// Whether a file is a camera capture of film, remembered per path and
// modification time: a held frame is asked about on every pass.
bool isCameraScan(const fs::path& url) {
    static std::mutex lock;
    static std::map<std::string, std::pair<std::int64_t, bool>> verdicts;
    struct stat st;
    if (::stat(url.c_str(), &st) != 0) return DetectionEngine::cameraScanReason(url).has_value();
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard g(lock);
        auto it = verdicts.find(url.string());
        if (it != verdicts.end() && it->second.first == mtime) return it->second.second;
    }
    const bool camera = DetectionEngine::cameraScanReason(url).has_value();
    std::lock_guard g(lock);
    // Emptied now and then, so a watch of many days keeps it small.
    if (verdicts.size() >= 4000) verdicts.clear();
    verdicts[url.string()] = {mtime, camera};
    return camera;
}

bool hasOrientationFlag(const fs::path& url) {
    auto props = gfx::readImageProperties(url);
    return props && props->orientation && *props->orientation != 1;
}

// Copies mode, owner and extended attributes of `from` onto `to` before
// `to` replaces it, so the replaced original keeps what the user set.
void keepAttributes(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return;
    ::chmod(to.c_str(), st.st_mode & 07777);
    [[maybe_unused]] int r = ::chown(to.c_str(), st.st_uid, st.st_gid);
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::string names(static_cast<std::size_t>(size), '\0');
    if (::listxattr(from.c_str(), names.data(), names.size()) != size) return;
    for (std::size_t i = 0; i < names.size();) {
        const std::string name = names.c_str() + i;
        i += name.size() + 1;
        const ssize_t n = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (n < 0) continue;
        std::string value(static_cast<std::size_t>(n), '\0');
        if (::getxattr(from.c_str(), name.c_str(), value.data(), value.size()) == n)
            ::setxattr(to.c_str(), name.c_str(), value.data(), value.size(), 0);
    }
}

struct Run {
    const HotFolderEngine::Job& job;
    HotFolderEngine::LaneContext& ctx;
    std::string name;
    bool cameraScan = false;
    std::string rotateNote, cropNote;
    int turned = 0;
    std::optional<std::string> startStamp;
    ScanImage scan;
    std::vector<float> prob;
    int width = 0, height = 0;
    std::int64_t inside = 0, masked = 0, area = 0;
    double coverage = 0;
    int skipped = 0;
    std::vector<std::vector<int>> skippedBoxes;
    std::vector<VetoedMark> vetoed;
    std::unordered_set<std::int64_t> bridged, absorbed;
    Inpainter::Mask mask;
    HotFolderEngine::Overlay preview;
    std::function<bool()> goOn;

    Run(const HotFolderEngine::Job& j, HotFolderEngine::LaneContext& c) : job(j), ctx(c) {
        name = job.source.filename().string();
        auto cancel = job.cancel;
        goOn = [cancel] { return !cancel || !cancel->isSet(); };
    }
    void log(const std::string& action) const {
        HotFolderEngine::appendQCLog(job.input, name, coverage, action);
    }
    Result withPreview(Outcome o) const {
        Result r = Result::only(o);
        r.previewRGBA = preview.rgba;
        r.previewW = preview.w;
        r.previewH = preview.h;
        return r;
    }
};

// The common failure handler: a stop is a cancel, anything else a failure
// logged once with its text.
Result failure(Run& run, const std::exception& e) {
    if (run.job.cancel && run.job.cancel->isSet()) return Result::only(Outcome::canceled);
    HotFolderEngine::appendQCLog(run.job.input, run.name, 0, std::string("ERROR ") + e.what());
    return Result::only(Outcome::failed, std::string(e.what()));
}

// Step 2: the turn from faces and the roll. False when the frame is held.
bool decideTurn(Run& run) {
    if (!run.job.autoRotate) return true;
    if (hasOrientationFlag(run.job.source)) {
        run.rotateNote = " · rotate: left alone, carries an orientation flag";
        return true;
    }
    const std::string stamp = HotFolderEngine::fileStamp(run.job.source).value_or("");
    std::optional<HotFolderEngine::Guess> guess;
    if (auto cached = run.ctx.faceGuess(stamp)) {
        guess = *cached;
    } else {
        auto thumb = gfx::makeThumbnail(run.job.source, 1400);
        if (thumb.image)
            if (auto g = OrientationDetector::guess(thumb.image)) guess = HotFolderEngine::Guess{g->degrees, g->weight};
        run.ctx.rememberFaceGuess(stamp, guess);
    }
    const auto decision = run.ctx.turnDecision(guess);
    if (decision.hold) return false;
    run.turned = ((decision.degrees % 360) + 360) % 360;
    run.rotateNote = run.turned ? " · turned " + std::to_string(run.turned) + "° " + decision.why
                                : " · upright " + decision.why;
    return true;
}

// Steps 7–13: detection, guards, crop, coverage, second look, preview.
// Step 9: lines the detector's marks trace across the frame, repaired in
// the frame, and the marks that only traced them cleared.
void fixMarkedLines(Run& run) {
    const auto seeds = RollLines::seeds(run.prob, run.width, run.height);
    if (seeds.empty()) return;
    std::vector<std::uint8_t> rgba(*run.scan.rgba);
    std::optional<std::vector<std::uint16_t>> rgba16;
    if (run.scan.rgba16) rgba16 = *run.scan.rgba16;
    const auto fixed = RollLines::fix(seeds, rgba, rgba16 ? std::span<std::uint16_t>(*rgba16) : std::span<std::uint16_t>(),
                                      run.width, run.height);
    if (fixed.empty()) return;
    auto made = HotFolderEngine::withPixels(run.scan, std::move(rgba), std::move(rgba16));
    if (!made) return;
    run.scan = std::move(*made);
    const auto cleared = HotFolderEngine::clearLineMarks(run.prob, fixed, run.width, run.height, run.job.threshold);
    std::string list;
    for (const auto& s : seeds)
        list += (list.empty() ? "" : ", ") + std::string(s.axis == RollLines::Axis::cols ? "x" : "y") + " " +
                std::to_string(s.at);
    dlog("rolllines: " + run.name + ": " + std::to_string(fixed.size()) + " line(s) from the detector's marks (" + list +
         "), " + std::to_string(cleared) + " line-mark px cleared");
}

void detect(Run& run) {
    const bool invert = run.job.isRaw && run.scan.rawPositive && DNGRepair::slideInvert();
    std::vector<std::uint8_t> inverted;
    if (invert) inverted = DNGRepair::invertedForDetection(*run.scan.rgba);
    const std::span<const std::uint8_t> picture =
        invert ? std::span<const std::uint8_t>(inverted) : std::span<const std::uint8_t>(*run.scan.rgba);
    run.prob = run.job.detection->probabilityMap(picture, run.width, run.height, std::nullopt, run.cameraScan,
                                                 run.scan.colorSpace, run.goOn);
    if (invert && DNGRepair::slideJoin()) {
        auto positive = run.job.detection->probabilityMap(*run.scan.rgba, run.width, run.height, std::nullopt, run.cameraScan,
                                                          run.scan.colorSpace, run.goOn);
        for (std::size_t i = 0; i < run.prob.size() && i < positive.size(); ++i)
            run.prob[i] = std::max(run.prob[i], positive[i]);
    }
    CatchlightGuard::protect(run.prob, *run.scan.rgba, run.width, run.height);
    if (run.job.removeRollLines) fixMarkedLines(run);
    // The pixels after the line fix, which may have replaced them.
    const auto& rgba = *run.scan.rgba;
    const float threshold = run.job.threshold;
    if (const auto& crop = run.scan.rawFileCrop) {
        std::int64_t dropped = 0;
        for (std::size_t k = 0; k < run.prob.size(); ++k) {
            const int x = static_cast<int>(k % run.width), y = static_cast<int>(k / run.width);
            if (crop->contains(x, y)) {
                ++run.inside;
            } else {
                if (run.prob[k] > threshold) ++dropped;
                run.prob[k] = 0;
            }
        }
        dlog("hotfolder: " + run.name + ": detection kept to the crop in the file, " + std::to_string(dropped) +
             " marked px outside it dropped");
        run.cropNote = " · inside the file's crop";
    }
    for (float p : run.prob) run.masked += p > threshold;
    run.area = run.inside >= 1 ? run.inside : static_cast<std::int64_t>(run.width) * run.height;
    run.coverage = run.area > 0 ? static_cast<double>(run.masked) / static_cast<double>(run.area) : 0;
    if (run.job.secondLook) {
        if (auto stats = Verifier::gate(run.prob, rgba, run.width, run.height, true, run.goOn)) {
            run.skipped = stats->vetoed;
            run.skippedBoxes = stats->vetoedBoxes;
            run.vetoed = VetoedMark::from(*stats);
        }
    }
    run.mask.assign(run.prob.size(), 0);
    for (std::size_t i = 0; i < run.prob.size(); ++i) run.mask[i] = run.prob[i] > threshold;
    run.preview = HotFolderEngine::overlayRGBA(rgba.data(), run.width, run.height, run.prob.data(), threshold, 1200);
    HotFolderEngine::ring(run.skippedBoxes, run.preview.rgba, run.preview.w, run.preview.h, run.width, run.height);
}

// Step 15: the mask that goes into the repair.
void prepareMask(Run& run) {
    if (Inpainter::envIs("DERODEDO_HOT_LEGACY", "1")) {
        run.mask = Inpainter::dilate(run.mask, run.width, run.height, 2);
        return;
    }
    Inpainter::PreparedMask prepared = Inpainter::prepareRepairMask(
        run.mask, run.width, run.height, {.rgba = run.scan.rgba.get(), .map = &run.prob, .shouldContinue = run.goOn});
    // The hot folder keeps what the growth took with the bridged pixels.
    run.bridged.insert(prepared.grown.begin(), prepared.grown.end());
    run.bridged.insert(prepared.bridged.begin(), prepared.bridged.end());
    run.mask = std::move(prepared.mask);
}

Result flaggedDelivery(Run& run) {
    if (run.ctx.openNow()) return run.withPreview(Outcome::flagged);
    Result r = run.withPreview(Outcome::flagged);
    r.movedTo = HotFolderEngine::archive(run.job.source, run.job.input, HotFolderEngine::reviewDir);
    if (run.job.isRaw && r.movedTo) HotFolderEngine::moveRawPayloads(run.job.source, *r.movedTo);
    HotFolderEngine::keepDetection(run.prob, run.width, run.height, r.movedTo.value_or(run.job.source),
                                   run.job.threshold, run.vetoed, std::nullopt, run.ctx);
    return r;
}

bool sameStamp(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// A repaired frame on its way out: the repaired pixels, and (not for a raw
// DNG) the picture to write with its turn, detector stamp and print DPI.
struct Delivery {
    const std::vector<std::uint8_t>* rgba = nullptr;
    const std::vector<std::uint16_t>* rgba16 = nullptr;
    gfx::ImageRef final;
    std::optional<int> dpi, orientation;
    std::string model;
};

// The picture to write: tone, turn and print size on the repair. A raw DNG
// is written from its 16-bit pixels instead. The failure's result when
// neither can be had.
std::optional<Result> finishPicture(Run& run, const gfx::ImageRef& picture, Delivery& d) {
    if (!run.job.isRaw) {
        AdjustmentState tone;
        if (run.job.desaturate) tone.saturation = 0;
        if (run.job.levelsClip)
            if (auto b = Adjustments::autoLevelsBounds(*picture, *run.job.levelsClip)) {
                tone.blackPoint = b->black;
                tone.whitePoint = b->white;
            }
        gfx::ImageRef toned = tone.isIdentity() ? picture : Adjustments::renderForExport(picture, tone);
        if (!toned) {
            run.log("ERROR tone render failed");
            return Result::only(Outcome::failed, "The tone settings could not be applied.");
        }
        if (run.turned)
            if (auto t = PictureGeometry::rotated(toned, run.turned)) toned = t;
        std::tie(d.final, d.dpi) = ScanImage::applying(run.job.printSize, toned);
        if (run.job.sixteenBitTIFF && d.final && d.final->bitsPerComponent() < 16) {
            if (auto deep = ScanImage::sixteenBit(d.final))
                d.final = deep;
            else
                dlog("hotfolder: " + run.name + ": no memory for its 16-bit copy; written with 8 bits");
        }
    } else if (!d.rgba16) {
        run.log("ERROR raw repair has no 16-bit picture");
        return Result::only(Outcome::failed, "The raw repair had no 16-bit picture to save.");
    }
    return std::nullopt;
}

// The detection and the repair kept under the original's key.
void keepRepair(Run& run, const Delivery& d, const fs::path& original) {
    HotFolderEngine::KeptRepair repair;
    repair.scan = &run.scan;
    repair.rgba = d.rgba;
    repair.rgba16 = d.rgba16;
    repair.bridged = run.bridged;
    repair.absorbed = run.absorbed;
    HotFolderEngine::keepDetection(run.prob, run.width, run.height, original, run.job.threshold, run.vetoed, repair,
                                   run.ctx);
}

// The repair written to a temporary beside the original; the failure's
// result (the temporary gone) when it does not read back.
std::optional<Result> writeTemporary(Run& run, const Delivery& d, const fs::path& temp) {
    if (run.job.isRaw) {
        DNGRepair::render(run.job.source, *d.rgba16, run.width, run.height, temp, std::nullopt,
                          DNGRepair::viewFile(run.job.source));
        if (!DNGRepair::readsBack(temp, run.job.source)) {
            guarded::removeFileByName(temp);
            run.log("ERROR repaired DNG did not read back; original left as it was");
            return Result::only(Outcome::failed,
                                "The repaired DNG did not read back, so the original was left as it was.");
        }
        if (!DNGRepair::undoSurvivesLightroom(temp)) {
            guarded::removeFileByName(temp);
            run.log("SKIPPED undo record would not survive Lightroom; original left as it was");
            return Result::only(Outcome::failed,
                                "This DNG's maker keeps its own data where Lightroom saves Derodedo's undo "
                                "record, so the original was left as it was.");
        }
    } else {
        ScanImage::write(d.final, temp, run.job.source, run.scan.grayProfile(), d.orientation, d.model, d.dpi);
        if (!HotFolderEngine::readsBack(temp, static_cast<int>(d.final->width()), static_cast<int>(d.final->height()))) {
            guarded::removeFileByName(temp);
            run.log("ERROR repaired file did not read back; original left as it was");
            return Result::only(Outcome::failed,
                                "The repaired file did not read back, so the original was left as it was.");
        }
    }
    return std::nullopt;
}

// C. The repair replaces the original in place, unless the file was opened
// or changed meanwhile.
Result overwriteOriginal(Run& run, const Delivery& d, Result done) {
    if (run.ctx.openNow()) {
        run.log("left for later: opened in Derodedo during processing");
        return Result::only(Outcome::deferred);
    }
    // Named as every atomic write names its temporary, with this process as
    // its writer, so one a kill leaves behind is known and swept by the
    // next watch pass over its folder.
    const fs::path temp = atomicfile::temporaryBeside(run.job.source);
    if (auto failed = writeTemporary(run, d, temp)) return *failed;
    if (run.ctx.openNow() || !sameStamp(HotFolderEngine::fileStamp(run.job.source), run.startStamp)) {
        guarded::removeFileByName(temp);
        run.log("left for later: opened or changed by hand during processing");
        return Result::only(Outcome::deferred);
    }
    keepAttributes(run.job.source, temp);
    // The ledger learns the replacement's stamp before the replace: a
    // kill just after it must not take the repaired file for a new scan.
    struct stat st;
    if (::stat(temp.c_str(), &st) == 0)
        run.ctx.noteOverwritten(HotFolderEngine::ledgerStamp(
            static_cast<std::int64_t>(st.st_size),
            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9));
    fs::rename(temp, run.job.source);  // throws; the temporary then stays
    if (run.job.saveQCOverlays) HotFolderEngine::saveOverlayJPEG(run.preview, run.job.input, run.job.source);
    run.log("OVERWROTE original" + HotFolderEngine::lookNote(run.skipped));
    done.writtenTo = run.job.source;
    return done;
}

// D. A new file in Out, claimed before it is written so a kill between
// the two never leaves an unclaimed output that a restart would avoid.
// Throws the save error, with why, when it cannot be written; the failure's
// result when it is empty after the write.
std::optional<Result> writeToOut(Run& run, const Delivery& d) {
    std::error_code ec;
    fs::create_directories(run.job.output.parent_path(), ec);
    run.ctx.claimOutput(run.job.output);
    const std::string outName = run.job.output.filename().string();
    // A name that is not this original's is taken by the finished file with
    // its last rename, never over a file, so a kill leaves nothing under it.
    bool appeared = false;
    try {
        if (run.job.isRaw) {
            const auto rendered = DNGRepair::writeCopy(
                {.source = run.job.source, .chosen = run.job.output, .replace = run.job.replaceOutput},
                [&](const fs::path& temporary) {
                    return DNGRepair::render(run.job.source, *d.rgba16, run.width, run.height, temporary, std::nullopt,
                                             DNGRepair::viewFile(run.job.source));
                });
            dlog("hotfolder: " + run.name + " raw DNG written to " + outName + " (tiles " +
                 std::to_string(rendered.result.tilesWritten) + ")");
        } else {
            ScanImage::write(d.final, run.job.output, run.job.source, run.scan.grayProfile(), d.orientation, d.model,
                             d.dpi, run.job.replaceOutput);
        }
    } catch (const DNGRepair::NameTaken&) {
        appeared = true;
    } catch (const std::exception& e) {
        run.ctx.withdrawClaim(run.job.output);
        if (std::string(e.what()) != "Couldn't save " + outName) throw;
        appeared = !run.job.replaceOutput && fs::exists(fs::symlink_status(run.job.output, ec));
        if (!appeared)
            throw DustError::save(outName + "\u2014" +
                                  FileTrouble::whyUnwritable(run.job.output,
                                                             FileTrouble::mostPictureBytes(
                                                                 static_cast<std::uint64_t>(run.width),
                                                                 static_cast<std::uint64_t>(run.height))));
    }
    if (appeared) {
        run.ctx.withdrawClaim(run.job.output);
        throw DustError::save(outName + "\u2014a file of that name appeared in Out meanwhile");
    }
    if (fs::file_size(run.job.output, ec) == 0 || ec) {
        run.ctx.withdrawClaim(run.job.output);
        run.log("ERROR output missing after write");
        dlog("hotfolder: " + run.name + " wrote no bytes to " + run.job.output.filename().string() + "—left in IN");
        return Result::only(Outcome::failed, "The repaired file was missing after it was written.");
    }
    return std::nullopt;
}

// E, originals removed: the original leaves In once its output reads back;
// else it is kept, and the lists and the quality log say why.
Result removeFromIn(Run& run, const Delivery& d, Result done, const std::string& action) {
    if (!sameStamp(HotFolderEngine::fileStamp(run.job.source), run.startStamp)) {
        dlog("hotfolder: " + run.name + " changed while it was being repaired; left in In for another pass");
        return Result::only(Outcome::deferred);
    }
    const std::string outName = run.job.output.filename().string();
    const bool readBack = run.job.isRaw ? DNGRepair::readsBack(run.job.output, run.job.source) &&
                                              DNGRepair::undoSurvivesLightroom(run.job.output)
                                        : HotFolderEngine::readsBack(run.job.output,
                                                                     static_cast<int>(d.final->width()),
                                                                     static_cast<int>(d.final->height()));
    std::string why;
    if (!readBack) {
        dlog("hotfolder: " + outName + " did not read back; " + run.name + " stays in In");
        why = "the repaired file did not read back";
    } else if (HotFolderEngine::removeOriginal(run.job.source, &why)) {
        if (run.job.isRaw) HotFolderEngine::dropRawPayloads(run.job.source);
        done.removed = true;
        run.log(action);
        return done;
    } else {
        dlog("hotfolder: " + run.name + " could not be removed from In (" + why + "); left there");
    }
    // Kept, and the lists and the quality log say why.
    done.reason = "Original kept in In: " + why;
    run.log(action + " · original kept in In: " + why);
    keepRepair(run, d, run.job.source);
    return done;
}

Result repairAndDeliver(Run& run) {
    auto* lama = run.job.lama.get();
    auto out = Inpainter::inpaint(
        *run.scan.rgba, run.scan.rgba16.get(), run.width, run.height, run.mask,
        {.lama = lama, .shouldContinue = run.goOn, .absorbedOut = [&run](const Inpainter::PixelSet& px) {
             for (auto i : px) run.absorbed.insert(static_cast<std::int64_t>(i));
         }});
    if (!out) return Result::only(run.ctx.cancelled() ? Outcome::canceled : Outcome::failed);
    Inpainter::rehealLongMarksIfOn(out->rgba, out->rgba16 ? &*out->rgba16 : nullptr, *run.scan.rgba,
                                   run.scan.rgba16.get(), run.width, run.height, run.mask, "hot folder",
                                   {.lama = lama, .shouldContinue = run.goOn});
    const std::size_t w = static_cast<std::size_t>(run.width), h = static_cast<std::size_t>(run.height);
    gfx::ImageRef picture = out->rgba16 ? ScanImage::makeCGImage16(*out->rgba16, w, h, run.scan.colorSpace)
                                        : ScanImage::makeCGImage(out->rgba, w, h, run.scan.colorSpace);
    if (!picture) return Result::only(Outcome::failed, "The repaired picture could not be made.");
    if (run.ctx.cancelled()) return Result::only(Outcome::canceled);

    Result done = run.withPreview(Outcome::repaired);
    done.leftAlone = run.skipped;
    done.leftBoxes = HotFolderEngine::fractions(run.skippedBoxes, run.width, run.height, run.turned);
    Delivery d;
    d.rgba = &out->rgba;
    d.rgba16 = out->rgba16 ? &*out->rgba16 : nullptr;
    d.orientation = run.turned ? std::optional(1) : std::nullopt;
    d.model = DetectionEngine::resolvedModel();
    if (auto failed = finishPicture(run, picture, d)) return *failed;

    // C. Over the original, through a temporary that must read back
    // before it replaces anything.
    if (run.job.overwrite) return overwriteOriginal(run, d, std::move(done));

    // D. A new file in Out.
    if (auto failed = writeToOut(run, d)) return *failed;
    mainloop::post([] {
        if (usageHook) usageHook("hotfolder.frames");
    });
    if (run.job.saveQCOverlays) HotFolderEngine::saveOverlayJPEG(run.preview, run.job.input, run.job.source);
    const std::string format = !run.job.isRaw ? ""
                               : run.job.jxlSource ? " · raw DNG (JPEG XL, saved as a larger lossless DNG)"
                                                   : " · raw DNG";
    const std::string action =
        "repaired" + HotFolderEngine::lookNote(run.skipped) + run.rotateNote + format + run.cropNote;
    done.writtenTo = run.job.output;
    done.jxlLarger = run.job.jxlSource;

    // E. The original. The quality line follows it: a kill before the
    // original is dealt with delivers the frame again, which would write the
    // line twice. While the file is open in the application its store is
    // the application's: nothing is kept there behind its back.
    if (run.ctx.openNow()) {
        run.log(action);
        return done;
    }
    if (run.job.removeOriginals) return removeFromIn(run, d, std::move(done), action);
    done.movedTo = HotFolderEngine::archive(run.job.source, run.job.input, HotFolderEngine::completedDir);
    if (run.job.isRaw && done.movedTo) HotFolderEngine::moveRawPayloads(run.job.source, *done.movedTo);
    run.log(action);
    keepRepair(run, d, done.movedTo.value_or(run.job.source));
    return done;
}

Result runPipeline(const HotFolderEngine::Job& job, HotFolderEngine::LaneContext& ctx) {
    Run run(job, ctx);
    try {
        run.cameraScan = job.isRaw || isCameraScan(job.source);
        if (!decideTurn(run)) return Result::only(Outcome::deferred);
        run.startStamp = HotFolderEngine::fileStamp(job.source);
        if (job.isRaw && !ctx.openNow()) HotFolderEngine::applyRawPolarity(job.source, job.rawPolarity);
        // The lists say why a scan did not open, as far as a look at the
        // file tells.
        try {
            run.scan = ScanImage::load(job.source);
        } catch (const DustError& e) {
            if (e.kind() != DustError::Kind::load || e.payload() != run.name) throw;
            throw DustError::load(run.name + "\u2014" + FileTrouble::whyUnopenable(job.source));
        }
        run.width = static_cast<int>(run.scan.width);
        run.height = static_cast<int>(run.scan.height);
        if (!run.scan.rgba || run.width <= 0 || run.height <= 0 ||
            run.scan.rgba->size() < static_cast<std::size_t>(run.width) * run.height * 4)
            throw DustError::load(run.name + "\u2014its picture could not be read");
        if (job.removeRollLines) {
            auto corrected = HotFolderEngine::rollCorrected(run.scan, job.source, job.input, ctx.heldStart(), run.goOn);
            if (!corrected) return Result::only(Outcome::deferred);
            run.scan = std::move(*corrected);
        }
        detect(run);
        if (run.coverage > job.reviewLimit) {
            run.log("FLAGGED");
            return flaggedDelivery(run);
        }
        prepareMask(run);
        return repairAndDeliver(run);
    } catch (const std::exception& e) {
        return failure(run, e);
    } catch (...) {
        return failure(run, std::runtime_error("The scan could not be repaired."));
    }
}

}  // namespace

HotFolderEngine::Pipeline HotFolderEngine::repairPipeline() { return runPipeline; }

void HotFolderEngine::saveOverlayJPEG(const Overlay& overlay, const Path& input, const Path& source) {
    auto picture = ScanImage::makeCGImage(overlay.rgba, static_cast<std::size_t>(overlay.w),
                                          static_cast<std::size_t>(overlay.h));
    if (!picture) return;
    Path dir = qcDir(input);
    const std::string folder = source.parent_path().lexically_normal().string();
    const std::string in = input.lexically_normal().string();
    if (folder.rfind(in, 0) == 0)
        for (const auto& piece : Path(folder.substr(in.size())))
            if (piece != "/" && !piece.empty()) dir /= piece;
    std::error_code ec;
    fs::create_directories(dir, ec);
    try {
        ScanImage::write(picture, dir / (source.stem().string() + "_qc.jpg"), std::nullopt, nullptr, std::nullopt,
                         std::nullopt, std::nullopt);
    } catch (...) {
    }
}

}  // namespace derodedo
