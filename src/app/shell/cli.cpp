// The derodedo-cli command: without a window, it runs one scan down the
// window's own road — open, Detect (when a detector model is installed)
// with the second look's veto and its look again over a draft repair, then
// Repair with its stages — and writes the result through the image writer
// beside the scan. A raw DNG goes through the one-shot raw repair and
// becomes a new, still adjustable DNG beside it.

#include "app/shell/CliOptions.h"
#include "app/workflows/detect/DetectionFacet.h"
#include "app/workflows/detect/SecondWaveFacet.h"
#include "app/workflows/repair/RepairFacet.h"
#include "detection/DetectionEngine.h"
#include "hotfolder/FileTrouble.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "imaging/OutputFormat.h"
#include "imaging/ScanImage.h"
#include "models/lama/LamaEngine.h"
#include "platform/Paths.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "platform/ml/OpenMPWaits.h"
#include "rawdng/OneShotRepair.h"
#include "rawdng/RawInstall.h"
#include "tone/MarkSummary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace derodedo;

namespace {

bool taken(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The name the window's export proposes, "<name>_cleaned", and its next
// free form "<name>_cleaned-1" as the window numbers one that is taken.
fs::path besideSource(const fs::path& source) {
    std::string ext = OutputFormat(OutputFormat::automatic).ext(source);
    fs::path out = source.parent_path() / (source.stem().string() + "_cleaned." + ext);
    for (int n = 1; taken(out) && n < 1000; ++n)
        out = source.parent_path() / (source.stem().string() + "_cleaned-" + std::to_string(n) + "." + ext);
    return out;
}

// The mark threshold: the sensitivity asked for, else where the window
// starts a new image ("defaultSensitivity", a threshold, never below the
// floor), else 0.5.
double threshold(const cli::Run& run) {
    if (run.sensitivity) return 1 - *run.sensitivity / 100.0;
    const double stored = UserDefaults::standard().storedReal("defaultSensitivity").value_or(0.5);
    return std::max(stored, static_cast<double>(DetectionEngine::thresholdFloor));
}

// The sensitivity as the window's slider shows it: "50%".
std::string shownSensitivity(double threshold) {
    return std::to_string(static_cast<int>(std::lround((1 - threshold) * 100))) + "%";
}

bool setting(const char* key, bool fallback) { return UserDefaults::standard().storedBool(key).value_or(fallback); }

// Marks as the window counts them: touching marks are one.
std::size_t marksIn(const std::vector<float>& map, int w, int h, float threshold) {
    const auto count = countMarks(std::span<const float>(map), std::nullopt, static_cast<std::size_t>(w),
                                  static_cast<std::size_t>(h), threshold, 1);
    return count ? count->total : 0;
}

// The progress of one stage: redrawn on one line of a terminal; into a
// file or a pipe, a whole line every tenth, so a captured log reads line
// by line.
DetectionEngine::Progress progressLine(const char* stage) {
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return [stage, terminal, last = -1](double f) mutable {
        const int pct = static_cast<int>(f * 100);
        const int shown = terminal ? pct : pct / 10 * 10;
        if (shown == last) return;
        last = shown;
        std::printf(terminal ? "\r%s %3d%%" : "%s %3d%%\n", stage, shown);
        std::fflush(stdout);
    };
}

// Ends the terminal's progress line; a whole-line log has ended it.
void endProgress() {
    if (::isatty(STDOUT_FILENO) == 1) std::printf("\n");
}

// The inpainting model, loaded when a fill first needs it; without it the
// classical fills take everything.
class Fills {
public:
    std::shared_ptr<LamaEngine> get() {
        if (tried_) return lama_;
        tried_ = true;
        try {
            lama_ = std::make_shared<LamaEngine>();
        } catch (const DustError&) {
            std::printf("repair: no inpainting model; classical fills only\n");
        }
        return lama_;
    }

private:
    bool tried_ = false;
    std::shared_ptr<LamaEngine> lama_;
};

// What Detect lands on the scan: its map and the marks the second look
// skipped.
struct Detected {
    std::vector<float> map;
    std::vector<VetoedMark> skipped;
    bool cameraScan = false;
};

// Detect as the window's Detect reads the image, and then its look again
// over a draft repair (with the window's settings "secondWaveAtDetect" and
// "secondPass"), so the marks are the ones the window shows.
Detected detect(DetectionEngine& engine, const ScanImage& scan, const fs::path& source, const cli::Run& run,
                float threshold, Fills& fills) {
    const int w = static_cast<int>(scan.width), h = static_cast<int>(scan.height);
    Detected d;
    if (auto why = DetectionEngine::cameraScanReason(source)) {
        d.cameraScan = true;
        dlog("camerascan: " + source.filename().string() + " is a camera scan (" + *why + ")");
    }
    DetectionFacet::FrameMap frame =
        DetectionFacet::judgedMapForFrame(source, {.film = &engine,
                                                   .cameraScan = d.cameraScan,
                                                   .rgba = *scan.rgba,
                                                   .w = w,
                                                   .h = h,
                                                   .space = scan.colorSpace,
                                                   .fine = run.fullRes,
                                                   .catchlights = true,
                                                   .progress = progressLine("detect")});
    endProgress();
    d.map = std::move(frame.map);
    d.skipped = std::move(frame.vetoes);
    if (!d.skipped.empty())
        std::printf("second look: %zu large mark%s left alone as picture\n", d.skipped.size(),
                    d.skipped.size() == 1 ? "" : "s");
    const std::size_t before = marksIn(d.map, w, h, threshold);
    std::printf("detect: %zu mark%s at sensitivity %s\n", before, before == 1 ? "" : "s",
                shownSensitivity(threshold).c_str());
    if (before == 0 || !setting("secondWaveAtDetect", true) || !setting("secondPass", true)) return d;

    SecondWaveFacet::Look look;
    look.w = w;
    look.h = h;
    look.rgba = scan.rgba.get();
    look.space = scan.colorSpace;
    look.map = d.map;
    look.threshold = threshold;
    look.vetoed = d.skipped;
    look.camera = d.cameraScan;
    look.lama = [&fills] { return fills.get().get(); };
    look.detector = [&engine] { return &engine; };
    const std::optional<SecondWaveFacet::Finds> finds = SecondWaveFacet::look(look);
    if (!finds) return d;
    if (SecondWaveFacet::raise(d.map, *finds) == 0) {
        std::printf("detect: looked again, nothing more found\n");
        return d;
    }
    std::printf("detect: %s\n", SecondWaveFacet::lookFigures(before, marksIn(d.map, w, h, threshold)).c_str());
    return d;
}

// Detect, then Repair through the window's stages (its second pass with
// "secondPass", its scanner lines with "removeScannerLines"); none when no
// detector is installed, it does not read a picture of this shape, or
// nothing was marked.
std::optional<gfx::ImageRef> repairScan(const ScanImage& scan, const fs::path& source, const cli::Run& run,
                                        std::optional<std::string>& model) {
    std::shared_ptr<DetectionEngine> engine;
    try {
        engine = DetectionEngine::makeCLIDefault(resources::directory() / "models");
    } catch (const DustError& e) {
        std::printf("detect: %s; writing the scan back unrepaired\n", e.what());
        return std::nullopt;
    }
    model = DetectionEngine::resolvedModel();
    std::printf("detect: model %s%s\n", model->c_str(),
                !run.fullRes ? "" : *run.fullRes ? ", full-res pass on" : ", full-res pass off");
    const int w = static_cast<int>(scan.width), h = static_cast<int>(scan.height);
    const float thr = static_cast<float>(threshold(run));
    // Not "0 marks": the detector does not look.
    if (auto why = DetectionEngine::tooThin(source.filename().string(), w, h)) {
        std::printf("detect: %s\n", why->c_str());
        return std::nullopt;
    }
    Fills fills;
    Detected found = detect(*engine, scan, source, run, thr, fills);
    if (marksIn(found.map, w, h, thr) == 0) return std::nullopt;

    RepairFacet::RepairInput in;
    in.width = w;
    in.height = h;
    in.rgba = scan.rgba;
    in.rgba16 = scan.rgba16;
    in.space = scan.colorSpace;
    in.map = std::make_shared<const std::vector<float>>(std::move(found.map));
    in.threshold = thr;
    in.skipped = std::move(found.skipped);
    in.removeScannerLines = setting("removeScannerLines", false);
    if (setting("secondPass", true)) in.secondPassEngine = engine;
    in.cameraScan = found.cameraScan;
    in.lama = fills.get();
    in.fileName = source.filename().string();
    RepairFacet::StageHooks hooks;
    hooks.progress = progressLine("repair");
    std::optional<RepairFacet::RepairOutput> out = RepairFacet::runStages(in, hooks);
    hooks.progress(1.0);
    endProgress();
    if (!out || !out->repaired) return std::nullopt;
    return out->repaired;
}

// One line on the error stream; the exit status of a failed run.
int fail(const std::string& text) {
    std::fprintf(stderr, "derodedo-cli: %s\n", text.c_str());
    return 1;
}

// A file is named by its name, but a device by the path given: "zero"
// alone would not tell the user that /dev/zero was meant.
std::string shown(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return file.string();
    return FileTrouble::shownName(file);
}

std::string couldNot(const char* verb, const fs::path& file, const std::string& why) {
    return std::string("Couldn't ") + verb + " " + shown(file) + "\u2014" + why;
}

const std::string alreadyThere = "it already exists, and derodedo-cli never writes over a file";

// The one-shot raw repair: detect on the display positive, repair, carry the
// repair back onto the sensor samples and write a new DNG.
int repairRaw(const fs::path& source, const std::optional<fs::path>& chosen, const cli::Run& run, fs::path& out) {
    std::unique_ptr<DetectionEngine> engine;
    try {
        engine = std::make_unique<DetectionEngine>();
    } catch (const DustError& e) {
        std::printf("detect: %s; the raw is left as it is\n", e.what());
        return 1;
    }
    std::unique_ptr<LamaEngine> lama;
    try {
        lama = std::make_unique<LamaEngine>();
    } catch (const DustError&) {
        std::printf("repair: no inpainting model; classical fills only\n");
    }
    // The name is taken only by the whole file, never over a file (the one
    // writer of raw copies sees to it): a run killed at any moment leaves no
    // empty or partial DNG under it.
    out = chosen ? *chosen : DNGRepair::copyURL(source);
    DNGRepair::WrittenCopy written;
    try {
        written = DNGRepair::writeCopy({.source = source, .chosen = chosen}, [&](const fs::path& whole) {
            return DNGRepair::repair(source, whole, *engine, lama.get(), static_cast<float>(threshold(run)), true);
        });
    } catch (const DNGRepair::NameTaken& taken) {
        out = taken.to;
        return fail(couldNot("save", out, alreadyThere));
    }
    out = written.to;
    const DNGRepair::Result& r = written.result;
    std::printf("wrote %s: %lld px repaired, %lld sensor samples in %lld tiles, %.1f s\n", out.c_str(),
                static_cast<long long>(r.maskedPixels), static_cast<long long>(r.sitesWritten),
                static_cast<long long>(r.tilesWritten), r.seconds);
    dlog("cli: wrote " + out.filename().string());
    return 0;
}

// A reader's or writer's bare "Couldn't open NAME" / "Couldn't save NAME"
// gets the reason found by looking at the file. A failure in the raw
// reader's own words ("not a TIFF/DNG file") is said as the scan that could
// not be opened, in the plainer words of a look at the file when it has them.
std::string explained(const std::exception& e, const fs::path& source, const fs::path& out, std::uint64_t bytes) {
    const std::string text = e.what();
    if (text == "Couldn't open " + source.filename().string() || text == "Couldn't open ")
        return couldNot("open", source, FileTrouble::whyUnopenable(source));
    if (text == "Couldn't save " + out.filename().string() || text == "Couldn't save ")
        return couldNot("save", out, taken(out) ? alreadyThere : FileTrouble::whyUnwritable(out, bytes));
    if (text.rfind("Couldn't ", 0) == 0 || !ScanImage::isRaw(source)) return text;
    const std::string looked = FileTrouble::whyUnopenable(source);
    return couldNot("open", source,
                    looked == FileTrouble::unreadablePicture ? "its raw data could not be read (" + text + ")" : looked);
}

}  // namespace

int main(int argc, char** argv) {
    ml::settleOpenMPWaits(argv);
    const cli::Parsed asked = cli::parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (asked.ask) {
        case cli::Parsed::Ask::version:
            std::printf("derodedo-cli %s (build %s)\n", std::string(buildinfo::projectVersion()).c_str(),
                        std::string(buildinfo::buildID()).c_str());
            return 0;
        case cli::Parsed::Ask::help:
            std::puts(cli::usage());
            return 0;
        case cli::Parsed::Ask::wrong:
            std::fprintf(stderr, "derodedo-cli: %s\nTry \u201cderodedo-cli --help\u201d.\n", asked.wrong.c_str());
            return 2;
        case cli::Parsed::Ask::run:
            break;
    }
    // Said before anything is written: where the log and the store go
    // instead of the folders the environment named.
    for (const std::string& line : paths::ignoredFolders()) {
        std::fprintf(stderr, "derodedo-cli: %s\n", line.c_str());
        dlog("cli: " + line);
    }
    const cli::Run& run = asked.run;
    rawdng::install();
    const fs::path& source = run.scan;
    const std::optional<fs::path>& chosen = run.output;
    // Only a regular file is opened: a FIFO named like a scan would hang the
    // reader for good.
    if (auto why = FileTrouble::beforeOpening(source)) return fail(couldNot("open", source, *why));
    if (chosen && taken(*chosen))
        return fail(couldNot("save", *chosen, fs::is_directory(*chosen) ? FileTrouble::whyUnwritable(*chosen, 0) : alreadyThere));
    fs::path out = chosen ? *chosen : fs::path();
    std::uint64_t bytes = 0;
    try {
        dlog("cli: open " + source.filename().string());
        if (ScanImage::isRaw(source)) return repairRaw(source, chosen, run, out);
        std::optional<ScanImage> scan;
        try {
            scan = ScanImage::load(source);
        } catch (const std::exception&) {
            return fail(couldNot("open", source, FileTrouble::whyUnopenable(source)));
        }
        std::printf("opened %s: %zu x %zu, %d-bit%s\n", source.filename().c_str(), scan->width, scan->height,
                    scan->bitDepth(), scan->sourceIsGray() ? ", gray" : "");
        // At most what the file holds uncompressed, with room for metadata.
        bytes = static_cast<std::uint64_t>(scan->width) * scan->height * 4 * (scan->bitDepth() / 8) + (1u << 16);
        std::optional<std::string> model;
        std::optional<gfx::ImageRef> repaired = repairScan(*scan, source, run, model);
        gfx::ImageRef picture = repaired && *repaired ? *repaired : scan->exportImage();
        // The name is claimed when the finished file takes it, never over a
        // file: one that appeared meanwhile (another run on the same scan)
        // sends the result to the next free name, or fails a chosen OUTPUT.
        for (int attempt = 0;; ++attempt) {
            if (!chosen) out = besideSource(source);
            try {
                ScanImage::write(picture, out, source, scan->grayProfile(), scan->exifOrientation, model,
                                 std::nullopt, false);
                break;
            } catch (const std::exception&) {
                if (!taken(out)) return fail(couldNot("save", out, FileTrouble::whyUnwritable(out, bytes)));
                if (chosen || attempt >= 999) return fail(couldNot("save", out, alreadyThere));
            }
        }
        std::printf("wrote %s%s\n", out.c_str(), repaired ? " (repaired)" : "");
        dlog("cli: wrote " + out.filename().string());
    } catch (const std::exception& e) {
        return fail(explained(e, source, out, bytes));
    }
    return 0;
}
